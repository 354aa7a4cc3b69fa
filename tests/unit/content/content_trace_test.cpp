// Traced runs: positions of operators, glyphs with their bytes and
// advances, subpaths, forms and their outcomes.
#include "content/content_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../text/text_test_doc.h"

namespace pagewren::content::interp {
namespace {

using testdoc::stream;

// The content goes straight to trace_page, so page 3 has no /Contents. Object 5 is the font, and
// tests number their own objects from 6. A test that passes resources replaces the default ones
// and so loses /F1.
TracedPage traced(const std::string& content, const std::vector<std::pair<std::uint32_t, std::string>>& objects = {},
                  const std::string& resources = "/Font<</F1 5 0 R>>") {
  testpdf::PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<<" + resources + ">>>>")
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Courier>>")
      .trailer("/Root 1 0 R");
  for (const auto& [n, body] : objects) b.add(n, body);
  core::StoreHandle store = testdoc::open(b);
  return trace_page(store, testdoc::dict_of(*store, 3), core::make_shared_bytes(content));
}

TEST(ContentTrace, TextPositionsBytesAndAdvances) {
  // Positions count operators and inline images; every glyph is kept,
  // clipped or not; Tz does not change the units of the advance.
  const TracedPage t = traced(
      "0 0 1 1 re W n BT /F1 10 Tf 5 Tw 50 Tz 100 700 Td (a b) Tj BI /W 1 /H 1 ID x EI [(c) -5 <6465>] TJ /F9 10 Tf "
      "(e) ' ET");
  ASSERT_EQ(t.trace.contents.size(), 1u);
  ASSERT_EQ(t.capture.glyphs.size(), 7u);
  ASSERT_EQ(t.trace.glyphs.size(), 7u);
  ASSERT_EQ(t.trace.texts.size(), 4u);
  const auto& x = t.trace.texts;
  // Counting from 0, the operators re, W, n, BT, Tf, Tw, Tz and Td take 0 to 7, so Tj is 8, the
  // inline image 9, TJ 10, the second Tf 11 and ' 12. Position 10 appears twice because each
  // string of TJ is a text of its own.
  EXPECT_EQ(std::vector<std::uint32_t>({x[0].op, x[1].op, x[2].op, x[3].op}), std::vector<std::uint32_t>({8, 10, 10, 12}));
  // Items index the TJ array with its numbers counted: (c) is 0, -5 is 1 and <6465> is 2.
  EXPECT_EQ(std::vector<std::uint32_t>({x[0].item, x[1].item, x[2].item, x[3].item}),
            std::vector<std::uint32_t>({0, 0, 2, 0}));
  // The glyphs a, space, b and c come first, so the two bytes of <6465> are glyphs 4 and 5; the
  // end is exclusive.
  EXPECT_EQ(x[2].first_glyph, 4u);
  EXPECT_EQ(x[2].end_glyph, 6u);
  EXPECT_EQ(t.trace.glyphs[5].byte_offset, 1u);
  EXPECT_DOUBLE_EQ(t.trace.glyphs[0].advance, 600.0);
  // Advances are in thousandths of the font size: word spacing 5 at size 10 adds 500 to Courier's
  // 600, and the 50 percent of Tz is left out.
  EXPECT_DOUBLE_EQ(t.trace.glyphs[1].advance, 1100.0);  // the space takes the word spacing
  // Text shown with a font the resources lack is measured as Helvetica.
  EXPECT_DOUBLE_EQ(t.trace.glyphs[6].advance, 556.0);
  ASSERT_EQ(t.trace.inline_images.size(), 1u);
  EXPECT_EQ(t.trace.inline_images[0].op, 9u);
}

// Operators count as cm 0, m 1, l 2, h 3, m 4, c 5, re 6, W* 7 and f 8; the positions checked
// below rely on this.
TEST(ContentTrace, SubpathsAndClips) {
  const TracedPage t = traced("1 0 0 1 10 0 cm 0 0 m 5 5 l h 1 1 m 2 2 3 3 4 4 c 8 8 2 2 re W* f 0 0 m n");
  ASSERT_EQ(t.trace.paths.size(), 2u);
  const TracedPath& p = t.trace.paths[0];
  EXPECT_TRUE(p.paints);
  EXPECT_EQ(p.op, 8u);
  ASSERT_TRUE(p.clip_op);
  EXPECT_EQ(*p.clip_op, 7u);
  EXPECT_EQ(p.clip_rule, kClipEvenOdd);
  ASSERT_EQ(p.end_subpath - p.first_subpath, 3u);
  const TracedSubpath& first = t.trace.subpaths[p.first_subpath];
  EXPECT_EQ(std::vector<std::uint32_t>(t.trace.path_ops.begin() + first.first_op, t.trace.path_ops.begin() + first.end_op),
            std::vector<std::uint32_t>({1, 2, 3}));
  // Closing with h is listed among the operators but adds no point.
  EXPECT_EQ(first.end_point - first.first_point, 2u);
  // Points are stored after the matrix, so x 0 moved by 10 gives 10.
  EXPECT_EQ(t.trace.points[first.first_point].x, 10.0);
  const TracedSubpath& curve = t.trace.subpaths[p.first_subpath + 1];
  EXPECT_EQ(curve.end_point - curve.first_point, 4u);
  const TracedSubpath& rect = t.trace.subpaths[p.first_subpath + 2];
  EXPECT_EQ(rect.end_point - rect.first_point, 4u);
  EXPECT_FALSE(t.trace.paths[1].paints);
  EXPECT_FALSE(t.trace.paths[1].clip_op);
}

TEST(ContentTrace, FormsAndImages) {
  const TracedPage t = traced(
      "/Fm0 Do q 2 0 0 2 0 0 cm /Fm0 Do Q /Bad Do /Im0 Do",
      {{6, stream("/Subtype/Form/BBox[0 0 10 10]/Resources<<"
                  "/XObject<<"
                  "/Fm0 6 0 R>>>>",
                  "/Fm0 Do")},
       {7, stream("/Subtype/Form/BBox[0 0 10 10]/Filter/FlateDecode", "junk")},
       {8, stream("/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8", "x")}},
      "/XObject<</Fm0 6 0 R/Bad 7 0 R/Im0 8 0 R>>");
  // The page and two runs of form 6.
  ASSERT_EQ(t.trace.contents.size(), 3u);
  EXPECT_EQ(t.trace.contents[1].form, 6u);
  EXPECT_EQ(t.trace.contents[1].parent, 0u);
  EXPECT_EQ(t.trace.contents[2].parent_op, 3u);
  ASSERT_TRUE(t.trace.contents[2].bytes);
  EXPECT_EQ(*t.trace.contents[2].bytes, "/Fm0 Do");
  // An XObject is recorded once its run has ended, so the inner Do of form 6 comes before the
  // outer one: two such pairs, then /Bad and /Im0.
  ASSERT_EQ(t.trace.xobjects.size(), 6u);
  // Each run of form 6 meets itself and stops there.
  EXPECT_EQ(t.trace.xobjects[0].outcome, FormOutcome::Cycle);
  EXPECT_EQ(t.trace.xobjects[0].content, 1u);
  EXPECT_EQ(t.trace.xobjects[1].outcome, FormOutcome::Walked);
  EXPECT_EQ(t.trace.xobjects[1].run, 1u);
  // The box is 10 wide, and the matrix in force at the second Do doubles it.
  EXPECT_EQ(t.trace.xobjects[3].box.x1, 20.0);
  EXPECT_EQ(t.trace.xobjects[4].outcome, FormOutcome::Unreadable);
  EXPECT_EQ(t.trace.xobjects[5].kind, TracedXObjectKind::Image);
  EXPECT_EQ(t.trace.xobjects[5].number, 8u);
  EXPECT_EQ(t.trace.xobjects[5].op, 6u);
}

}  // namespace
}  // namespace pagewren::content::interp
