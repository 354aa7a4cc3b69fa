// Redaction of page content: text removed glyph by glyph, paths, inline
// images, shadings, forms, image XObjects, and the new content stream.
#include "edit/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filters.h"
#include "core/writer.h"
#include "edit/redact_filter.h"
#include "edit_test_support.h"

namespace pagewren::edit::redact {
namespace {

using namespace std::string_literals;

using core::Rect;
using testing::object_text;
using testing::one_page;
using testing::page_content;

// Page 3 with Helvetica as /F1 and Courier as /F2, its content in object 4;
// `resources` adds entries to the page's resource dictionary.
testpdf::PdfBuilder text_page(const std::string& content, const std::string& resources = "") {
  // Objects 3 to 6 are used here, so the tests add theirs from 7 up. No fill is drawn for these
  // pages, and their expected content shows what the filter itself writes.
  return one_page("/Resources << /Font << /F1 5 0 R /F2 6 0 R >> " + resources + " >> /Contents 4 0 R")
      .stream(4, "", content)
      .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
}

// The second member of each area stays empty, as these tests look at what is removed and not at
// how an area is painted.
std::vector<RedactArea> areas_of(const std::vector<Rect>& rects) {
  std::vector<RedactArea> out;
  for (const Rect& r : rects) out.push_back(RedactArea{r, {}});
  return out;
}

// Redacts page 3 and gives its new content.
std::string redacted(const core::StoreHandle& store, const std::vector<Rect>& rects) {
  // No closing content is passed, so the result has no q ... Q around it. The tests of the page's
  // content streams pass some and expect the pair.
  auto done = redact_page(store, {3, 0}, areas_of(rects));
  EXPECT_TRUE(done) << done.error().display();
  return page_content(*store);
}

// An area far from everything the cases draw.
const Rect kNowhere{500, 500, 501, 501};

struct Case {
  const char* name;
  std::string content;
  std::vector<Rect> areas;
  std::string expected;
};

// Each case gets a document of its own, since a redaction changes the store it runs on.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redacted(text_page(c.content).open(), c.areas), c.expected);
  }
}

// "one two three" in Helvetica 10 at (100, 700): "one " ends at 119.46,
// "two" covers 119.46 to 135.02; glyph boxes reach from 698 to 708.
// Courier 10 advances 6 per glyph.
TEST(RedactText, GlyphsUnderAreasGoAndTheRestStays) {
  // The -1556 in the expected output is the width of "two" in thousandths of the font size: 278 +
  // 722 + 556. It is negative because a TJ number is subtracted from the position, so a negative
  // one moves to the right and " three" stays where it was.
  const std::string one_two_three = "BT /F1 10 Tf 100 700 Td (one two three) Tj ET";
  // A removed glyph leaves its advance in the same unit. Courier "ab" gives -1200; a lone "b"
  // before a kerning of -200 gives -600 - 200 = -800, and a Helvetica "b" before 556 cancels to 0.
  // A space with 10 Tw moves 6 + 10 = 16 points, hence -1600. With 2 Tc and 50 Tz a glyph counts
  // (6 + 2) / 10 = 800; the scaling is left out because the viewer applies it to TJ numbers too.
  // The distance is dropped when a new line or ET follows, as nothing would then be placed by it.
  run_cases({
      {"outside every area", "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", {{0, 0, 50, 50}},
       "BT\n/F1 10 Tf\n100 700 Td\n[(Hello)] TJ\nET\n"},
      {"fully covered", one_two_three, {{90, 690, 200, 720}}, "BT\n/F1 10 Tf\n100 700 Td\nET\n"},
      {"middle word", one_two_three, {{120, 690, 134, 720}}, "BT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n"},
      {"font not in the resources: measured as Helvetica", "BT /F9 10 Tf 100 700 Td (one two three) Tj ET",
       {{120, 690, 134, 720}}, "BT\n/F9 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n"},
      {"no font at all: measured as Helvetica", "BT 10 TL 100 700 Td (one two three) Tj ET", {{80, 690, 300, 720}},
       "BT\n10 TL\n100 700 Td\nET\n"},
      {"covered text before more text keeps its distance", "BT /F2 10 Tf 100 700 Td (ab) Tj (cd) Tj ET",
       {{99, 690, 111, 720}}, "BT\n/F2 10 Tf\n100 700 Td\n[-1200] TJ\n[(cd)] TJ\nET\n"},
      {"the distance goes where the removed text was", "BT /F2 10 Tf 100 700 Td (ab) Tj /F2 20 Tf (cd) Tj ET",
       {{99, 690, 111, 720}}, "BT\n/F2 10 Tf\n100 700 Td\n[-1200] TJ\n/F2 20 Tf\n[(cd)] TJ\nET\n"},
      {"no distance before a new line", "BT /F2 10 Tf 100 700 Td (ab) Tj 0 -20 Td (cd) Tj ET",
       {{99, 690, 111, 720}}, "BT\n/F2 10 Tf\n100 700 Td\n0 -20 Td\n[(cd)] TJ\nET\n"},
      {"kerning after a removed glyph is merged", "BT /F2 10 Tf 100 700 Td [(ab) -200 (cd)] TJ ET",
       {{107, 690, 111, 720}}, "BT\n/F2 10 Tf\n100 700 Td\n[(a)-800 (cd)] TJ\nET\n"},
      {"a merged 0 is not written", "BT /F1 10 Tf 100 700 Td [(ab) 556 (id)] TJ ET", {{108, 690, 111, 720}},
       "BT\n/F1 10 Tf\n100 700 Td\n[(ai)] TJ\nET\n"},
      {"edges that only touch keep the glyph", "BT /F2 10 Tf 100 700 Td (ab) Tj ET",
       {{106, 690, 120, 720}, {0, 708, 300, 720}}, "BT\n/F2 10 Tf\n100 700 Td\n[(a)] TJ\nET\n"},
      {"a removed space counts its word spacing", "BT /F2 10 Tf 10 Tw 100 700 Td (a b) Tj ET",
       {{107, 690, 115, 720}}, "BT\n/F2 10 Tf\n10 Tw\n100 700 Td\n[(a)-1600 (b)] TJ\nET\n"},
      {"character spacing and scaling", "BT /F2 10 Tf 2 Tc 50 Tz 100 700 Td (abc) Tj ET", {{104.5, 690, 106.5, 720}},
       "BT\n/F2 10 Tf\n2 Tc\n50 Tz\n100 700 Td\n[(a)-800 (c)] TJ\nET\n"},
      {"apostrophe", "BT /F2 10 Tf 12 TL 100 700 Td (ab) ' ET", {{107, 680, 115, 695}},
       "BT\n/F2 10 Tf\n12 TL\n100 700 Td\nT*\n[(a)] TJ\nET\n"},
      {"quotation mark", "BT /F2 10 Tf 100 700 Td 2 1 (ab) \" ET", {{0, 0, 10, 10}},
       "BT\n/F2 10 Tf\n100 700 Td\n2 Tw\n1 Tc\nT*\n[(ab)] TJ\nET\n"},
      {"hexadecimal and escaped strings", "BT /F2 10 Tf 100 700 Td <4142> Tj (a\\(b\\)\\\\) Tj ET", {kNowhere},
       "BT\n/F2 10 Tf\n100 700 Td\n[(AB)] TJ\n[(a\\(b\\)\\\\)] TJ\nET\n"},
      {"Tj without a string, TJ items that are neither", "BT /F2 10 Tf 100 700 Td 5 Tj [(a) /N (b)] TJ ET",
       {kNowhere}, "BT\n/F2 10 Tf\n100 700 Td\n[(ab)] TJ\nET\n"},
      {"zero scaling: nothing to make good", "BT /F2 10 Tf 0 Tz 100 700 Td (ab) Tj (cd) Tj ET", {{95, 690, 105, 720}},
       "BT\n/F2 10 Tf\n0 Tz\n100 700 Td\nET\n"},
      {"rise and a rotated matrix", "BT /F2 10 Tf 0 1 -1 0 300 100 Tm 5 Ts (ab) Tj ET", {{280, 107, 295, 111}},
       "BT\n/F2 10 Tf\n0 1 -1 0 300 100 Tm\n5 Ts\n[(a)] TJ\nET\n"},
  });
}

