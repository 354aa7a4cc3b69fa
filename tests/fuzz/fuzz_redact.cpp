// Redaction, flattening and scrubbing of hostile input. An input that
// starts with "%PDF" is a whole document (repair allowed) whose first page is
// redacted; any other input is the content stream of a small document whose
// resources offer a simple and a composite font, a form that draws itself,
// an image that can be blanked and one that cannot, and a shading, and whose
// page carries a Redact annotation and a form field widget. The page is
// redacted under a few areas and its Redact annotations applied, the result
// saved, opened again and redacted once more, and the document baked and
// scrubbed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/filters.h"
#include "core/pagetree.h"
#include "core/store.h"
#include "core/writer.h"
#include "edit/bake.h"
#include "edit/redact.h"
#include "edit/redact_run.h"
#include "edit/scrub.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

Bytes build_document(BytesView content) {
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R/OpenAction 13 0 R/Names<</JavaScript<</Names[(a)13 0 R]>>>>"
      "/AcroForm<</Fields[15 0 R]>>>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<<"
      "/Font<</F1 5 0 R/F2 6 0 R>>/XObject<</Fm1 8 0 R/Im1 9 0 R/Im2 10 0 R/Im3 11 0 R>>"
      "/Shading<</Sh1<</ShadingType 2/ColorSpace/DeviceGray/Coords[0 0 1 0]"
      "/Function<</FunctionType 2/Domain[0 1]/N 1>>>>>>>>/Annots[12 0 R 14 0 R 15 0 R]>>",
      /* 4 */ stream("", content),
      /* 5 */ "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      /* 6 */ "<</Type/Font/Subtype/Type0/BaseFont/Comp/Encoding/Identity-H/DescendantFonts[7 0 R]>>",
      /* 7 */ "<</Type/Font/Subtype/CIDFontType2/BaseFont/Comp/DW 500/W[1[600 700]16 32 400]>>",
      /* 8 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 100 100]/Matrix[1 0 0 1 5 5]"
             "/Resources<</XObject<</Fm1 8 0 R/Im1 9 0 R>>/Font<</F1 5 0 R>>>>",
             "q 0 0 m 100 100 l S BT /F1 9 Tf (form) Tj ET /Fm1 Do 20 0 0 20 0 0 cm /Im1 Do Q"),
      /* 9 */
      stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB/BitsPerComponent 8"
             "/Filter/FlateDecode/SMask 10 0 R",
             core::filters::deflate_encode(std::string(12, '\x7f'))),
      /* 10 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/BitsPerComponent 8", "\x01\x02\x03\x04"),
      /* 11 */
      stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceCMYK/BitsPerComponent 8", "12345678"),
      /* 12 */ "<</Type/Annot/Subtype/Link/Rect[0 0 10 10]/A 13 0 R>>",
      /* 13 */ "<</S/JavaScript/JS(app.alert(1))>>",
      /* 14 */ "<</Type/Annot/Subtype/Redact/Rect[100 100 300 120]/IC[1 0 0]>>",
      /* 15 */ "<</Type/Annot/Subtype/Widget/FT/Btn/AS/On/Rect[10 700 30 720]/AP<</N<</On 16 0 R/Off 8 0 R>>>>>>",
      /* 16 */ stream("/Type/XObject/Subtype/Form/BBox[0 0 20 20]/Matrix[0 1 -1 0 20 0]", "0 g 0 0 20 20 re f"),
  };
  return testpdf::numbered(objects);
}

void redact_first_page(const core::StoreHandle& store) {
  const auto pages = core::pagetree::page_refs(*store);
  if (pages.empty()) return;
  const edit::redact::RedactArea areas[] = {
      {{0, 0, 50, 50}, {}}, {{100, 100, 300, 120}, {}}, {{5, 5, 6, 6}, {}}, {{-1e300, 700, 1e300, 800}, {}}};
  (void)edit::redact::redact_page(store, pages.front(), areas, "q 0 g 0 0 50 50 re f Q\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView input(reinterpret_cast<const char*>(raw), size);
  const Bytes document = input.starts_with("%PDF") ? Bytes(input) : build_document(input);
  auto opened = core::DocumentStore::open(core::make_shared_bytes(document), true, fuzz::fuzz_limits());
  if (!opened) return 0;
  const core::StoreHandle& store = *opened;
  redact_first_page(store);
  (void)edit::redact::apply_redactions(store, 0);
  auto saved = core::writer::write_full(*store, {});
  if (!saved) return 0;
  if (auto again = core::DocumentStore::open(core::make_shared_bytes(*saved), false, fuzz::fuzz_limits())) {
    redact_first_page(*again);
    (void)edit::bake::bake(**again, true, true);
    (void)edit::scrub::scrub(*again, edit::scrub::ScrubOptions{true, true, true, true, true});
    (void)core::writer::write_full(**again, {});
  }
  return 0;
}
