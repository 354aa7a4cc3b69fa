/*
 * Builds pixmaps from decoded images by one of two routes. When the filter chain ends in DCT or
 * JPX, the component count picks the colours unless the space is a matching Separation or DeviceN
 * one; other images go through their colour space and decode pairs. image_pixmap_from_stream
 * decodes first and then shares image_pixmap_from_decoded with callers that already hold the
 * samples. soft_mask_samples follows a path of its own and returns plain bytes, with every failure
 * reduced to none.
 */
#include "image/image_pixmap.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "image/codecs.h"
#include "image/stream_access.h"

namespace pagewren::image::codecs {

// Skipped items leave no gap: [0 /X 1] gives 0, 1, which pair_chunks would then take as one pair.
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
  // Testing i + 1 against the size also covers the empty list, where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
  return out;
}

bool ends_in_dct_or_jpx(core::DocumentStore& store, const core::Dictionary& image) {
  auto filter = dict_get_resolved(store, image, "Filter");
  if (!filter) filter = dict_get_resolved(store, image, "F");
  if (!filter) return false;
  const core::Name* name = filter->as_name();
  // Filters are undone in array order, so the last one yields the samples: [/FlateDecode
  // /DCTDecode] counts as DCT.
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
  if (ends_in_dct_or_jpx(store, image)) {
    // A JPEG or JPEG 2000 image in a Separation or DeviceN space holds the
    // amounts of its inks, not gray, RGB or CMYK: taken by its component
    // count alone, a spot-colour image came out as a gray negative and a
    // DeviceN one in the wrong colours. Such images go through their tint
    // transform; the decoder has applied /Decode already.
    std::optional<core::ColorSpace> space = image_colorspace(store, image, resources);
    // The tint transform needs one sample per ink, so the counts must agree: a four-ink DeviceN
    // image decoded to three components falls through to the component count route.
    if (space && (space->is<core::colorspace::Separation>() || space->is<core::colorspace::DeviceN>()) &&
        space->components() == decoded.components)
      return pixmap::from_decoded_in_colorspace(decoded, space, {});
    return pixmap::from_decoded(decoded);
  }
  return pixmap::from_decoded_in_colorspace(decoded, image_colorspace(store, image, resources),
                                            image_decode_pairs(store, image));
}

Result<Pixmap> image_pixmap_from_stream(core::DocumentStore& store, const core::Dictionary& image,
                                        core::BytesView stored, const core::Dictionary* resources,
                                        std::optional<std::string>* damage) {
  auto decoded = decode_image_stream(store, image, stored, resources);
  if (!decoded) return fail(std::move(decoded.error()));
  // Set before the pixmap is built, so the caller has it even if that build fails; when decoding
  // itself fails, the caller's value is left as it was.
  if (damage != nullptr) *damage = decoded->damage;
  return image_pixmap_from_decoded(store, image, *decoded, resources);
}

std::optional<SoftMaskSamples> soft_mask_samples(core::DocumentStore& store, const core::Dictionary& image) {
  const core::PdfObject* entry = image.get("SMask");
  auto ref = entry ? entry->as_ref() : std::nullopt;
  if (!ref) return std::nullopt;
  auto stream = getpixmap::load_stream(store, ref->num, ref->gen);
  if (!stream) return std::nullopt;
  auto stored = getpixmap::stream_raw_bytes(store, *stream);
  if (!stored) return std::nullopt;
  auto decoded = decode_image_stream(store, stored->dict, stored->bytes);
  if (!decoded || decoded->components != 1) return std::nullopt;
  auto gray = pixmap::from_decoded(*decoded);
  // One gray byte per pixel and no alpha is what lets the bytes be copied below as the mask
  // samples.
  if (!gray || gray->colorspace != PixmapColorspace::Gray || gray->alpha) return std::nullopt;
  const auto bytes = gray->bytes();
  SoftMaskSamples out{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), gray->width, gray->height};
  // The mask's /Decode maps each sample linearly: [1 0] inverts it.
  const pixmap::DecodePairs pairs = image_decode_pairs(store, stored->dict);
  // [0 1] leaves the samples as they are, so the table is skipped for it. Just the first pair
  // matters, as the mask has one component.
  if (!pairs.empty() && (pairs[0].first != 0.0f || pairs[0].second != 1.0f)) {
    const float d0 = pairs[0].first, d1 = pairs[0].second;
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
      // With [1 0], sample 64 gives 1 - 64/255 = 0.749 and is stored as 191; with [0 0.5], sample
      // 200 gives 100.
      const float v = d0 + (d1 - d0) * static_cast<float>(i) / 255.0f;
      // NaN is replaced first because clamp would let it through to lround, whose result for it is
      // unspecified. The clamp keeps pairs such as [0 2] within a byte.
      table[i] = static_cast<std::uint8_t>(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
    }
    for (std::uint8_t& v : out.samples) v = table[v];
  }
  return out;
}

}  // namespace pagewren::image::codecs