TEST(RedactText, AGlyphGoesWhenTheAreaHoldsItsCentreOrHalfOfIt) {
  // Three lines of Helvetica 10, 11 apart: glyph boxes are one em high,
  // from 2 below the baseline to 8 above (698..708 for the middle line).
  // "two" covers 119.46..135.02: t 119.46..122.24, w ..129.46, o ..135.02.
  const std::string lines =
      "BT /F1 10 Tf 100 711 Td (one two three) Tj 0 -11 Td (one two three) Tj 0 -11 Td (one two three) Tj ET";
  // Shorthand for a line that stays whole and for the operators ahead of the first line, so the
  // cases show just where they differ.
  const std::string all = "[(one two three)] TJ\n";
  const std::string head = "BT\n/F1 10 Tf\n100 711 Td\n";
  // The first area spans y 694 to 712: it holds the middle boxes whole but takes 3 of 10 points
  // from the line above (709..719) and below (687..697), missing their centres. The third area
  // covers 3.26 of the 7.22 points of "w", about 45 percent, and stops short of its centre at
  // 125.85. The fourth case adds a second strip of 3 points: neither strip reaches half or the
  // centre, but together they cover 6.26 points, so coverage has to be summed over the areas. The
  // gap left is the 722 of "w".
  run_cases({
      {"an area over a line grazes the lines above and below, which stay", lines, {{119, 694, 136, 712}},
       head + all + "0 -11 Td\n[(one )-1556 ( three)] TJ\n0 -11 Td\n" + all + "ET\n"},
      {"the centres alone are enough", lines, {{120, 702, 121.5, 704}, {125.5, 702, 126.5, 704}, {132, 702, 132.5, 704}},
       head + all + "0 -11 Td\n[(one )-1556 ( three)] TJ\n0 -11 Td\n" + all + "ET\n"},
      {"less than half, beside the centre, is a graze", lines, {{122.24, 690, 125.5, 720}},
       head + all + "0 -11 Td\n" + all + "0 -11 Td\n" + all + "ET\n"},
      {"two areas that cover most of a glyph between them", lines, {{122.24, 697, 125.5, 709}, {126, 697, 129, 709}},
       head + all + "0 -11 Td\n[(one t)-722 (o three)] TJ\n0 -11 Td\n" + all + "ET\n"},
  });
}

