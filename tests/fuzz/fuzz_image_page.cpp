// Image-only pages. The input is the content stream of the only page of a
// small document whose resources offer an RGB image with a soft mask, a
// gray image, a form that paints an image and calls itself, and a form that
// calls that one; the page is scanned for being image-only and, when it is,
// made into a pixmap from its image (with and without alpha, shrunk).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/pagetree.h"
#include "core/store.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"
#include "image/image_page.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

Bytes build_document(BytesView content) {
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<<"
      "/XObject<</Im0 5 0 R/Im1 6 0 R/Fm1 7 0 R/Fm2 8 0 R/Bad 9 0 R>>>>>>",
      /* 4 */ stream("", content),
      /* 5 */
      stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB/BitsPerComponent 8"
                 "/SMask 6 0 R",
                 "\x00\x40\x80\xff\x10\x20\x30\x40\x50\x60\x70\x80"),
      /* 6 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8",
                         "\x00\x40\x80\xff"),
      /* 7 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 1 1]/Resources<</XObject<</Im0 5 0 R/Fm1 7 0 R>>>>",
                 "q /Im0 Do Q /Fm1 Do"),
      /* 8 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 1 1]/Resources<</XObject<</F 7 0 R/I 6 0 R>>>>",
                 "/I Do /F Do"),
      /* 9 */ "<</Type/XObject/Subtype/Image/Width 1>>",
  };
  return testpdf::numbered(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView content(reinterpret_cast<const char*>(raw), size);
  auto opened = core::DocumentStore::open(core::make_shared_bytes(build_document(content)), false,
                                          fuzz::fuzz_limits());
  if (!opened) return 0;
  const auto dict = core::resolve_dict(**opened, core::ObjectRef{3, 0});
  if (!dict || !image::getpixmap::analyze_image_page(**opened, *dict)) return 0;
  (void)image::getpixmap::render_image_page(**opened, *dict, false, 1.0);
  (void)image::getpixmap::render_image_page(**opened, *dict, true, 0.75);
  return 0;
}
