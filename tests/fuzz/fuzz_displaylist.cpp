// Display lists. The input is the content stream of the only page of a
// small document whose resources offer fonts (a standard one, a composite
// one with an embedded program, one whose descendant names itself), images
// (gray, one whose soft mask is itself, one whose filter is unknown), a
// shading, a form that paints itself again and an annotation appearance.
// The page is recorded; the event stream is built with and without a
// matrix and an area (whose order and depths are checked); every payload
// is asked for; the recording renders, replays into a small RGB target and
// into a text page that is extended and written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/display_list.h"
#include "api/replay.h"
#include "api/text_assembly.h"
#include "core/store.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

Bytes build_document(BytesView content) {
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1/Rotate -90>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<<"
      "/Font<</F1 5 0 R/F2 6 0 R/F3 7 0 R>>"
      "/XObject<</Im1 8 0 R/Im2 9 0 R/Im3 10 0 R/Fm1 11 0 R>>"
      "/ColorSpace<</Gr/DeviceGray>>"
      "/Shading<</Ax<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 300 0]/Function 12 0 R>>>>>>"
      "/Annots[<</Type/Annot/Subtype/Square/Rect[0 0 100 100]/AP<</N 11 0 R>>>>]>>",
      /* 4 */ stream("", content),
      /* 5 */ "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
      /* 6 */ "<</Type/Font/Subtype/Type0/BaseFont/C/Encoding/Identity-H/DescendantFonts[13 0 R]>>",
      /* 7 */ "<</Type/Font/Subtype/Type0/BaseFont/L/Encoding/Identity-H/DescendantFonts[7 0 R]>>",
      /* 8 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/Gr/BitsPerComponent 8",
                     "\x00\x40\x80\xff"),
      /* 9 */ stream("/Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8"
                     "/SMask 9 0 R",
                     "\x80"),
      /* 10 */ stream("/Type/XObject/Subtype/Image/Width 4/Height 4/ColorSpace/DeviceRGB/BitsPerComponent 8"
                      "/Filter/NoSuchDecode",
                      "no samples"),
      /* 11 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 100 100]/Resources<</XObject<</Fm1 11 0 R>>>>",
             "q 0 0 m 100 100 l 0 100 l h W n 0 0 1 rg 0 0 100 100 re f /Fm1 Do Q"),
      /* 12 */ "<</FunctionType 2/Domain[0 1]/C0[1 0 0]/C1[0 0 1]/N 1>>",
      /* 13 */ "<</Type/Font/Subtype/CIDFontType2/BaseFont/C/FontDescriptor 14 0 R>>",
      /* 14 */ "<</Type/FontDescriptor/FontName/C/FontFile2 15 0 R>>",
      /* 15 */ stream("", "not a font program"),
  };
  return testpdf::numbered(objects);
}

// Stream order: sequences count up, "begin" first and "end" last, op
// indices rise.
void check_stream(const std::vector<api::replay::ReplayEvent>& events) {
  if (events.size() < 2 || events.front().kind != api::replay::EventKind::Begin ||
      events.back().kind != api::replay::EventKind::End || events.back().depth != 0)
    std::abort();
  std::optional<std::uint64_t> last;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].sequence != i) std::abort();
    if (events[i].op_index) {
      if (last && *events[i].op_index <= *last) std::abort();
      last = events[i].op_index;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView content(reinterpret_cast<const char*>(raw), size);
  auto opened = core::DocumentStore::open(core::make_shared_bytes(build_document(content)), false,
                                          fuzz::fuzz_limits());
  if (!opened) return 0;
  auto recorded = api::get_displaylist(api::Page{*opened, 0, core::ObjectRef{3, 0}}, true);
  if (!recorded) return 0;
  const api::DisplayList& list = **recorded;

  for (const auto& [matrix, area] :
       {std::pair<std::optional<core::Matrix>, std::optional<core::Rect>>{std::nullopt, std::nullopt},
        {core::Matrix{0.5, 0.2, -0.1, 0.7, 30, -40}, core::Rect{0, 0, 200, 300}}}) {
    if (auto events = api::replay::build_events(*recorded, matrix, area)) {
      check_stream(*events);
      auto selection = api::replay::build_selection(list, matrix, area);
      if (!selection || selection->size() + 2 != events->size()) std::abort();
    }
  }
  for (std::uint64_t i = 0; i <= list.ops.size(); ++i) {
    (void)api::image_payload(list, i);
    (void)api::font_payload(list, i);
  }

  api::RenderOptions options;
  options.dpi = 18;
  (void)api::display_list_pixmap(list, options);

  auto selection = api::replay::build_selection(list, core::Matrix{0.25, 0, 0, 0.25, 0, 0}, std::nullopt);
  if (!selection) return 0;
  if (auto target = image::pixmap::new_blank(40, 50, image::PixmapColorspace::RGB, true, 255)) {
    (void)api::replay_pixmap(list, *target, core::Matrix{0.25, 0, 0, 0.25, 0, 0}, 3, 4, *selection);
  }
  if (auto laid = api::replay_textpage(list, *selection, 7, core::Matrix{}, core::Rect{0, 0, 612, 792})) {
    api::TextPageSnapshot target;
    target.text = api::display_list_textpage(list, 3);
    target.images = api::image_store(target.text.blocks, list.images, 3);
    api::extend(target, std::move(*laid), list.images, 7, api::textpage_transform(list, core::Matrix{}));
    (void)api::extract_dispatch(target.images, target.text, "text");
    (void)api::extract_dispatch(target.images, target.text, "dict");
    (void)api::imginfo_from_blocks(target.images, target.text);
  }
  return 0;
}
