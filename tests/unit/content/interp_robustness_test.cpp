// Damaged content streams: every mutation of a realistic page must interpret
// to completion in every kind of run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../text/text_test_doc.h"
#include "content/interp.h"

namespace pagewren::content::interp {
namespace {

using testdoc::stream;

// The fonts, form, image, layer, shading and graphics state named here have entries in the
// resources below, so an undamaged operator finds what it refers to; a name added here needs an
// entry there too.
const std::string kContent =
    "q 1 0 0 1 10 20 cm 0.5 g 1 0 0 RG 2 w [3 2] 0 d 0 0 m 5 0 l 5 5 10 10 15 0 c h B Q\n"
    "BT /F1 12 Tf 100 700 Td (Hello) Tj [(W) -200 (orld)] TJ 0 -14 TD 1 2 (x) \" ET\n"
    "/CS0 cs 0.3 scn /GS0 gs /Fm Do /Im Do /Sh0 sh /OC /L BDC 0 0 9 9 re W n EMC\n"
    "BT /F2 9 Tf <00410042> Tj ET BI /W 2 /H 1 /BPC 8 /CS /G ID ab EI q Q";

TEST(InterpRobustness, MutatedContent) {
  // A fixed seed and plain remainders repeat the same edits on each run. Library distributions
  // would not, as their results differ between implementations.
  std::mt19937 rng(11);
  const std::string tokens[] = {"q", "Q", "BT", "ET", "[", "]", "<<", ">>", "(", ")", "<", ">", "BI", "ID", "EI",
                                "Do", "Tj", "TJ", "cm", "re", "W", "n", "/Fm", "1e308", "-0", "BDC", "EMC", "%"};
  for (int round = 0; round < 300; ++round) {
    std::string content = kContent;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size: inserting and erasing there are allowed, while
      // overwriting needs the check below.
      const std::size_t at = rng() % (content.size() + 1);
      switch (rng() % 3) {
        case 0: content.insert(at, " " + tokens[rng() % std::size(tokens)] + " "); break;
        case 1: content.erase(at, rng() % 8); break;
        default:
          if (at < content.size()) content[at] = static_cast<char>(rng() % 256);
          break;
      }
    }
    auto b = testdoc::one_page("/OCProperties<</OCGs[9 0 R]/D<</OFF[9 0 R]>>>>");
    // The damaged content is also the body of form 7. The page draws it as /Fm, it calls itself by
    // that name, and annotation 10 uses it as its appearance.
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Annots[10 0 R]/Resources<</Font<</F1 5 0 R/F2 6 0 R>>"
             "/XObject<</Fm 7 0 R/Im 8 0 R>>/ColorSpace<</CS0[/Indexed/DeviceRGB 1<00FF00FF0000>]>>"
             "/ExtGState<</GS0<</ca 0.5>>>>/Properties<</L 9 0 R>>/Shading<</Sh0<</ShadingType 2>>>>>>>>")
        .add(4, stream("", content))
        .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
        .add(6, "<</Type/Font/Subtype/Type0/BaseFont/X/Encoding/Identity-H/DescendantFonts[<</Subtype/CIDFontType2>>]>>")
        .add(7, stream("/Subtype/Form/BBox[0 0 50 50]", content))
        .add(8, stream("/Subtype/Image/Width 1/Height 1/ColorSpace/CS0", "z"))
        .add(9, "<</Type/OCG/Name(L)>>")
        .add(10, "<</Rect[0 0 20 20]/AP<</N 7 0 R>>>>");
    auto store = testdoc::open(b);
    // The edits stay inside stream data, so the document itself must still open.
    ASSERT_TRUE(store);
    core::Dictionary page = testdoc::dict_of(*store, 3);
    PageCapture c = capture_page(store, page);
    auto ops = capture_display_ops(store, page);
    SnapshotCapture s = capture_page_with_snapshots(new_interpreter(store), page, true);
    // Marks and payloads run parallel to the images; one entry missing would pair the rest with
    // the wrong image.
    EXPECT_EQ(s.capture.images.size(), s.image_marks.size());
    EXPECT_EQ(s.image_payloads.size(), s.image_marks.size());
    // The end is exclusive, so a run that reaches the last glyph equals the size.
    for (const TextRun& r : s.text_runs) EXPECT_LE(r.end_glyph, s.capture.glyphs.size());
    for (std::size_t i = 0; i < c.glyphs.size(); ++i) {
      // The token 1e308 can push a matrix product past the range of a double, yet the values kept
      // for a glyph must be finite.
      const GlyphRecord g = c.glyphs.record(i);
      EXPECT_TRUE(std::isfinite(g.bbox.x0) && std::isfinite(g.bbox.y1) && std::isfinite(g.origin[0]));
    }
  }
}

// A /Contents array naming one stream many times: the joined content stops
// at the byte limit instead of growing with every repetition.
TEST(InterpRobustness, RepeatedContentPartsAreBounded) {
  const std::string part(1000, ' ');
  std::string kids;
  for (int i = 0; i < 50; ++i) kids += "4 0 R ";
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/Contents[" + kids + "]>>").add(4, stream("", part));
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  const core::Dictionary page = testdoc::dict_of(*store, 3);
  // 50 parts of 1000 bytes and the 49 newlines between them.
  EXPECT_EQ(page_content_bytes(*store, page).size(), 50 * 1000 + 49);
  const core::Bytes bounded = page_content_bytes(*store, page, 10'500);
  // Ten parts and nine newlines make 10009; the eleventh part would bring it to 11010, past 10500,
  // and is left out.
  EXPECT_EQ(bounded.size(), 10 * 1000 + 9);  // whole parts only
  // The first part alone is over this limit, and it is not cut to fit.
  EXPECT_TRUE(page_content_bytes(*store, page, 999).empty());
}

}  // namespace
}  // namespace pagewren::content::interp
