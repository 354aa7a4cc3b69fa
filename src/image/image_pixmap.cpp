#include "image/image_pixmap.h"

#include "image/codecs.h"

namespace pagewren::image::codecs {

std::vector<double> collect_f64_numbers(const core::Array& items) {
  std::vector<double> out;
  for (const core::PdfObject& o : items)
    if (auto n = o.as_number()) out.push_back(*n);
  return out;
}

std::vector<float> collect_f32_numbers(const core::Array& items) {
  std::vector<float> out;
  for (const core::PdfObject& o : items)
    if (auto n = o.as_number()) out.push_back(static_cast<float>(*n));
  return out;
}

pixmap::DecodePairs pair_chunks(const std::vector<float>& numbers) {
  pixmap::DecodePairs out;
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
  return out;
}

bool ends_in_dct_or_jpx(core::DocumentStore& store, const core::Dictionary& image) {
  auto filter = dict_get_resolved(store, image, "Filter");
  if (!filter) filter = dict_get_resolved(store, image, "F");
  if (!filter) return false;
  const core::Name* name = filter->as_name();
  if (const core::Array* a = filter->as_array(); a != nullptr && !a->empty()) name = a->back().as_name();
  if (name == nullptr) return false;
  return *name == "DCTDecode" || *name == "DCT" || *name == "JPXDecode" || *name == "JPX";
}

std::optional<core::ColorSpace> image_colorspace(core::DocumentStore& store, const core::Dictionary& image,
                                                 const core::Dictionary* resources) {
  auto value = image_entry(store, image, "ColorSpace", "CS");
  if (!value) return std::nullopt;
  return core::colorspace::resolve(store, *value, resources, 0);
}

pixmap::DecodePairs image_decode_pairs(core::DocumentStore& store, const core::Dictionary& image) {
  auto value = image_entry(store, image, "Decode", "D");
  if (!value || !value->is_array()) return {};
  return pair_chunks(collect_f32_numbers(*value->as_array()));
}

Result<Pixmap> image_pixmap_from_decoded(core::DocumentStore& store, const core::Dictionary& image,
                                         const DecodedImage& decoded, const core::Dictionary* resources) {
  if (ends_in_dct_or_jpx(store, image)) return pixmap::from_decoded(decoded);
  return pixmap::from_decoded_in_colorspace(decoded, image_colorspace(store, image, resources),
                                            image_decode_pairs(store, image));
}

Result<Pixmap> image_pixmap_from_stream(core::DocumentStore& store, const core::Dictionary& image,
                                        core::BytesView stored, const core::Dictionary* resources,
                                        std::optional<std::string>* damage) {
  auto decoded = decode_image_stream(store, image, stored, resources);
  if (!decoded) return fail(std::move(decoded.error()));
  if (damage != nullptr) *damage = decoded->damage;
  return image_pixmap_from_decoded(store, image, *decoded, resources);
}

}  // namespace pagewren::image::codecs
