// The content tokenizer and interpreter. The input is the content stream of
// the only page of a small document whose resources offer a simple font, a
// composite font with a ToUnicode map, a Type 3 font, a form XObject that
// draws itself again, an image, graphics states, colour spaces and a
// shading, so that the operators the input names find something to act on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "content/interp.h"
#include "content/tokenizer.h"
#include "core/store.h"
#include "fuzz_limits.h"
#include "../support/test_pdf.h"

using namespace pagewren;
using core::Bytes;
using core::BytesView;

namespace {

using testpdf::stream;

// Wraps the input unchanged as object 4, the page's content stream; the rest of the document is
// fixed, so a finding depends on the input bytes alone.
Bytes build_document(BytesView content) {
  // Codes are two bytes wide. 0001 maps to "A"; 0002 maps to the surrogate pair D835 DC00, which
  // is the single character U+1D400; the range 0010 to 0020 counts up from 0061, so 0010 gives "a"
  // and 0020 gives "q". The same codes, as 1, 2 and 16 to 32, have their own widths in object 7.
  const std::string tounicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /F def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0001> <0041> <0002> <D835DC00> endbfchar\n"
      "1 beginbfrange <0010> <0020> <0061> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end";
  // An object's number is its place in this array, counted from 1, and the "n 0 R" references are
  // written by hand to match. Add new objects at the end, or renumber the references and the page
  // lookup in the entry point. Object 11 lists itself as /Fm1 and draws it, so painting it ends
  // only if the interpreter bounds the nesting.
  const std::string objects[] = {
      /* 1 */ "<</Type/Catalog/Pages 2 0 R>>",
      /* 2 */ "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      /* 3 */
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<<"
      "/Font<</F1 5 0 R/F2 6 0 R/F3 9 0 R>>/XObject<</Fm1 11 0 R/Im1 12 0 R>>"
      "/ExtGState<</GS1<</Type/ExtGState/CA 0.5/ca 0.25/LW 2/D[[3 1]0]/Font[5 0 R 10]>>>>"
      "/ColorSpace<</CS1[/Indexed/DeviceRGB 1<000000FFFFFF>]/CS2[/Separation/Spot/DeviceCMYK 13 0 R]"
      "/CS3[/ICCBased 14 0 R]/CS4/DeviceGray>>"
      "/Shading<</Sh1<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 1 0]/Function 13 0 R>>>>"
      "/Pattern<</P1<</PatternType 2/Shading<</ShadingType 2/ColorSpace/DeviceGray/Coords[0 0 1 1]"
      "/Function<</FunctionType 2/Domain[0 1]/N 1>>>>>>>>"
      "/Properties<</MC1<</Type/OCG/Name(Layer)>>>>>>"
      "/Annots[<</Type/Annot/Subtype/Square/Rect[0 0 10 10]/AP<</N 11 0 R>>>>]>>",
      /* 4 */ stream("", content),
      /* 5 */ "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding<</Differences[65/A/B/uni2022/g33]>>>>",
      /* 6 */ "<</Type/Font/Subtype/Type0/BaseFont/Comp/Encoding/Identity-H/DescendantFonts[7 0 R]/ToUnicode 8 0 R>>",
      /* 7 */
      "<</Type/Font/Subtype/CIDFontType2/BaseFont/Comp/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)"
      "/Supplement 0>>/DW 500/W[1[600 700]16 32 400]/CIDToGIDMap/Identity>>",
      /* 8 */ stream("", tounicode),
      /* 9 */
      "<</Type/Font/Subtype/Type3/FontBBox[0 0 10 10]/FontMatrix[0.1 0 0 0.1 0 0]/CharProcs<</a 10 0 R>>"
      "/Encoding<</Differences[97/a]>>/FirstChar 97/LastChar 97/Widths[10]/Resources<</Font<</F1 5 0 R>>>>>>",
      /* 10 */ stream("", "10 0 d0 0 0 m 10 10 l S BT /F1 1 Tf (A) Tj ET"),
      /* 11 */
      stream("/Type/XObject/Subtype/Form/BBox[0 0 100 100]/Matrix[1 0 0 1 5 5]"
                 "/Resources<</XObject<</Fm1 11 0 R>>/Font<</F1 5 0 R>>>>",
                 "q 0 0 m 100 100 l S BT /F1 9 Tf (form) Tj ET /Fm1 Do Q"),
      /* 12 */ stream("/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8",
                          "\x00\x40\x80\xff"),
      /* 13 */ "<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[1 0 0 0]/N 1>>",
      /* 14 */ stream("/N 3/Alternate/DeviceRGB", "not a profile"),
  };
  return testpdf::numbered(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  // A view without a copy: it is valid only while the fuzzer's buffer is, that is, during this
  // call.
  const BytesView content(reinterpret_cast<const char*>(raw), size);
  (void)content::tokenizer::tokenize_content(content);

  // Repair is off, as the file around the input is built here and not taken from the fuzzer.
  auto opened = core::DocumentStore::open(core::make_shared_bytes(build_document(content)), false,
                                          fuzz::fuzz_limits());
  if (!opened) return 0;
  // Object 3 is the page dictionary in build_document.
  auto page = (*opened)->resolve(3, 0);
  if (!page || !(*page)->is_dict()) return 0;
  // A reference into the object that page holds, so page has to stay in scope until the captures
  // are done.
  const core::Dictionary& dict = *(*page)->as_dict();
  (void)content::interp::capture_page(*opened, dict);
  (void)content::interp::capture_display_ops(*opened, dict);
  (void)content::interp::capture_page_with_snapshots(content::interp::new_interpreter(*opened), dict, true);
  return 0;
}
