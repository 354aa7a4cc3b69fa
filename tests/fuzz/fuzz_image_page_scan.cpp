// Scans as page pixmaps, short road against long. The first four bytes
// choose the image's width and height (1 to 64), its device colour space
// and whether its dictionary names the filter directly or in an array; the
// next two the pixmap's size (1 to 128 each); the rest is the image's
// FlateDecode stream. The pixmap of the page must equal the image decoded
// whole, converted and sampled, or both must fail with the same error; a
// window of the pixmap sampled alone must be that area of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/pagetree.h"
#include "core/store.h"
#include "fuzz_input.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"
#include "image/image_page.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

Bytes build_document(std::uint32_t width, std::uint32_t height, const char* space, bool array, BytesView data) {
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</XObject<</Im0 5 0 R>>>>>>",
      /* 4 */ testpdf::stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q"),
      /* 5 */
      testpdf::stream("/Type/XObject/Subtype/Image/Width " + std::to_string(width) + "/Height " +
                          std::to_string(height) + "/ColorSpace" + space + "/BitsPerComponent 8/Filter" +
                          (array ? "[/FlateDecode]" : "/FlateDecode"),
                      data),
  };
  return testpdf::numbered(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  fuzz::InputReader in(raw, size);
  const std::uint32_t width = in.byte() % 64 + 1;
  const std::uint32_t height = in.byte() % 64 + 1;
  const std::uint8_t kind = in.byte();
  const char* space = kind % 3 == 0 ? "/DeviceGray" : kind % 3 == 1 ? "/DeviceRGB" : "/DeviceCMYK";
  const bool array = in.byte() & 1;
  const std::uint32_t out_width = in.byte() % 128 + 1;
  const std::uint32_t out_height = in.byte() % 128 + 1;
  const std::size_t used = std::min<std::size_t>(size, 6);
  const BytesView data(reinterpret_cast<const char*>(raw) + used, size - used);
  auto opened = core::DocumentStore::open(
      core::make_shared_bytes(build_document(width, height, space, array, data)), false, fuzz::fuzz_limits());
  if (!opened) return 0;
  core::DocumentStore& store = **opened;
  const auto page = core::resolve_dict(store, core::ObjectRef{3, 0});
  if (!page) return 0;
  namespace getpixmap = image::getpixmap;
  auto fast = getpixmap::image_page_rgb(store, *page, false, out_width, out_height);
  auto whole = getpixmap::render_image_page(store, *page, false, 1.0);
  if (whole) whole = getpixmap::to_rgb(*whole);
  if (whole) whole = getpixmap::resample_nearest_to(*whole, out_width, out_height);
  if (fast.has_value() != whole.has_value()) std::abort();
  if (!fast) {
    if (fast.error().display() != whole.error().display()) std::abort();
    return 0;
  }
  if (!std::ranges::equal(fast->bytes(), whole->bytes())) std::abort();
  // A window of the sampling (a clipped render) is the same area of it.
  const getpixmap::SampleWindow window{out_width / 3, out_height / 4, out_width - out_width / 5, out_height};
  auto part = getpixmap::image_page_rgb(store, *page, false, out_width, out_height, window);
  if (!part || part->width != window.width() || part->height != window.height()) std::abort();
  for (std::uint32_t y = 0; y < window.height(); ++y) {
    const auto row = part->bytes().subspan(std::size_t{y} * part->stride, std::size_t{window.width()} * 3);
    const auto want = whole->bytes().subspan(std::size_t{window.y0 + y} * whole->stride + std::size_t{window.x0} * 3,
                                             std::size_t{window.width()} * 3);
    if (!std::ranges::equal(row, want)) std::abort();
  }
  return 0;
}
