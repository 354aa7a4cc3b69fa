/*
 * Checks how showing text becomes captured glyphs: small PDF documents are built in memory, a page
 * is interpreted, and positions, boxes, text and shared state are compared with values worked out
 * by hand or by a plainer second computation. make_doc writes and opens a document, and glyphs_of
 * goes on to capture its page with a single font, F1. Tests that need display operations,
 * snapshots or the interpreter's own state start from make_doc instead. The later tests pass over
 * page content and call the font, matrix and glyph-list functions directly, comparing bit patterns
 * where a shortcut must equal the full computation.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"
#include "content/font_load.h"
#include "content/interp.h"
#include "core/parse.h"
#include "core/utf8.h"

namespace pagewren::content::interp {
namespace {

using Objects = std::vector<std::pair<std::uint32_t, std::string>>;
using testdoc::stream;

// Has neither Widths nor a FontDescriptor, so advances must come from the standard font's own
// metrics. The expected positions below rest on them: H is 722 and A is 667 thousandths of the
// font size, which makes 7.22 and 6.67 at size 10.
const std::string kHelvetica = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";

// If the document fails to open, the store is null and the page dictionary stays empty.
struct PageDoc {
  core::StoreHandle store;
  core::Dictionary page;
};

// Object 3 is the page and object 4 its content stream, so callers number their own objects from 5
// up and refer to them by those numbers in the resources text. The catalog text is needed for
// document-wide settings such as optional content.
PageDoc make_doc(const std::string& content, const std::string& resources, const Objects& objects = {},
                 const std::string& catalog_extra = {}) {
  auto b = testdoc::one_page(catalog_extra);
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources " + resources + ">>");
  b.add(4, stream("", content));
  for (const auto& [n, body] : objects) b.add(n, body);
  PageDoc d;
  d.store = testdoc::open(b);
  // The store is dereferenced here, so a failed open has to be ruled out first.
  if (d.store) d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

// The font under test becomes object 6 and is named F1 in the page's resources. Content therefore
// has to select /F1, and extra objects, such as a descendant font or a ToUnicode stream, need
// numbers other than 3, 4 and 6.
PageCapture glyphs_of(const std::string& content, const std::string& font = kHelvetica, const Objects& extra = {}) {
  Objects objs = {{6, font}};
  objs.insert(objs.end(), extra.begin(), extra.end());
  PageDoc d = make_doc(content, "<</Font<</F1 6 0 R>>>>", objs);
  return capture_page(d.store, d.page);
}

// A failure is reported at this line and not at the caller's, so the label is what tells which
// value was wrong.
void expect_near(double a, double b, const char* what) { EXPECT_NEAR(a, b, 1e-9) << what; }

// The expected box follows from size 10 at (100, 700): its right edge is 100 + 0.722 * 10 =
// 107.22, and its bottom and top are 700 - 0.2 * 10 = 698 and 700 + 0.8 * 10 = 708. The second
// glyph starts exactly where the first one's advance ends, here the right edge of its box.
TEST(Show, StandardHelveticaWithoutDescriptor) {
  PageCapture c = glyphs_of("BT /F1 10 Tf 100 700 Td (Hi) Tj ET");
  ASSERT_EQ(c.glyphs.size(), 2u);
  const GlyphRecord h = c.glyphs.record(0);
  EXPECT_EQ(h.text, "H");
  EXPECT_EQ(h.font, "F1");
  EXPECT_EQ(h.code, 72u);
  expect_near(h.origin[0], 100, "x");
  expect_near(h.origin[1], 700, "y");
  expect_near(h.bbox.x0, 100, "x0");
  expect_near(h.bbox.y0, 698, "y0");
  expect_near(h.bbox.x1, 107.22, "x1");
  expect_near(h.bbox.y1, 708, "y1");
  expect_near(h.ascender, 0.8, "asc");
  expect_near(h.descender, -0.2, "desc");
  EXPECT_EQ(h.dir, (std::array<double, 2>{1, 0}));
  EXPECT_FALSE(h.subset_name);
  expect_near(c.glyphs.record(1).origin[0], 107.22, "i x");
  expect_near(c.glyphs.record(1).origin[1], 700, "i y");
}

// Word spacing is added for code 32 only when that code is a single byte. The simple font moves
// 0.25 * 10 + 2 = 4.5 past the space. The composite font has the same width for code 0x0020, but
// the code takes two bytes, so the move is 2.5.
TEST(Show, WordSpacingAppliesToOneByteSpaces) {
  const std::string simple = "<</Type/Font/Subtype/Type1/BaseFont/Foo/FirstChar 32/Widths[250 500]>>";
  PageCapture c = glyphs_of("BT /F1 10 Tf 2 Tw ( !) Tj ET", simple);
  ASSERT_EQ(c.glyphs.size(), 2u);
  expect_near(c.glyphs.record(1).origin[0] - c.glyphs.record(0).origin[0], 4.5, "simple");
  expect_near(c.glyphs.record(0).spacing[0], 2.0, "spacing");

  const std::string type0 =
      "<</Type/Font/Subtype/Type0/BaseFont/Foo/Encoding/Identity-H/DescendantFonts[7 0 R]>>";
  c = glyphs_of("BT /F1 10 Tf 2 Tw <00200021> Tj ET", type0,
                {{7, "<</Type/Font/Subtype/CIDFontType2/BaseFont/Foo/W[32[250 500]]>>"}});
  ASSERT_EQ(c.glyphs.size(), 2u);
  expect_near(c.glyphs.record(1).origin[0] - c.glyphs.record(0).origin[0], 2.5, "two-byte");
}

// Each case gives the origins expected for the glyphs that get recorded, so the length of xs is
// also the expected glyph count.
TEST(Show, TextOperatorsMoveTheTextMatrix) {
  struct Case {
    std::string content;
    std::vector<double> xs;
    std::vector<double> ys;
  };
  // A TJ number moves by -n / 1000 * size * scaling: -500 at size 10 adds 5 to A's 6.67, giving
  // 11.67, and with 50 Tz the number -1000 adds 5 to 3.335, giving 8.335. Numbers move the
  // position even when the font name is unknown, whereas a string shown without a usable font
  // records nothing and moves nothing. TD also sets the leading, so T* after "5 -14 TD" goes down
  // another 14.
  const std::vector<Case> cases = {
      {"BT /F1 10 Tf [(A) -500 (B)] TJ ET", {0, 11.67}, {0, 0}},
      {"BT /F1 10 Tf 50 Tz (AA) Tj ET", {0, 3.335}, {0, 0}},
      {"BT /F1 10 Tf 50 Tz [(A) -1000 (A)] TJ ET", {0, 8.335}, {0, 0}},
      {"BT /F9 10 Tf [-1000] TJ /F1 10 Tf (A) Tj ET", {10}, {0}},
      {"BT (A) Tj /F1 10 Tf (A) Tj ET", {0}, {0}},
      {"BT /F1 10 Tf 5 -14 TD (A) Tj T* (A) Tj ET", {5, 5}, {-14, -28}},
      {"BT /F1 10 Tf 12 TL (A) ' ET", {0}, {-12}},
      {"BT /F1 10 Tf 12 TL 1 2 (x) (A) \" ET", {0}, {-12}},
      {"BT /F1 10 Tf 2 0 0 2 10 20 Tm (A) Tj ET", {10}, {20}},
      {"BT /F1 10 Tf 5 Ts (A) Tj ET", {0}, {5}},
      {"BT /F2 10 Tf (A) Tj /F1 10 Tf (A) Tj ET", {0}, {0}},
  };
  for (const Case& c : cases) {
    PageCapture cap = glyphs_of(c.content);
    ASSERT_EQ(cap.glyphs.size(), c.xs.size()) << c.content;
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_NEAR(cap.glyphs.record(i).origin[0], c.xs[i], 1e-9) << c.content << " glyph " << i;
      EXPECT_NEAR(cap.glyphs.record(i).origin[1], c.ys[i], 1e-9) << c.content << " glyph " << i;
    }
  }
  // The double-quote operator takes word spacing first and character spacing second, so of the
  // operands 1 and 2 it is 2 that must show up in the glyph's spacing.
  PageCapture q = glyphs_of("BT /F1 10 Tf 1 2 (A) \" ET");
  ASSERT_EQ(q.glyphs.size(), 1u);
  expect_near(q.glyphs.record(0).spacing[0], 2.0, "char spacing from \"");
}

TEST(Show, VerticalWriting) {
  const std::string font =
      "<</Type/Font/Subtype/Type0/BaseFont/V/Encoding/Identity-V/DescendantFonts[<</Subtype/CIDFontType0/DW 1000>>]>>";
  // Each glyph moves down by its vertical advance (1000 by default); TJ
  // numbers move along y and ignore horizontal scaling.
  PageCapture c = glyphs_of("BT /F1 10 Tf 50 Tz 100 700 Td [<0041> -500 <0042>] TJ ET", font);
  ASSERT_EQ(c.glyphs.size(), 2u);
  EXPECT_EQ(c.glyphs.record(0).vertical, 1);
  EXPECT_NEAR(c.glyphs.record(1).origin[0] - c.glyphs.record(0).origin[0], 0.0, 1e-9);
  // The glyph's own advance is -1000 / 1000 * 10 = -10 and the TJ number -500 gives +5, so the
  // second glyph sits 5 below the first. Had the 50 percent scaling been applied, the distance
  // would be different.
  EXPECT_NEAR(c.glyphs.record(1).origin[1] - c.glyphs.record(0).origin[1], -10.0 + 5.0, 1e-9);
}

// Colour and render mode set outside or before the font selection still reach the glyph, since
// they belong to the state at the time of showing.
TEST(Show, StateOfTheGlyph) {
  PageCapture c = glyphs_of("1 0 0 rg BT 3 Tr /F1 20 Tf 9 Tr (A) Tj ET");
  ASSERT_EQ(c.glyphs.size(), 1u);
  EXPECT_EQ(c.glyphs.record(0).color, 0xFF0000u);
  // The operand 9 lies above the highest text render mode, 7, and is brought down to it; if it had
  // been ignored, the earlier 3 would be seen here.
  EXPECT_EQ(c.glyphs.record(0).render_mode, 7);
  EXPECT_EQ(c.glyphs.record(0).size, 20.0);
  // At size zero the glyph is still recorded. Its box collapses to the origin, and its direction
  // must be the plain (1, 0) although the rendering matrix has no length left to derive one from.
  c = glyphs_of("BT /F1 0 Tf (A) Tj ET");
  ASSERT_EQ(c.glyphs.size(), 1u);
  EXPECT_EQ(c.glyphs.record(0).dir, (std::array<double, 2>{1, 0}));
  EXPECT_EQ(c.glyphs.record(0).bbox, (Rect{0, 0, 0, 0}));
}

// A glyph is kept once enough of its box lies inside the clip. The cases pin the limit from both
// sides: a share of 0.3 / 10 = 0.03 is dropped and 0.4 / 10 = 0.04 is kept, with the width cases,
// about 0.028 and 0.042, agreeing.
TEST(Show, ClipTest) {
  struct Case {
    std::string clip;
    std::size_t kept;
  };
  // H spans x 100..107.22 and y 698..708.
  const std::vector<Case> cases = {
      {"0 0 100.2 1000 re W n", 0},   // 0.2 / 7.22 of the width inside
      {"0 0 100.3 1000 re W n", 1},   // 0.3 / 7.22
      {"0 0 1000 698.3 re W n", 0},   // 0.3 / 10 of the height
      {"0 0 1000 698.4 re W n", 1},
      {"0 0 50 50 re W n", 0},
      {"", 1},
  };
  for (const Case& c : cases) {
    PageCapture cap = glyphs_of(c.clip + " BT /F1 10 Tf 100 700 Td (H) Tj ET");
    EXPECT_EQ(cap.glyphs.size(), c.kept) << c.clip;
  }
  // A dropped glyph still advances: the second H is placed after the first.
  PageCapture cap = glyphs_of("107 0 100 1000 re W n BT /F1 10 Tf 100 700 Td (HH) Tj ET");
  // The clip starts at x = 107, so the first H has only 0.22 / 7.22, about 0.030, of its width
  // inside and is dropped, while the second lies wholly inside.
  ASSERT_EQ(cap.glyphs.size(), 1u);
  EXPECT_NEAR(cap.glyphs.record(0).origin[0], 107.22, 1e-9);
  // Spaces are judged by their origin.
  EXPECT_EQ(glyphs_of("0 0 100.5 1000 re W n BT /F1 10 Tf 100 700 Td ( ) Tj ET").glyphs.size(), 1u);
  EXPECT_EQ(glyphs_of("0 0 99.5 1000 re W n BT /F1 10 Tf 100 700 Td ( ) Tj ET").glyphs.size(), 0u);
}

// ToUnicode maps A to the radical U+2F00, which must come out as the ordinary ideograph U+4E00,
// and B to the letter A, which must pass through unchanged. Code 1 has no mapping and no character
// in the font's encoding, yet it still yields a glyph, with empty text.
TEST(Show, RadicalsBecomeIdeographs) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 2 beginbfchar <41> <2F00> <42> <0041> endbfchar endcmap end end";
  PageCapture c = glyphs_of("BT /F1 10 Tf (AB\x01) Tj ET",
                            "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/ToUnicode 8 0 R>>",
                            {{8, stream("", cmap)}});
  ASSERT_EQ(c.glyphs.size(), 3u);
  EXPECT_EQ(c.glyphs.record(0).text, "\xE4\xB8\x80");  // U+4E00
  EXPECT_EQ(c.glyphs.record(1).text, "A");
  EXPECT_EQ(c.glyphs.record(2).text, "");
}

// Glyph records stay small: what a run shares is kept once.
static_assert(sizeof(CapturedGlyph) <= 48);

TEST(Show, RunsAreSharedUntilTheStateChanges) {
  struct Case {
    std::string content;
    std::size_t glyphs;
    std::size_t runs;
  };
  const std::vector<Case> cases = {
      // Moves, TJ elements and repeated strings keep the glyphs' shared state.
      {"BT /F1 10 Tf 100 700 Td (ab) Tj 0 -12 Td (cd) Tj [(e) -100 (f)] TJ (g) ' ET", 7, 1},
      // Colour, size, rise, character spacing and a rotated matrix each start one.
      {"BT /F1 10 Tf (a) Tj 1 0 0 rg (b) Tj /F1 11 Tf (c) Tj 2 Ts (d) Tj 1 Tc (e) Tj 0 1 -1 0 9 9 Tm (f) Tj ET", 6, 6},
      // So does another content stream of the page (a form).
      {"BT /F1 10 Tf (a) Tj ET q 2 0 0 2 0 0 cm BT /F1 10 Tf (b) Tj ET Q BT /F1 10 Tf (c) Tj ET", 3, 3},
  };
  // The last case scales the CTM with cm and gets the old one back with Q. The third glyph then
  // has the same state as the first but still counts as a new run, so equal states share a run
  // only when nothing different was shown between them.
  for (const Case& c : cases) {
    const PageCapture cap = glyphs_of(c.content);
    EXPECT_EQ(cap.glyphs.size(), c.glyphs) << c.content;
    EXPECT_EQ(cap.glyphs.runs().size(), c.runs) << c.content;
  }
}

// A text matrix whose linear part changes its bits while a string is shown
// (a negative zero turns positive with the first advance): each glyph keeps
// the matrix it was shown with.
TEST(Show, TextMatrixBitsFollowEachGlyph) {
  // The advance is multiplied in front of the matrix, so a becomes 1 * -0.0 + 0 * 1, which is
  // +0.0. The first H keeps the negative zero and the other two share the positive one, hence two
  // runs. Since b is 1, the 7.22 advance goes along y.
  const PageCapture c = glyphs_of("BT /F1 10 Tf -0.0 1 1 0 100 700 Tm (HHH) Tj ET");
  ASSERT_EQ(c.glyphs.size(), 3u);
  EXPECT_TRUE(std::signbit(c.glyphs.record(0).text_matrix.a));
  EXPECT_FALSE(std::signbit(c.glyphs.record(1).text_matrix.a));
  EXPECT_FALSE(std::signbit(c.glyphs.record(2).text_matrix.a));
  EXPECT_EQ(c.glyphs.runs().size(), 2u);
  expect_near(c.glyphs.record(2).origin[1] - c.glyphs.record(1).origin[1], 7.22, "advance along y");
}

// Every glyph of a string is shown at the text matrix the full product of
// the advances gives, bit for bit, whatever the matrix: ordinary ones, ones
// with negative zeros (which the first advance may turn positive) and ones
// whose products overflow.
TEST(Show, TextMatrixTranslationIsTheFullProduct) {
  // The matrix is held twice, as PDF text for the interpreter and as numbers for the reference
  // computation, and both must denote the same doubles or the bit comparison means nothing.
  struct Case {
    std::string operands;  // of Tm
    Matrix tm;             // the same numbers
    double tc, tw, tz;     // character and word spacing, horizontal scaling (percent)
  };
  // PDF numbers have no exponent form, which is why the operand text of the last case spells this
  // value out in digits.
  const double big = 1e20;
  const std::vector<Case> cases = {
      {"1 0 0 1 100 700", {1, 0, 0, 1, 100, 700}, 0, 0, 100},
      {"0.5 0.25 -0.25 0.5 10.5 20.25", {0.5, 0.25, -0.25, 0.5, 10.5, 20.25}, 2, 3, 90},
      {"-0.0 1 1 0 100 700", {-0.0, 1, 1, 0, 100, 700}, 0, 0, 100},
      {"1 -0.0 -0.0 1 100 700", {1, -0.0, -0.0, 1, 100, 700}, 1.5, 0, 100},
      {"-0.0 -0.0 -0.0 -0.0 -0.0 -0.0", {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0}, 0, 0, 100},
      {"0 1 -1 0 300 100", {0, 1, -1, 0, 300, 100}, -1, 2, 100},
      {"100000000000000000000.0 1 1 100000000000000000000.0 0 0", {big, 1, 1, big, 0, 0}, 0, 0, 50},
  };
  // One-byte codes give one glyph per character, so the string's length is the expected glyph
  // count and its index also picks the record. The space in it is what brings word spacing into
  // play.
  const std::string text = "Ha b.Wi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands);
    // std::to_string writes six decimals, so spacings and scalings added to the cases must be
    // exact within that many digits.
    std::string state = " " + std::to_string(c.tc) + " Tc " + std::to_string(c.tw) + " Tw " + std::to_string(c.tz) + " Tz ";
    const PageCapture cap = glyphs_of("BT /F1 10 Tf" + state + c.operands + " Tm (" + text + ") Tj ET");
    ASSERT_EQ(cap.glyphs.size(), text.size());
    // Starts from the case's own numbers and is advanced separately from the interpreter, so a
    // rounding difference at one glyph carries on to the later ones and is caught.
    Matrix tm = c.tm;
    for (std::size_t i = 0; i < text.size(); ++i) {
      SCOPED_TRACE(i);
      const GlyphRecord g = cap.glyphs.record(i);
      const double got[] = {g.text_matrix.a, g.text_matrix.b, g.text_matrix.c,
                            g.text_matrix.d, g.text_matrix.e, g.text_matrix.f};
      const double want[] = {tm.a, tm.b, tm.c, tm.d, tm.e, tm.f};
      for (int k = 0; k < 6; ++k) {
        // Comparing doubles with == would treat -0.0 and 0.0 as equal; comparing their bits tells
        // them apart.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(finite_or_zero(want[k])))
            << k << ": " << got[k] << " " << want[k];
      }
      // The advance as text showing makes it: the glyph's width (its box's
      // right edge), the spacing and the scaling.
      const double tw = text[i] == ' ' ? c.tw : 0.0;
      // The order of these operations matters, because regrouping them could round differently and
      // break the bitwise match.
      const double tx = c.tz / 100.0 * (g.glyph_box[2] * 10.0 + c.tc + tw);
      tm = core::concat(Matrix{1, 0, 0, 1, tx, 0}, tm);
    }
  }
}

// Text longer than a record holds (a ToUnicode string of two ideographs)
// reads back whole, from the page's list and from a display operation's.
TEST(Show, LongTextReadsBackWhole) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 2 beginbfchar <41> <4E004E01> <42> <0042> endbfchar endcmap end end";
  // The two mapped ideographs take six bytes in UTF-8. Placing the short text of B between two
  // long ones also shows that each glyph finds its own text and not its neighbour's.
  PageDoc d = make_doc("BT /F1 10 Tf (ABA) Tj ET", "<</Font<</F1 6 0 R>>>>",
                       {{6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/ToUnicode 8 0 R>>"}, {8, stream("", cmap)}});
  const PageCapture c = capture_page(d.store, d.page);
  auto ops = capture_display_ops(d.store, d.page);
  ASSERT_EQ(ops.size(), 1u);
  // This list is separate from the page's, so a glyph's text has to be asked of the list the glyph
  // came from, as the loop below does.
  const GlyphList& op_glyphs = std::get<display::Text>(ops[0]).glyphs;
  const std::vector<std::string> want = {"\xE4\xB8\x80\xE4\xB8\x81", "B", "\xE4\xB8\x80\xE4\xB8\x81"};
  ASSERT_EQ(c.glyphs.size(), want.size());
  ASSERT_EQ(op_glyphs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(c.glyphs.text(c.glyphs[i]), want[i]) << i;
    EXPECT_EQ(op_glyphs.text(op_glyphs[i]), want[i]) << i;
    EXPECT_EQ(op_glyphs.record(i).bbox, c.glyphs.record(i).bbox) << i;
  }
}

// Layer L is switched off in the default configuration, so the marked A is neither captured nor
// turned into a display operation. It must still advance, which puts the visible A at 6.67;
// otherwise hiding a layer would shift the text after it.
TEST(Show, HiddenTextMovesButRecordsNothing) {
  PageDoc d = make_doc("BT /F1 10 Tf /OC /L BDC (A) Tj EMC (A) Tj ET", "<</Font<</F1 6 0 R>>/Properties<</L 5 0 R>>>>",
                       {{5, "<</Type/OCG/Name(L)>>"}, {6, kHelvetica}},
                       "/OCProperties<</OCGs[5 0 R]/D<</OFF[5 0 R]>>>>");
  auto ops = capture_display_ops(d.store, d.page);
  PageCapture c = capture_page(d.store, d.page);
  ASSERT_EQ(c.glyphs.size(), 1u);
  EXPECT_NEAR(c.glyphs.record(0).origin[0], 6.67, 1e-9);
  EXPECT_EQ(ops.size(), 1u);
}

// The page shows A and the first form shows B and C. That form's own (A) comes before any Tf
// inside the form and shows nothing, even though the page had selected F1, so the result is ABCD
// and not AABCD. In the second form F1 names object 9, because a form's own resources are searched
// before the caller's.
TEST(Show, FormsAndFonts) {
  PageDoc d = make_doc(
      "BT /F1 10 Tf (A) Tj ET /Fm Do /Fn Do",
      "<</Font<</F1 6 0 R>>/XObject<</Fm 7 0 R/Fn 8 0 R>>>>",
      {{6, kHelvetica},
       // Own resources name the same font object under another name; F1 is
       // not among them and is found in the caller's resources.
       {7, stream("/Subtype/Form/BBox[0 0 500 500]/Resources<</Font<</G 6 0 R>>>>",
                  "BT (A) Tj /G 12 Tf (B) Tj /F1 12 Tf (C) Tj ET")},
       {8, stream("/Subtype/Form/BBox[0 0 500 500]/Resources<</Font<</F1 9 0 R>>>>", "BT /F1 12 Tf (D) Tj ET")},
       {9, "<</Type/Font/Subtype/Type1/BaseFont/ABCDEF+Courier>>"}});
  // The interpreter is run directly instead of through capture_page because the test has to look
  // into its font cache afterwards.
  InterpreterState st = new_interpreter(d.store);
  run_page_content(st, d.page);
  std::string texts;
  for (const CapturedGlyph& g : st.capture.glyphs) texts += st.capture.glyphs.text(g);
  EXPECT_EQ(texts, "ABCD");
  ASSERT_TRUE(st.fonts);
  EXPECT_EQ(st.fonts->by_object.size(), 2u);  // 6 loaded once for F1 and G, then 9
  EXPECT_EQ(st.capture.glyphs.record(3).subset_name ? *st.capture.glyphs.record(3).subset_name : "", "ABCDEF+Courier");
}

// Each Tj or TJ makes one display operation, while the captured glyphs of the page form a single
// list. For this simple font the glyph ids equal the character codes, 65 and 66.
TEST(Show, RecordingAndSnapshots) {
  PageDoc d = make_doc("BT /F1 10 Tf (AB) Tj [(C)] TJ ET", "<</Font<</F1 6 0 R>>>>",
                       {{6, "<</Type/Font/Subtype/Type1/BaseFont/ABCDEF+Helvetica>>"}});
  auto ops = capture_display_ops(d.store, d.page);
  ASSERT_EQ(ops.size(), 2u);
  const auto& t = std::get<display::Text>(ops[0]);
  EXPECT_EQ(t.glyphs.size(), 2u);
  EXPECT_EQ(t.glyph_ids, (std::vector<std::uint32_t>{65, 66}));
  EXPECT_EQ(t.matrices.size(), 2u);
  EXPECT_EQ(t.glyphs.record(0).font, "F1");

  SnapshotCapture s = capture_page_with_snapshots(new_interpreter(d.store), d.page, false);
  // Each entry holds an operation's index and the half-open range of its glyphs: AB is glyphs 0 up
  // to 2 under operation 0, and C is 2 up to 3 under operation 1.
  EXPECT_EQ(s.text_runs, (std::vector<TextRun>{{0, 0, 2}, {1, 2, 3}}));
  ASSERT_EQ(s.capture.glyphs.size(), 3u);
  // The snapshot's capture reports the base font name without its subset prefix, whereas its
  // display operations and a plain capture keep the resource name F1.
  EXPECT_EQ(s.capture.glyphs.record(0).font, "Helvetica");
  EXPECT_EQ(std::get<display::Text>(s.display_ops[0]).glyphs.record(0).font, "F1");
  EXPECT_EQ(capture_page(d.store, d.page).glyphs.record(0).font, "F1");
}

TEST(FontNames, SubsetPrefix) {
  // A prefix counts only as exactly six capital letters followed by a plus sign. The other cases
  // each miss by one thing: a small letter, five letters, seven letters, or a plus sign among the
  // first six characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABCDEF+Helvetica", "Helvetica"},   {"Helvetica", "Helvetica"},
      {"ABCDEf+Helvetica", "ABCDEf+Helvetica"}, {"ABCDE+Helvetica", "ABCDE+Helvetica"},
      {"ABCDEFG+Helvetica", "ABCDEFG+Helvetica"}, {"AB+CDEF+Helvetica", "AB+CDEF+Helvetica"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_subset_prefix(in), out) << in;

  PageDoc d = make_doc("", "<<>>", {{7, "<</BaseFont/XYZABC+Times>>"}});
  // Returns a copy, because the parsed object the dictionary belongs to ends with this call.
  auto dict = [](const std::string& text) {
    auto o = core::parse::parse_object_at(text, 0);
    return o ? *o->as_dict() : core::Dictionary{};
  };
  struct NameCase {
    std::string font;
    std::optional<std::string> base;
    std::optional<std::string> subset;
  };
  // BaseFont is used only when it is a name that can be read as text. A string value, or a name
  // holding the lone byte FF, sends the lookup on to the first descendant font, given by reference
  // or inline. The subset name is present only when the name found carries a prefix.
  const std::vector<NameCase> names = {
      {"<</BaseFont/ABCDEF+Helvetica>>", "Helvetica", "ABCDEF+Helvetica"},
      {"<</BaseFont/Helvetica>>", "Helvetica", std::nullopt},
      {"<</BaseFont(Str)/DescendantFonts[7 0 R]>>", "Times", "XYZABC+Times"},
      {"<</BaseFont/A#FF/DescendantFonts[<</BaseFont/Inner>>]>>", "Inner", std::nullopt},
      {"<</Subtype/Type1>>", std::nullopt, std::nullopt},
  };
  for (const NameCase& c : names) {
    core::Dictionary f = dict(c.font);
    EXPECT_EQ(font_base_name(*d.store, f), c.base) << c.font;
    EXPECT_EQ(font_subset_name(*d.store, f), c.subset) << c.font;
  }
}

TEST(FontNames, Metrics) {
  struct Case {
    std::string font;
    double ascent;
    double descent;
  };
  // A positive Descent is negated. A descriptor of 400 and -50 gives way to its FontBBox, and
  // all-zero values or a box with five entries fall back to 800 and -200. A Type3 box is scaled by
  // its FontMatrix and then by 1000, so 700 * 0.01 * 1000 = 7000, but a descriptor takes
  // precedence over it. A composite font uses its descendant's descriptor.
  const std::vector<Case> cases = {
      {"<</FontDescriptor<</Ascent 750/Descent -250>>>>", 750, -250},
      {"<</FontDescriptor<</Ascent 400/Descent -50/FontBBox[0 -300 0 900]>>>>", 900, -300},
      {"<</FontDescriptor<</Ascent 0/Descent 0/FontBBox[0 0 0 0]>>>>", 800, -200},
      {"<</FontDescriptor<</Ascent 700/Descent 200>>>>", 700, -200},
      {"<</FontDescriptor<</Ascent 700/Descent 0>>>>", 700, 0},
      {"<</FontDescriptor<</FontBBox[0 -300 0 900 5]>>>>", 800, -200},
      {"<</Subtype/Type3/FontBBox[0 -200 800 700]/FontMatrix[0.01 0 0 0.01 0 0]>>", 7000, -2000},
      {"<</Subtype/Type3/FontBBox[0 0 1000 1000]>>", 1000, 0},
      {"<</Subtype/Type3/FontBBox[0 0 1000 1000]/FontDescriptor<</Ascent 750/Descent -250>>>>", 750, -250},
      {"<</Subtype/Type0/DescendantFonts[<</FontDescriptor<</Ascent 880/Descent -120>>>>]>>", 880, -120},
  };
  PageDoc d = make_doc("", "<<>>");
  for (const Case& c : cases) {
    auto o = core::parse::parse_object_at(c.font, 0);
    ASSERT_TRUE(o && o->as_dict()) << c.font;
    FontEntry e = make_font_entry(*d.store, *o->as_dict());
    EXPECT_DOUBLE_EQ(e.ascent, c.ascent) << c.font;
    EXPECT_DOUBLE_EQ(e.descent, c.descent) << c.font;
  }
}

// A glyph's rendering matrix, worked out from its run's prepared parts, is
// bit for bit the full product [size*Tz 0 0 size 0 rise] x Tm x CTM, on
// negative zeros, rotations, huge and non-finite values alike.
TEST(Show, PreparedRenderingMatrixIsTheFullProduct) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Matrix tm;
    Matrix ctm;
    double size, scaling, rise;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 1, 40, 752}, {1, 0, 0, 1, 0, 0}, 10, 1, 0},
      {{-0.0, 1, 1, -0.0, 100, 700}, {1, 0, 0, 1, -0.0, 0}, 12, 0.5, 3},
      {{0.7, 0.3, -0.3, 0.7, 1e-300, -5}, {2, 0, 0, -2, 612, 792}, 9.5, 1.25, -2.5},
      {{1e300, 0, 0, 1e300, 1e10, 1e10}, {1e10, 0, 0, 1e10, 0, 0}, 1e10, 1, 1e300},
      {{1, 0, 0, 1, inf, 0}, {1, 0, 0, 1, 0, 0}, 10, 1, 0},
      {{nan, 0, 0, 1, 0, nan}, {0, -1, 1, 0, -0.0, -0.0}, -10, -1, nan},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, 0},
  };
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (const Case& c : cases) {
    GlyphRun run;
    // The run holds only the linear part of the text matrix. The translation differs from glyph to
    // glyph and is passed to rendering_matrix separately.
    run.text_matrix = Matrix{c.tm.a, c.tm.b, c.tm.c, c.tm.d, 0, 0};
    run.ctm = c.ctm;
    run.size = c.size;
    run.horizontal_scaling = c.scaling;
    run.rise = c.rise;
    // Has to come after the fields are set, since the prepared parts are computed from them and
    // would not follow later changes.
    run.prepare();
    // Each run is tried at its own case's origin, at one with a negative zero, and at an ordinary
    // one, to show that a single preparation serves any glyph position.
    for (const auto& [e, f] : std::vector<std::pair<double, double>>{{c.tm.e, c.tm.f}, {-0.0, 0.0}, {3.25, -1e5}}) {
      const Matrix full = core::concat(Matrix{c.size * c.scaling, 0, 0, c.size, 0, c.rise},
                                       core::concat(Matrix{c.tm.a, c.tm.b, c.tm.c, c.tm.d, e, f}, c.ctm));
      const Matrix got = rendering_matrix(run, e, f);
      const double want_v[] = {full.a, full.b, full.c, full.d, full.e, full.f};
      const double got_v[] = {got.a, got.b, got.c, got.d, got.e, got.f};
      for (int k = 0; k < 6; ++k) {
        // The loop variable refers into the vector, so subtracting its start gives the index of
        // the case.
        EXPECT_EQ(bits(got_v[k]), bits(want_v[k])) << "case " << (&c - cases.data()) << " at " << e << "," << f
                                                    << " entry " << k;
      }
    }
  }
}

// A horizontal glyph's box taken from its run's prepared terms is bit for
// bit the box through its four corners, and every placement read back is
// the general computation's, whether or not the shortcut applies (zero
// origins, mirrored and rotated runs, negative zeros, overflow, infinities
// and NaN).
TEST(Show, QuickGlyphBoxIsTheCornerBox) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Matrix tm;
    Matrix ctm;
    double size, scaling, rise, ascender, descender;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, 10, 1, 0, 0.8, -0.2},
      {{0, 1, -1, 0, 0, 0}, {2, 0, 0, -2, 612, 792}, 9.5, 1.25, -2.5, 0.95, -0.3},
      {{-0.0, 1, 1, -0.0, 0, 0}, {1, 0, 0, -1, -0.0, 0}, 12, 0.5, 3, 0.7, -0.0},
      {{0.7, 0.3, -0.3, 0.7, 0, 0}, {1, 0, 0, 1, 10, 20}, -10, -1, 1, 0.2, 0.7},
      {{0.7, 0.3, -0.3, 0.7, 0, 0}, {1.1, 0, 0.2, 1.3, 10.1, 20.3}, 9.7, 0.93, 0.1, 0.718, -0.207},
      {{-0.0, 0, -0.0, 1, 0, 0}, {1, 0, -0.0, 1, -0.0, 0}, 10, 1, 0, 0.8, 0.0},  // origin x -0 at e = -0
      {{1e-300, 0, 0, 1e-300, 0, 0}, {1, 0, 0, 1, 0, 0}, 1e-10, 1, 0, 0.8, -0.2},
      {{1e300, 0, 0, 1e300, 0, 0}, {1e10, 0, 0, 1e10, 0, 0}, 1e10, 1, 0, 0.8, -0.2},
      {{1e150, 0, 0, 1e150, 0, 0}, {1, 0, 0, 1, 0, 0}, 1e150, 1, 0, 0.8, -0.2},
      {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, 10, 1, nan, 0.8, -0.2},
      {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, 10, 1, 0, inf, -0.2},
  };
  // These mix ordinary positions with ones that end at zero, overflow or are not finite. In the
  // second case, for example, f = 396 gives -2 * 396 + 792 = 0.
  const std::vector<std::pair<double, double>> origins = {
      {40, 752}, {123.456789, 0.1}, {-0.0, 0.0}, {-0.0, 5}, {0, 7}, {3.25, -1e5}, {-306, 396}, {1e308, 1e308}, {inf, 5},
      {5, nan}};
  const std::vector<double> advances = {0.5, 0.611, 0.0, -0.0, -0.25, 1e308, inf, nan};
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  std::size_t quick = 0;
  for (const Case& c : cases) {
    GlyphRun run;
    run.text_matrix = c.tm;
    run.ctm = c.ctm;
    run.size = c.size;
    run.horizontal_scaling = c.scaling;
    run.rise = c.rise;
    run.ascender = c.ascender;
    run.descender = c.descender;
    GlyphList list;
    // A run refers to its font by the index the list hands out, so the font is added before the
    // run.
    run.font = list.add_font("F1", nullptr);
    const std::uint32_t index = list.add_run(run);
    const GlyphRun& prepared = list.runs()[index];
    for (const auto& [e, f] : origins) {
      for (const double w : advances) {
        const std::string where = "case " + std::to_string(&c - cases.data()) + " at " + std::to_string(e) + "," +
                                  std::to_string(f) + " advance " + std::to_string(w);
        const Matrix trm = rendering_matrix(prepared, e, f);
        const GlyphShape shape = glyph_shape(false, w, 0, 0, c.ascender, c.descender);
        const Rect corners = glyph_bounds(trm, shape);
        Rect box;
        // The shortcut returns false where it does not apply, and the box is then not compared
        // here. The placement check below runs either way.
        if (quick_bounds(prepared, w, trm.e, trm.f, box)) {
          ++quick;
          const double got[] = {box.x0, box.y0, box.x1, box.y1};
          const double want[] = {corners.x0, corners.y0, corners.x1, corners.y1};
          for (int k = 0; k < 4; ++k) EXPECT_EQ(bits(got[k]), bits(want[k])) << where << " box " << k;
        }
        list.clear();
        list.add_font("F1", nullptr);
        list.push_short(e, f, w, 'A', list.add_run(run), 0, 'A', 1);
        const GlyphPlacement p = list.placement(list[0]);
        const Matrix ft = finite_matrix(trm);
        // The corner box comes from the raw matrix and only its results are made finite. Building
        // it from the finite matrix instead could give other values when an entry overflows. The
        // order is six matrix entries, the box on the page, the glyph's own box and the origin,
        // and must match the array below.
        const double want[] = {ft.a, ft.b, ft.c, ft.d, ft.e, ft.f,
                               finite_or_zero(corners.x0), finite_or_zero(corners.y0),
                               finite_or_zero(corners.x1), finite_or_zero(corners.y1),
                               finite_or_zero(shape.box[0]), finite_or_zero(shape.box[1]),
                               finite_or_zero(shape.box[2]), finite_or_zero(shape.box[3]), ft.e, ft.f};
        const double got[] = {p.trm.a, p.trm.b, p.trm.c, p.trm.d, p.trm.e, p.trm.f,
                              p.bbox.x0, p.bbox.y0, p.bbox.x1, p.bbox.y1,
                              p.glyph_box[0], p.glyph_box[1], p.glyph_box[2], p.glyph_box[3],
                              p.origin[0], p.origin[1]};
        for (int k = 0; k < 16; ++k) EXPECT_EQ(bits(got[k]), bits(want[k])) << where << " value " << k;
      }
    }
  }
  // The ordinary glyphs (finite runs, origins off zero) take the shortcut.
  EXPECT_GE(quick, 100u);
}

// A font with one-byte codes answers every code from its table as its
// mapper does: advance, text (ToUnicode first, radicals composed, U+0000
// no text) and whether the text is all white space.
TEST(Show, ByteCodeTableAgreesWithTheMapper) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
      "endcodespacerange 5 beginbfchar <41> <2F00> <42> <0020> <43> <0000> <44> <00660066> <45> <3000> "
      "endbfchar endcmap end end";
  PageDoc d = make_doc("", "<<>>", {{8, stream("", cmap)}});
  // Widths cover codes 60 to 63 and include a negative and a fractional value. Differences give
  // codes 70 to 72 names that have no ToUnicode entry, so their text has to come from the
  // encoding.
  const std::string font =
      "<</Type/Font/Subtype/Type1/BaseFont/Foo/FirstChar 60/Widths[250 500 -3 0.5]/ToUnicode 8 0 R"
      "/Encoding<</Differences[70/space/fi/uni00A0]>>>>";
  auto o = core::parse::parse_object_at(font, 0);
  ASSERT_TRUE(o && o->as_dict());
  const FontEntry e = make_font_entry(*d.store, *o->as_dict());
  ASSERT_TRUE(e.byte_codes);
  std::u32string unicode;
  for (std::uint32_t code = 0; code < 256; ++code) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(e.byte_codes->advance[code]),
              std::bit_cast<std::uint64_t>(e.mapper.width(code) / 1000.0))
        << code;
    std::string want;
    // A code without text is not white space, so the flag turns true only once text is found and
    // stays true only while each character is white.
    bool white = false;
    if (e.mapper.to_unicode(code, unicode)) {
      white = true;
      for (char32_t ch : unicode) {
        core::append_utf8(want, ch == 0x2F00 ? U'\u4E00' : ch);  // the one radical the map gives
        white = white && core::is_white_space(ch);
      }
    }
    EXPECT_EQ(e.byte_codes->text_of(code), want) << code;
    EXPECT_EQ(e.byte_codes->white[code], white) << code;
    // Short texts also come packed, the way a captured glyph keeps them.
    if (want.size() <= 4) {
      const std::uint32_t word = e.byte_codes->text_word[code];
      // The word is read as bytes in memory order and not as a number. It carries no length of its
      // own here, so the size comes from the expected text.
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&word), want.size()), want) << code;
    }
  }
  EXPECT_EQ(e.byte_codes->text_of('A'), "\xE4\xB8\x80");  // the radical U+2F00 as U+4E00
  EXPECT_EQ(e.byte_codes->text_of('C'), "C");  // U+0000 is no text: the encoding answers
  EXPECT_EQ(e.byte_codes->text_of('D'), "ff");
  EXPECT_TRUE(e.byte_codes->white['B']);
  // Code E maps to U+3000, the ideographic space, which counts as white space just as the plain
  // space of B does.
  EXPECT_TRUE(e.byte_codes->white['E']);
  EXPECT_FALSE(e.byte_codes->white['D']);
  // Composite fonts have no table.
  auto t0 = core::parse::parse_object_at("<</Subtype/Type0/Encoding/Identity-H/DescendantFonts[<<>>]>>", 0);
  ASSERT_TRUE(t0 && t0->as_dict());
  EXPECT_FALSE(make_font_entry(*d.store, *t0->as_dict()).byte_codes);
}

}  // namespace
}  // namespace pagewren::content::interp
