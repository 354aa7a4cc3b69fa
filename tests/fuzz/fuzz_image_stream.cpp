// Image XObjects end to end: an image dictionary, the line "\nDATA\n", then
// the stored bytes. Decoded through the filter pipeline and the codec its
// /Filter names (raw samples otherwise), built into a pixmap through its
// colour space, given a soft mask and written as PNG.
#include <cstddef>
#include <cstdint>

#include "fuzz_image_codecs.h"
#include "image/image_pixmap.h"
#include "image/pixmap_colorspace.h"
#include "image/pixmap_encode.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const auto [dict, data] = fuzz::split_dict(core::BytesView(reinterpret_cast<const char*>(raw), size));
  core::DocumentStore& store = fuzz::image_store();
  const core::Dictionary resources = dict.contains("Resources") && dict.get("Resources")->is_dict()
                                         ? *dict.get("Resources")->as_dict()
                                         : core::Dictionary();
  auto pixmap = image::codecs::image_pixmap_from_stream(store, dict, data, &resources);
  // (A few bytes of JBIG2 may name a page of a hundred megapixels: such a
  // pixmap is not masked and encoded again.)
  if (!pixmap || std::uint64_t{pixmap->width} * pixmap->height > fuzz::kFuzzPixels) return 0;
  const std::uint8_t mask[4] = {0, 85, 170, 255};
  auto masked = image::pixmap::apply_soft_mask(image::Pixmap(*pixmap), mask, 2, 2);
  if (masked && masked->bytes().size() <= (1u << 20)) (void)image::pixmap::encode_png_vec(*masked);
  return 0;
}