TEST(RedactText, TwoByteCodesAndVerticalText) {
  // Identity-H codes of two bytes, all 1000 wide; vertical text moves down
  // by the font size per glyph (a TJ number of +1000 does the same).
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    // Both composite fonts share descendant 9 and differ in /Encoding alone, so the writing
    // direction is the one thing that changes between the two passes.
    auto b = one_page("/Resources << /Font << /F3 7 0 R /F4 8 0 R >> >> /Contents 4 0 R");
    b.stream(4, "", std::string("BT /F") + (vertical ? "4" : "3") + " 10 Tf 100 700 Td <000100020003> Tj ET")
        .add(7, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [9 0 R] >>")
        .add(8, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [9 0 R] >>")
        .add(9, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 >>");
    // Horizontal: glyph 2 covers 110..120. Vertical: glyph 2 covers
    // 679.2..689.2 (its origin 10 below the first's, boxes hang below).
    const Rect area = vertical ? Rect{90, 681, 110, 688} : Rect{111, 690, 119, 720};
    const std::string out = redacted(b.open(), {area});
    // The two bytes of a code must stay together: removing one byte would shift the codes after
    // it. The expected text holds zero bytes, which is why its parts are std::string literals; a
    // plain C string would end at the first of them.
    EXPECT_EQ(out, "BT\n/F"s + (vertical ? "4" : "3") + " 10 Tf\n100 700 Td\n[(\0\1)"s + (vertical ? "1000" : "-1000") +
                       " (\0\3)] TJ\nET\n"s);
  }
}

TEST(RedactContent, OperatorsAreWrittenCanonically) {
  // The area meets nothing, so the differences come from the writing alone. Numbers lose needless
  // zeros, dictionary keys are sorted, and the stray 5 before BI is dropped, while a Q without its
  // q is passed on as it stands. Names keep their # escapes. In the last literal the "A" is split
  // off because a C++ hex escape would otherwise read it as another digit of \x00.
  run_cases({
      {"reals", "1.0 0 0 1.0 72 720 cm 0.5 w 0.333333 g", {kNowhere}, "1 0 0 1 72 720 cm\n0.5 w\n0.333333 g\n"},
      {"names keep their bytes", "/Na#20me gs /A#2Fb cs", {kNowhere}, "/Na#20me gs\n/A#2Fb cs\n"},
      {"unbalanced restore", "Q q Q Q", {kNowhere}, "Q\nq\nQ\nQ\n"},
      {"marked content and arrays", "/P <</MCID 3 /Lang (en)>> BDC [1 2] 0 d EMC", {kNowhere},
       "/P <</Lang (en) /MCID 3 >> BDC\n[1 2] 0 d\nEMC\n"},
      {"inline image: operands dropped, keys sorted", "5 BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI", {kNowhere},
       "BI /BPC 8 /CS /G /H 1 /W 1 ID \x7f\nEI\n"},
      {"a hexadecimal operand becomes literal", "/Span <</ActualText <FEFF0041>>> BDC EMC", {kNowhere},
       "/Span <</ActualText (\xfe\xff\x00" "A) >> BDC\nEMC\n"s},
  });
}

TEST(RedactContent, PathsLoseTheSubpathsInAreas) {
  // In the clip below, the outer rectangle is the 612 by 792 page widened by 793 on each side, and
  // the inner one is this area. Under the even-odd rule of W* the area lies inside two outlines
  // and so falls outside the clip, while the rest of the page can still be painted.
  const Rect area{140, 140, 200, 200};
  // What crosses the area is drawn under a clip of the page (its media box,
  // widened) without the area.
  const std::string clip = "q\n-793 -793 m\n1405 -793 l\n1405 1585 l\n-793 1585 l\nh\n"
                           "140 140 m\n200 140 l\n200 200 l\n140 200 l\nh\nW* n\n";
  // A subpath inside the area goes; one that crosses it stays whole and is drawn under the clip.
  // Curves are judged by their control points. The CTM counts: 75 75 doubled is 150 150, inside
  // the area. A clipping path must stay complete, because a changed one would change what later
  // operators show; where it also paints, the two uses are split, first the fill without the
  // covered subpath, then the full path with W* n. The inline images span 120..220, 0..10 and
  // 145..195, so they are blanked, kept and dropped.
  run_cases({
      {"a signature goes, the frame crossing the area is clipped",
       "0 0 1 RG 150 150 m 160 170 170 150 180 160 c S 10 10 500 700 re S", {area},
       "0 0 1 RG\n" + clip + "10 10 500 700 re\nS\nQ\n"},
      {"one subpath of two", "150 150 m 190 190 l 10 10 m 20 20 l S", {area}, "10 10 m\n20 20 l\nS\n"},
      {"a curve whose hull crosses the area is clipped", "100 100 m 150 150 300 300 400 100 c S", {area},
       clip + "100 100 m\n150 150 300 300 400 100 c\nS\nQ\n"},
      {"a curve inside the area goes", "150 150 m 160 190 190 160 195 145 c S", {area}, "\n"},
      {"through the CTM", "2 0 0 2 0 0 cm 75 75 m 80 80 l h f", {area}, "2 0 0 2 0 0 cm\n"},
      {"clipping paths stay", "150 150 20 20 re W n", {area}, "150 150 20 20 re\nW\nn\n"},
      {"a clip that also paints", "150 150 10 10 re 300 300 10 10 re W* f", {area},
       "300 300 10 10 re\nf\n150 150 10 10 re\n300 300 10 10 re\nW* n\n"},
      {"n without a clip", "150 150 m 160 160 l n", {area}, "\n"},
      {"an inline image inside the area goes, one crossing it is blanked under it",
       "q 100 0 0 100 120 120 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q q 10 0 0 10 0 0 cm BI /W 1 /H 1 "
       "/BPC 8 /CS /G ID \x02 EI Q q 50 0 0 50 145 145 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x03 EI Q",
       {area},
       "q\n100 0 0 100 120 120 cm\nBI /BPC 8 /CS /G /F [/AHx /Fl] /H 1 /W 1 ID 789C63000000010001>\nEI\nQ\n"
       "q\n10 0 0 10 0 0 cm\nBI /BPC 8 /CS /G /H 1 /W 1 ID \x02\nEI\nQ\nq\n50 0 0 50 145 145 cm\nQ\n"},
      {"a shading that can reach the area is clipped; an unknown extent meets every area",
       "/Sh0 sh q 0 0 10 10 re W n /Sh0 sh Q", {area}, clip + "/Sh0 sh\nQ\nq\n0 0 10 10 re\nW\nn\n/Sh0 sh\nQ\n"},
  });
}

TEST(RedactContent, AShadingGoesOnlyWhereItCanPaint) {
  // The area is far from everything the shadings paint but the last cases'.
  const Rect area{500, 500, 506, 506};
  // The entries differ in what bounds them: the ends of an axis, circles, a /BBox, a default
  // domain or the ranges of /Decode. /AxE and /AxD are the two for which no useful bound is
  // expected.
  const std::string shadings =
      "/Shading << "
      "/Ax << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function 8 0 R >> "
      "/AxV << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 0 100] /Function 8 0 R >> "
      "/AxE << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Extend [true true] /Function 8 0 R >> "
      "/AxD << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 100] /Function 8 0 R >> "
      "/Ra << /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 50 0 50 50 20] /Function 8 0 R >> "
      "/Bb << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 100] /Extend [true true] /BBox [0 0 10 10] "
      "/Function 8 0 R >> "
      "/Fn << /ShadingType 1 /ColorSpace /DeviceGray /Function 8 0 R >> "
      "/Me << /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [0 255 0 255 0 1] >> >>";
  struct Shading {
    const char* name;
    std::string content;
    // True when the shading cannot reach the area and is written without a clip. The sh operator
    // itself is expected in both outcomes.
    bool kept;
  };
  // An axial band without /Extend is unlimited across its axis, so /Ax is ruled out by x alone,
  // 0..100 against 500; turned by the CTM, /AxV covers x from -100 to 0. The circles of /Ra reach
  // 30..70, and ten times that, 300..700, surrounds the area. /Fn has the default domain 0..1,
  // scaled to 0..100. A clip path counts by its bounding box: the larger triangle ends at x + y =
  // 600, short of the area, yet its box of 0..600 contains the area, so the shading is clipped.
  for (const Shading& c : std::vector<Shading>{
           {"an axial band between its ends", "/Ax sh", true},
           {"an axial band, upright and turned by the CTM", "0 1 -1 0 0 0 cm /AxV sh", true},
           {"an axial band that extends reaches everywhere", "/AxE sh", false},
           {"a slanted axial band is not bounded", "/AxD sh", false},
           {"a radial shading's circles", "/Ra sh", true},
           {"its /BBox", "/Bb sh", true},
           {"a function-based shading's domain through the CTM", "100 0 0 100 0 0 cm /Fn sh", true},
           {"a mesh's coordinate ranges", "/Me sh", true},
           {"the bounds of a clip path that is no rectangle", "q 0 0 m 100 0 l 0 100 l h W n /AxE sh Q", true},
           {"the same clip, but the area inside it", "q 0 0 m 600 0 l 0 600 l h W n /AxE sh Q", false},
           {"a radial shading round the area", "10 0 0 10 0 0 cm /Ra sh", false},
       }) {
    SCOPED_TRACE(c.name);
    // Object 8 is the function that the shadings refer to; the cases turn on geometry, so its
    // colours do not matter.
    auto store = text_page(c.content, shadings)
                     .add(8, "<< /FunctionType 2 /Domain [0 1] /N 1 >>")
                     .open();
    // A shading that can reach the area is kept under a clip without it.
    const std::string out = redacted(store, {area});
    EXPECT_NE(out.find(" sh\n"), std::string::npos) << out;
    // The added clip ends in W* n on one line. The clips of the cases themselves are written as W
    // and n on separate lines, so they cannot be mistaken for it.
    EXPECT_EQ(out.find("W* n\n") == std::string::npos, c.kept) << out;
  }
}

// Guards the handling of a very long TJ array, whose numbers have to be added up exactly enough to
// place the glyph at its end.
TEST(RedactContent, AMillionKerningNumbers) {
  std::string numbers;
  // At size 10 each -1 moves 0.01 points to the right, so a million of them move 10,000. With the
  // 6 points of "a", the "b" covers 10006 to 10012.
  for (int i = 0; i < 1000000; ++i) numbers += "-1 ";
  auto store = text_page("BT /F2 10 Tf 0 700 Td [(a) " + numbers + "(b)] TJ ET").open();
  // "b" stands 10,000 points to the right of "a", under the area.
  const std::string out = redacted(store, {{9990, 690, 10020, 720}});
  // Just the two ends and the missing "b" are checked; a failed comparison of the whole string
  // would print megabytes.
  EXPECT_TRUE(out.starts_with("BT\n/F2 10 Tf\n0 700 Td\n[(a)-1 -1 ")) << out.substr(0, 40);
  // The numbers before the removed glyph stay as they were, and no distance is added for "b"
  // because ET follows.
  EXPECT_TRUE(out.ends_with("-1 -1] TJ\nET\n"));
  EXPECT_EQ(out.find("(b)"), std::string::npos);
}

// /ActualText repeats the shown text in the clear, so leaving it would give away the removed word.
// It goes once something inside its marked content is removed, while /MCID stays because the
// structure tree may refer to it. In the second case the sequence is closed before the covered
// text begins, so its /ActualText is kept.
TEST(RedactContent, ReplacementTextGoesWithWhatItDescribes) {
  run_cases({{"inside", "/Span <</ActualText (two) /MCID 1>> BDC BT /F1 10 Tf 100 700 Td (one two three) Tj ET EMC",
              {{120, 690, 134, 720}},
              "/Span <</MCID 1 >> BDC\nBT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\nEMC\n"},
             {"elsewhere", "/Span <</ActualText (x)>> BDC EMC BT /F1 10 Tf 100 700 Td (one) Tj ET",
              {{90, 690, 200, 720}}, "/Span <</ActualText (x) >> BDC\nEMC\nBT\n/F1 10 Tf\n100 700 Td\nET\n"}});
}

// ---- forms ----

// The number that the /XObject resources of object `holder` give `name`; 0
// without one.
std::uint32_t xobject_number(core::DocumentStore& store, std::uint32_t holder, const std::string& name) {
  // The holder may be a page or a form, which is why its dictionary is taken from either a
  // dictionary or a stream. Inherited resources are not searched.
  auto o = store.resolve(holder, 0);
  if (!o || !*o || !(*o)->dict_or_stream_dict()) return 0;
  auto res = store.dict_get(*(*o)->dict_or_stream_dict(), "Resources");
  if (!res || !*res || !(*res)->dict_or_stream_dict()) return 0;
  auto x = store.dict_get(*(*res)->dict_or_stream_dict(), "XObject");
  if (!x || !*x || !(*x)->dict_or_stream_dict()) return 0;
  // The entry is read without following it, because the reference itself is wanted; a value that
  // is not a reference gives 0.
  const core::PdfObject* v = (*x)->dict_or_stream_dict()->get(name);
  return v != nullptr && v->as_ref() ? v->as_ref()->num : 0;
}

TEST(RedactForms, FormsAreFilteredOnceAndStoredInPlace) {
  // Drawn once: rewritten under its own number, unencoded.
  auto store = text_page("q 1 0 0 1 100 700 cm /Fm0 Do Q", "/XObject << /Fm0 7 0 R >>")
                   .stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Filter /ASCIIHexDecode",
                           "4254202f46312031302054662030203020546420286f6e652074776f2074687265652920546a204554>")
                   .open();
  // The area is in page coordinates while the form draws at its own origin. The cm of 100 700 has
  // to be applied before the glyphs are measured, and then the area takes the middle word.
  EXPECT_EQ(redacted(store, {{120, 690, 134, 720}}), "q\n1 0 0 1 100 700 cm\n/Fm0 Do\nQ\n");
  EXPECT_EQ(testing::stream_text(*store, 7), "BT\n/F1 10 Tf\n0 0 Td\n[(one )-1556 ( three)] TJ\nET\n");
  // The stored bytes are plain content now, so the old filter has to go: a reader would otherwise
  // try to decode them as hexadecimal. /Length must match the new bytes too, 49 here.
  EXPECT_EQ(testing::key_text(*store, 7, "Filter"), "<absent>");
  EXPECT_EQ(testing::key_text(*store, 7, "Length"), "49");
}

TEST(RedactForms, AnotherPlacementOrPageKeepsWhatItShows) {
  const std::string form_text = "BT /F1 10 Tf 0 0 Td (one two three) Tj ET";
  // The same form at baselines 700 and 500; an area around one of them leaves the other draw
  // untouched.
  const std::string two_draws = "q 1 0 0 1 100 700 cm /Fm0 Do Q q 1 0 0 1 100 500 cm /Fm0 Do Q";
  {
    SCOPED_TRACE("drawn twice, once under an area: that draw gets a copy");
    auto store = text_page(two_draws, "/XObject << /Fm0 7 0 R >>")
                     .stream(7, "/Subtype /Form /BBox [0 0 200 20]", form_text)
                     .open();
    // The draw that lost text gets a new name and the other keeps /Fm0. Rewriting form 7 in place
    // would have removed the word from the lower draw as well.
    EXPECT_EQ(redacted(store, {{120, 690, 134, 720}}),
              "q\n1 0 0 1 100 700 cm\n/Fm0_r0 Do\nQ\nq\n1 0 0 1 100 500 cm\n/Fm0 Do\nQ\n");
    EXPECT_EQ(testing::stream_text(*store, 7), form_text);
    const std::uint32_t copy = xobject_number(*store, 3, "Fm0_r0");
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(testing::stream_text(*store, copy), "BT\n/F1 10 Tf\n0 0 Td\n[(one )-1556 ( three)] TJ\nET\n");
    // The old name must still lead to form 7, since the second draw uses it.
    EXPECT_EQ(xobject_number(*store, 3, "Fm0"), 7u);
  }
  {
    SCOPED_TRACE("each draw loses what its own area covers: one version in place, the other a copy");
    auto store = text_page(two_draws, "/XObject << /Fm0 7 0 R >>")
                     .stream(7, "/Subtype /Form /BBox [0 0 200 20]", form_text)
                     .open();
    // The upper area takes "one" and the lower one "three", so no draw shows the original form any
    // more. One version therefore has to overwrite form 7; with two copies the full text would
    // remain in the document.
    EXPECT_EQ(redacted(store, {{99, 690, 116, 720}, {139, 490, 170, 520}}),
              "q\n1 0 0 1 100 700 cm\n/Fm0_r1 Do\nQ\nq\n1 0 0 1 100 500 cm\n/Fm0 Do\nQ\n");
    EXPECT_EQ(testing::stream_text(*store, 7), "BT\n/F1 10 Tf\n0 0 Td\n[(one two )] TJ\nET\n");
    // The leading -1668 is the width of "one", three glyphs of 556, and keeps " two three" in its
    // place.
    EXPECT_EQ(testing::stream_text(*store, xobject_number(*store, 3, "Fm0_r1")),
              "BT\n/F1 10 Tf\n0 0 Td\n[-1668 ( two three)] TJ\nET\n");
  }
  {
    SCOPED_TRACE("a header form of two pages, through shared resources, nested in another form");
    auto store = testpdf::PdfBuilder()
                     .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                     .add(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>")
                     .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 9 0 R /Contents 4 0 R >>")
                     .add(8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 9 0 R /Contents 10 0 R >>")
                     .add(9, "<< /Font << /F1 5 0 R >> /XObject << /Hd 7 0 R >> >>")
                     .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                     .stream(4, "", "/Hd Do")
                     .stream(10, "", "/Hd Do")
                     .stream(7, "/Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /In 11 0 R >> >>",
                             "/In Do")
                     .stream(11, "/Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>",
                             "BT /F1 10 Tf 100 700 Td (one two three) Tj ET")
                     .trailer("/Root 1 0 R")
                     .open();
    // Page 8 reaches the same forms through the shared dictionary 9, so page 3 must not change
    // them and draws under a new name instead.
    EXPECT_EQ(redacted(store, {{120, 690, 134, 720}}), "/Hd_r1 Do\n");
    // Page 8 and what it draws are as they were.
    EXPECT_EQ(testing::stream_text(*store, 7), "/In Do");
    EXPECT_EQ(testing::stream_text(*store, 11), "BT /F1 10 Tf 100 700 Td (one two three) Tj ET");
    // The shared dictionary is left as it was; the new name goes into resources that belong to
    // page 3.
    EXPECT_EQ(object_text(*store, 9), "<</Font <</F1 5 0 R>>/XObject <</Hd 7 0 R>>>>");
    EXPECT_EQ(testing::stream_text(*store, 10), "/Hd Do");
    // Page 3 draws copies of both forms under names of its own.
    const std::uint32_t outer = xobject_number(*store, 3, "Hd_r1");
    ASSERT_NE(outer, 0u);
    // A change in the inner form forces a copy of the outer one too, because the outer content and
    // resources have to name the new inner form.
    EXPECT_EQ(testing::stream_text(*store, outer), "/In_r0 Do\n");
    const std::uint32_t inner = xobject_number(*store, outer, "In_r0");
    ASSERT_NE(inner, 0u);
    EXPECT_EQ(testing::stream_text(*store, inner), "BT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n");
    // Copying the shared resources keeps their old entries, so /Hd is still there next to the new
    // name.
    EXPECT_EQ(xobject_number(*store, 3, "Hd"), 7u);
  }
  // A page tree node that counts one page has resources that no other page can inherit, so the
  // form may be rewritten in place. With a count of 2 another page may draw it. /Kids lists one
  // page in both rounds, so the difference comes from /Count.
  for (const char* count : {"1", "2"}) {
    SCOPED_TRACE(std::string("resources inherited from a node counting ") + count + " pages");
    auto store = testpdf::PdfBuilder()
                     .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                     .add(2, std::string("<< /Type /Pages /Kids [3 0 R] /Count ") + count +
                                 " /Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 7 0 R >> >> >>")
                     .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
                     .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                     .stream(4, "", "/Fm0 Do")
                     .stream(7, "/Subtype /Form /BBox [0 0 612 792]", "BT /F1 10 Tf 100 700 Td (one two three) Tj ET")
                     .trailer("/Root 1 0 R")
                     .open();
    const bool alone = std::string(count) == "1";
    EXPECT_EQ(redacted(store, {{120, 690, 134, 720}}), alone ? "/Fm0 Do\n" : "/Fm0_r0 Do\n");
    const std::string redacted_form = "BT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n";
    // When the form is taken as shared, both sides are checked: form 7 keeps its text and the
    // copy, reached through the page's own resources, has lost it.
    if (alone) {
      EXPECT_EQ(testing::stream_text(*store, 7), redacted_form);
    } else {
      EXPECT_EQ(testing::stream_text(*store, 7), "BT /F1 10 Tf 100 700 Td (one two three) Tj ET");
      EXPECT_EQ(testing::stream_text(*store, xobject_number(*store, 3, "Fm0_r0")), redacted_form);
    }
  }
}

TEST(RedactForms, HostileForms) {
  {
    SCOPED_TRACE("a form that draws itself");
    // The form draws two squares and then itself. The first square, 160..170, lies in the area and
    // the second, 10..15, does not.
    auto store = text_page("/Fm0 Do", "/XObject << /Fm0 7 0 R >>")
                     .stream(7, "/Subtype /Form /BBox [0 0 300 300] /Resources << /XObject << /Fm0 7 0 R >> >>",
                             "160 160 10 10 re f 10 10 5 5 re f /Fm0 Do")
                     .open();
    EXPECT_EQ(redacted(store, {{150, 150, 200, 200}}), "/Fm0 Do\n");
    // The inner Do is dropped: the interpreter does not enter a form that is already being run,
    // and the draw cannot be left in place unchecked under the area.
    EXPECT_EQ(testing::stream_text(*store, 7), "10 10 5 5 re\nf\n");
  }
  {
    SCOPED_TRACE("20 nested forms");
    auto b = text_page("/Fm0 Do", "/XObject << /Fm0 10 0 R >>");
    // Each form shows the same text at the same place and then draws the next one, so text lies
    // under the area at every level. Form 30 ends the chain.
    for (std::uint32_t n = 10; n < 30; ++n) {
      b.stream(n, "/Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Fm0 " + std::to_string(n + 1) +
                      " 0 R >> /Font << /F1 5 0 R >> >>",
               "BT /F1 10 Tf 100 700 Td (secret) Tj ET /Fm0 Do");
    }
    b.stream(30, "/Subtype /Form /BBox [0 0 612 792]", "");
    auto store = b.open();
    // Forms 10 to 25 run at depths 1 to 16; form 26, which nesting keeps
    // the interpreter out of, would keep its text under the area: the
    // redaction stops and changes nothing.
    auto done = redact_page(store, {3, 0}, areas_of({{90, 690, 200, 720}}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(),
              "redaction failed (fail-closed): form 26 0 R under rect is nested too deep to be redacted");
    // The shallower forms could have been redacted, but the refusal has to come before anything is
    // stored, so all twenty are compared with their first content.
    for (std::uint32_t n = 10; n < 30; ++n) {
      EXPECT_EQ(testing::stream_text(*store, n), "BT /F1 10 Tf 100 700 Td (secret) Tj ET /Fm0 Do") << n;
    }
  }
  {
    SCOPED_TRACE("an undecodable form over an area loses its Do, elsewhere keeps it");
    // The first draw covers 0..100 and meets the area, and the second is moved to 400. What an
    // undecodable form shows is unknown, so its draw under an area is dropped whole; an
    // undecodable image that is partly covered stops the run instead.
    auto store = text_page("/Fm0 Do 1 0 0 1 400 400 cm /Fm0 Do", "/XObject << /Fm0 7 0 R >>")
                     .stream(7, "/Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode", "not deflate")
                     .open();
    EXPECT_EQ(redacted(store, {{10, 10, 20, 20}}), "1 0 0 1 400 400 cm\n/Fm0 Do\n");
  }
}

// ---- images ----

std::string rgb_samples(int w, int h, char value) { return std::string(static_cast<std::size_t>(w * h * 3), value); }

// A 100 x 100 RGB image, Flate-encoded, object 7, drawn as /Im0.
testpdf::PdfBuilder image_page(const std::string& content, const std::string& image_entries = "",
                               std::string data = core::filters::deflate_encode(rgb_samples(100, 100, '\x80'))) {
  // The /Filter is fixed, so `data` must be Flate-encoded; `image_entries` adds keys such as
  // /DecodeParms or /SMask.
  return text_page(content, "/XObject << /Im0 7 0 R >>")
      .stream(7,
              "/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
              "/Filter /FlateDecode " +
                  image_entries,
              data);
}

// The matrix maps the unit square to 0..100 both ways, so for a 100 by 100 image one sample is one
// point. Row 0 lies at the top: a strip from y = 50 to 100 covers rows 0 to 49.
constexpr const char* kDrawImage = "q 100 0 0 100 0 0 cm /Im0 Do Q";

std::string decoded(core::DocumentStore& store, std::uint32_t n) { return testing::stream_text(store, n); }

TEST(RedactImages, PartlyCoveredImagesLoseTheirPixelsUnderTheArea) {
  // An area that only touches the image leaves it alone.
  auto store = image_page(kDrawImage).open();
  // Shared edges are not an overlap. The image is also missing from the change set, so it was not
  // decoded and stored back unchanged either.
  EXPECT_EQ(redacted(store, {{100, 0, 200, 100}, {0, 100, 100, 200}}), "q\n100 0 0 100 0 0 cm\n/Im0 Do\nQ\n");
  EXPECT_EQ(testing::key_text(*store, 7, "Filter"), "/FlateDecode");
  EXPECT_EQ(store->change_set_lookup(7), std::nullopt);

  store = image_page(kDrawImage).open();
  EXPECT_EQ(redacted(store, {{0, 50, 100, 100}, {500, 500, 600, 600}}), "q\n100 0 0 100 0 0 cm\n/Im0 Do\nQ\n");
  const std::string samples = decoded(*store, 7);
  ASSERT_EQ(samples.size(), 30000u);
  // The upper half is rows 0 to 49, and 50 rows of 300 bytes make 15,000 zero bytes at the start.
  EXPECT_EQ(samples.substr(0, 15000), std::string(15000, '\0'));
  EXPECT_EQ(samples.substr(15000), std::string(15000, '\x80'));
  EXPECT_EQ(testing::key_text(*store, 7, "Filter"), "/FlateDecode");
  EXPECT_EQ(testing::key_text(*store, 7, "DecodeParms"), "<absent>");

  // Columns too, clipped at the image's edge; a predictor's parameters go.
  const std::string predicted = [] {
    std::string rows;
    // A PNG predictor expects a filter type byte ahead of each row; 0 means that the row is stored
    // as it is.
    for (int r = 0; r < 100; ++r) rows += std::string(1, '\0') + rgb_samples(100, 1, '\x80');
    return core::filters::deflate_encode(rows);
  }();
  store = image_page(kDrawImage, "/DecodeParms << /Predictor 12 /Colors 3 /Columns 100 >>", predicted).open();
  // The area starts left of the image and is cut off at its edge. What is left, x 0..10 and y
  // 0..10, is columns 0 to 9 of rows 90 to 99.
  redacted(store, {{-50, 0, 10, 10}});
  const std::string cols = decoded(*store, 7);
  ASSERT_EQ(cols.size(), 30000u);
  // Row 90 begins at 90 * 300, and ten RGB samples take 30 bytes. The next two checks look just
  // past the blanked part, at column 10 and at row 89.
  EXPECT_EQ(cols.substr(90 * 300, 30), std::string(30, '\0'));
  EXPECT_EQ(cols.substr(90 * 300 + 30, 3), "\x80\x80\x80");
  EXPECT_EQ(cols.substr(89 * 300, 3), "\x80\x80\x80");
  // The samples are stored back without the row bytes of the predictor. Parameters left behind
  // would make a reader undo a prediction that is no longer there.
  EXPECT_EQ(testing::key_text(*store, 7, "DecodeParms"), "<absent>");
}

TEST(RedactImages, ACoveredImageIsCutOutAndDeleted) {
  auto store = image_page(kDrawImage).open();
  // The Do goes, but the q, cm and Q around it stay, since operators that paint nothing are left
  // alone.
  EXPECT_EQ(redacted(store, {{0, 0, 100, 100}}), "q\n100 0 0 100 0 0 cm\nQ\n");
  EXPECT_EQ(object_text(*store, 7), "null");
  // The name has to leave the resources together with the object, or it would point to a deleted
  // one. The emptied /XObject dictionary remains.
  EXPECT_EQ(testing::key_text(*store, 3, "Resources"), "<</Font <</F1 5 0 R/F2 6 0 R>>/XObject <<>>>>");

  // Drawn twice: the uncovered copy stays, and so does the image.
  store = image_page(std::string(kDrawImage) + " q 100 0 0 100 300 300 cm /Im0 Do Q").open();
  // The first draw is dropped as before, but the second still needs object 7, so neither the image
  // nor its name may be deleted.
  EXPECT_EQ(redacted(store, {{0, 0, 100, 100}}), "q\n100 0 0 100 0 0 cm\nQ\nq\n100 0 0 100 300 300 cm\n/Im0 Do\nQ\n");
  EXPECT_EQ(decoded(*store, 7), rgb_samples(100, 100, '\x80'));

  // A resource dictionary another page shares, and a content stream that
  // page lists too: the image stays as it is for that page.
  auto b = testpdf::PdfBuilder()
               .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
               .add(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>")
               .add(3, "<< /Type /Page /Parent 2 0 R /Resources 9 0 R /Contents 4 0 R >>")
               .add(8, "<< /Type /Page /Parent 2 0 R /Resources 9 0 R /Contents 4 0 R >>")
               .add(9, "<< /XObject << /Im0 7 0 R >> >>")
               .stream(4, "", kDrawImage)
               .stream(7, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x05\x06")
               .trailer("/Root 1 0 R");
  store = b.open();
  // Page 3 gets content of its own without the Do, although it shared stream 4 and dictionary 9
  // with page 8.
  EXPECT_EQ(redacted(store, {{0, 0, 100, 100}}), "q\n100 0 0 100 0 0 cm\nQ\n");
  EXPECT_EQ(decoded(*store, 7), "\x05\x06");
  // The content stream page 8 lists stays.
  EXPECT_EQ(testing::stream_text(*store, 4), kDrawImage);
}

TEST(RedactImages, AnImageShownElsewhereIsBlankedInACopy) {
  {
    SCOPED_TRACE("drawn twice on the page, once under an area");
    // The second draw stands at 300, out of reach of the area, and has to show the full image.
    auto store = image_page(std::string(kDrawImage) + " q 100 0 0 100 300 300 cm /Im0 Do Q").open();
    EXPECT_EQ(redacted(store, {{0, 50, 100, 100}}),
              "q\n100 0 0 100 0 0 cm\n/Im0_r0 Do\nQ\nq\n100 0 0 100 300 300 cm\n/Im0 Do\nQ\n");
    EXPECT_EQ(decoded(*store, 7), rgb_samples(100, 100, '\x80'));
    const std::string copy = decoded(*store, xobject_number(*store, 3, "Im0_r0"));
    ASSERT_EQ(copy.size(), 30000u);
    // The same half is blanked as in the in-place case; what differs is that the result is stored
    // under a new number and the original keeps its samples.
    EXPECT_EQ(copy.substr(0, 15000), std::string(15000, '\0'));
    EXPECT_EQ(copy.substr(15000), std::string(15000, '\x80'));
  }
  {
    SCOPED_TRACE("drawn by two pages through their own resources, with a soft mask");
    auto store = testpdf::PdfBuilder()
                     .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                     .add(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>")
                     .add(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 7 0 R >> >> /Contents 4 0 R >>")
                     .add(8, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 7 0 R >> >> /Contents 5 0 R >>")
                     .stream(4, "", kDrawImage)
                     .stream(5, "", kDrawImage)
                     .stream(7, "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                                "/SMask 9 0 R", "\x01\x02\x03\x04")
                     .stream(9, "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8", "\x05\x06\x07\x08")
                     .trailer("/Root 1 0 R")
                     .open();
    // Here the image is drawn once on the page, yet page 8 has its own resources that lead to
    // object 7, so a copy is needed again. Each of the 2 by 2 samples is 50 points wide, and the
    // area covers the upper left one, the first byte.
    EXPECT_EQ(redacted(store, {{0, 50, 50, 100}}), "q\n100 0 0 100 0 0 cm\n/Im0_r1 Do\nQ\n");
    EXPECT_EQ(decoded(*store, 7), "\x01\x02\x03\x04");
    EXPECT_EQ(decoded(*store, 9), "\x05\x06\x07\x08");
    const std::uint32_t copy = xobject_number(*store, 3, "Im0_r1");
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(decoded(*store, copy), "\0\x02\x03\x04"s);
    auto dict = store->resolve(copy, 0);
    ASSERT_TRUE(dict && *dict);
    const core::PdfObject* mask = (*dict)->dict_or_stream_dict()->get("SMask");
    ASSERT_TRUE(mask != nullptr && mask->as_ref());
    // The mask can show the outline of what was covered, so it is blanked as well. It must be a
    // copy too, because the untouched image of page 8 still uses object 9.
    EXPECT_EQ(decoded(*store, mask->as_ref()->num), "\0\x06\x07\x08"s);
    EXPECT_EQ(xobject_number(*store, 8, "Im0"), 7u);
  }
}

TEST(RedactImages, SoftMasksAndImagesInFormsAreBlankedToo) {
  // The image is drawn by a form; its soft mask is 2 x 2.
  auto b = image_page("/Fm0 Do", "/SMask 8 0 R")
               .stream(8, "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8", "\x01\x02\x03\x04")
               .stream(9, "/Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im0 7 0 R >> >>", kDrawImage);
  // Defines the page again so that its resources name the form alone; the image is then reached
  // just through form 9.
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 9 0 R >> >> "
           "/Contents 4 0 R >>");
  auto store = b.open();
  redacted(store, {{0, 50, 50, 100}});
  // The mask has its own grid: the area that covers 50 by 50 samples of the image covers one
  // sample of this 2 by 2 mask.
  EXPECT_EQ(decoded(*store, 8), "\0\x02\x03\x04"s);
  const std::string samples = decoded(*store, 7);
  // Half a row is 50 samples of 3 bytes, so 150 bytes are zero and sample 50, which comes next, is
  // intact. Image and mask are drawn once here and are changed in place.
  EXPECT_EQ(samples.substr(0, 150), std::string(150, '\0'));
  EXPECT_EQ(samples.substr(150, 3), "\x80\x80\x80");
}

TEST(RedactImages, ImagesThatCannotBeDecodedStopTheRunAndChangeNothing) {
  const std::string gray = "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 ";
  struct Refusal {
    const char* name;
    std::string image;  // object 7
    std::string content;
    std::string message;
  };
  // Also used after the loop, where the same undecodable image is covered whole.
  const std::string jpeg = testpdf::stream(gray + "/ColorSpace /DeviceRGB /Filter /DCTDecode", "not a jpeg");
  // Each image fails at a different step. /Width must be a direct number: 9 0 R leads to 2 and is
  // still refused. The short one has 3 bytes where 2 * 2 samples need 4. The singular matrix has
  // the determinant 50 * 50 - 50 * 50 = 0, so an area on the page cannot be mapped back to
  // samples.
  const std::vector<Refusal> refusals = {
      {"a JPEG that does not decode", jpeg, kDrawImage,
       "image 7 0 R under rect cannot be decoded (decode error in DCTDecode: invalid JPEG header)"},
      {"width by reference", testpdf::stream("/Subtype /Image /Width 9 0 R /Height 2 /ColorSpace /DeviceGray", "abcd"),
       kDrawImage, "image under rect has no /Width"},
      {"no height", testpdf::stream("/Subtype /Image /Width 2 /ColorSpace /DeviceGray", "abcd"), kDrawImage,
       "image under rect has no /Height"},
      {"short", testpdf::stream(gray + "/ColorSpace /DeviceGray", "abc"), kDrawImage,
       "image 7 0 R under rect cannot be decoded (decode error in Image: truncated sample data)"},
      {"undecodable", testpdf::stream(gray + "/ColorSpace /DeviceGray /Filter /FlateDecode", "abc"), kDrawImage,
       "image 7 0 R under rect cannot be decoded (decode error in FlateDecode: corrupt deflate stream)"},
      {"singular", testpdf::stream(gray + "/ColorSpace /DeviceGray", "abcd"), "q 50 50 50 50 0 0 cm /Im0 Do Q",
       "image 7 0 R is placed by a singular matrix and cannot be blanked"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // The words lie under the area and come before the image, so they have already been dealt with
    // when the image is refused. They must still be in the document afterwards, as the comparison
    // of the two writes checks.
    auto store = text_page("BT /F1 10 Tf 10 20 Td (words) Tj ET " + r.content, "/XObject << /Im0 7 0 R >>")
                     .add(7, r.image)
                     .add(8, testpdf::stream("/Subtype /Image /Width 2 /Height 2 /ImageMask true", "ab"))
                     .add(9, "2")
                     .open();
    const auto before = core::writer::write_full(*store, {});
    ASSERT_TRUE(before);
    // The area covers a quarter of the image in the usual placement, so dropping the whole draw is
    // not a way out.
    auto done = redact_page(store, {3, 0}, areas_of({{0, 0, 50, 50}}));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), "redaction failed (fail-closed): " + r.message);
    const auto after = core::writer::write_full(*store, {});
    ASSERT_TRUE(after);
    EXPECT_EQ(*before, *after);
  }
  // Covered whole, an image that cannot be blanked simply goes.
  auto store = text_page(kDrawImage, "/XObject << /Im0 7 0 R >>").add(7, jpeg).open();
  // Nothing of the image remains to be shown, so no decoding is needed and the case that was
  // refused above succeeds.
  EXPECT_EQ(redacted(store, {{0, 0, 100, 100}}), "q\n100 0 0 100 0 0 cm\nQ\n");
  EXPECT_EQ(object_text(*store, 7), "null");
}

TEST(RedactImages, AnyImageTheDecodersReadIsBlanked) {
  // A 2 x 2 image; the area covers its lower left sample (row 1, column 0).
  struct Blankable {
    const char* name;
    std::string entries;  // of object 7 besides /Subtype, /Width and /Height
    std::string data;
    // The samples as decoded again after the run, not the encoded bytes.
    std::string expected;  // the samples stored back
    std::string color_space;
  };
  // The covered sample is set to zero bytes whatever the colour space, and its size follows from
  // the format: byte 2 for one 8-bit component, bytes 8 to 11 for CMYK, bytes 4 and 5 for 16 bits.
  // At 1 bit a row is padded to a full byte, so C0 holds the two samples 1 1, and clearing the
  // first in the second row gives 40.
  const std::vector<Blankable> cases = {
      {"ASCIIHex", "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /ASCIIHexDecode", "01020304>",
       "\x01\x02\0\x04"s, "/DeviceGray"},
      {"ASCII85", "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /ASCII85Decode", "!<N?+~>",
       "\x01\x02\0\x04"s, "/DeviceGray"},
      {"CMYK", "/BitsPerComponent 8 /ColorSpace /DeviceCMYK", std::string(16, 'x'),
       std::string(8, 'x') + std::string(4, '\0') + std::string(4, 'x'), "/DeviceCMYK"},
      {"Indexed", "/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", "abcd", "ab\0d"s,
       "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"},
      {"1 bit", "/BitsPerComponent 1 /ColorSpace /DeviceGray", "\xC0\xC0", "\xC0\x40", "/DeviceGray"},
      {"image mask", "/ImageMask true", "\xC0\xC0", "\xC0\x40", "<absent>"},
      {"16 bits", "/BitsPerComponent 16 /ColorSpace /DeviceGray", "\x01\x01\x02\x02\x03\x03\x04\x04",
       "\x01\x01\x02\x02\0\0\x04\x04"s, "/DeviceGray"},
  };
  for (const Blankable& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = text_page(kDrawImage, "/XObject << /Im0 7 0 R >>")
                     .stream(7, "/Subtype /Image /Width 2 /Height 2 " + c.entries, c.data)
                     .open();
    ASSERT_EQ(redacted(store, {{0, 0, 50, 50}}), "q\n100 0 0 100 0 0 cm\n/Im0 Do\nQ\n");
    EXPECT_EQ(decoded(*store, 7), c.expected);
    // The result is Flate-encoded whatever the filter was before, so the ASCII filters must not be
    // left in the dictionary.
    EXPECT_EQ(testing::key_text(*store, 7, "Filter"), "/FlateDecode");
    // The stored bytes are still in the image's own colour space, so an /Indexed palette has to be
    // kept with them; a mask without /ColorSpace must not gain one.
    EXPECT_EQ(testing::squeeze(testing::key_text(*store, 7, "ColorSpace")), testing::squeeze(c.color_space));
    EXPECT_EQ(testing::key_text(*store, 7, "Width"), "2");
  }
  {
    SCOPED_TRACE("a stencil /Mask is blanked alike");
    auto store = text_page(kDrawImage, "/XObject << /Im0 7 0 R >>")
                     .stream(7, "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                                "/Mask 8 0 R", "abcd")
                     .stream(8, "/Subtype /Image /Width 2 /Height 2 /ImageMask true", "\xC0\xC0")
                     .open();
    redacted(store, {{0, 0, 50, 50}});
    EXPECT_EQ(decoded(*store, 7), "ab\0d"s);
    // The mask has 1 bit per sample while the image has 8, so the covered place is worked out for
    // each in its own layout.
    EXPECT_EQ(decoded(*store, 8), "\xC0\x40");
  }
}

// ---- the page's content streams ----

TEST(RedactPage, ContentStreamsAreReplaced) {
  {
    SCOPED_TRACE("two streams become one; both go");
    auto store = one_page("/Contents [4 0 R 5 0 R]").stream(4, "", "0 g").stream(5, "", "1 w").open();
    // The first unused object number, which the new content stream is expected to get.
    const std::uint32_t next = store->xref_length();
    auto done = redact_page(store, {3, 0}, areas_of({{0, 0, 10, 10}}), "q\n0 0 0 rg\n0 0 10 10 re\nf\nQ\n");
    ASSERT_TRUE(done);
    EXPECT_EQ(testing::content_numbers(*store), std::vector<std::uint32_t>{next});
    // The pieces are joined in /Contents order with the separator between them kept, then wrapped
    // so that the fill does not inherit their colour or line width.
    EXPECT_EQ(page_content(*store), "q\n0 g\n1 w\nQ\nq\n0 0 0 rg\n0 0 10 10 re\nf\nQ\n");
    EXPECT_EQ(object_text(*store, 4), "null");
    EXPECT_EQ(object_text(*store, 5), "null");
  }
  {
    SCOPED_TRACE("an array held by reference goes with its streams; undecodable content is left out");
    auto store = one_page("/Contents 6 0 R")
                     .add(6, "[4 0 R 5 0 R]")
                     .stream(4, "", "0 g")
                     .stream(5, "/Filter /FlateDecode", "junk")
                     .open();
    // Stream 5 cannot be decoded, so what it draws cannot be checked against the area. It is left
    // out and the page keeps the rest.
    EXPECT_EQ(redacted(store, {{0, 0, 10, 10}}), "0 g\n");
    // The old streams hold the content from before the run, so deleting them matters as much as
    // writing the new one.
    for (std::uint32_t n : {4u, 5u, 6u}) EXPECT_EQ(object_text(*store, n), "null") << n;
  }
  {
    // The fills go in default user space however the content leaves the
    // graphics state: q ... Q around it, and more where it is unbalanced.
    struct Nesting {
      const char* name;
      std::string content;
      std::string expected;
    };
    const std::string fill = "q\n0 0 0 rg\n0 0 10 10 re\nf\nQ\n";
    // In the first case the closing Q undoes the flipped matrix. In the second one q is still
    // open, so two Q follow: one for it and one for the wrapping. In the third a stray Q would
    // close the wrapping early and let the cm reach the fill, so an extra q is put in front for it
    // to consume.
    for (const Nesting& c : std::vector<Nesting>{
             {"a cm with no q", "1 0 0 -1 0 842 cm 0 g", "q\n1 0 0 -1 0 842 cm\n0 g\nQ\n"},
             {"a q left open", "q 2 0 0 2 0 0 cm q 0 g Q", "q\nq\n2 0 0 2 0 0 cm\nq\n0 g\nQ\nQ\nQ\n"},
             {"a Q with no q", "Q 1 0 0 -1 0 842 cm", "q\nq\nQ\n1 0 0 -1 0 842 cm\nQ\n"},
         }) {
      SCOPED_TRACE(c.name);
      auto store = one_page("/Contents 4 0 R").stream(4, "", c.content).open();
      ASSERT_TRUE(redact_page(store, {3, 0}, areas_of({{0, 0, 10, 10}}), fill));
      EXPECT_EQ(page_content(*store), c.expected + fill);
    }
  }
  {
    SCOPED_TRACE("no content");
    auto store = one_page().open();
    // No areas and no content: the extra content is still written, after an empty line and without
    // a q ... Q pair.
    ASSERT_TRUE(redact_page(store, {3, 0}, {}, "X\n"));
    EXPECT_EQ(page_content(*store), "\nX\n");
  }
  {
    SCOPED_TRACE("inherited resources");
    auto store = testpdf::PdfBuilder()
                     .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                     .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>")
                     .add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
                     .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                     .stream(4, "", "BT /F1 10 Tf 100 700 Td (one two three) Tj ET")
                     .trailer("/Root 1 0 R")
                     .open();
    EXPECT_EQ(redacted(store, {{120, 690, 134, 720}}), "BT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\n");
  }
  // Object 3 is an array here, so the call must fail with an error before it looks for content or
  // resources.
  auto store = testpdf::minimal().add(3, "[1 2]").open();
  EXPECT_EQ(redact_page(store, {3, 0}, {}).error().display(), "invalid argument: page is not a dictionary");
}

}  // namespace
}  // namespace pagewren::edit::redact
