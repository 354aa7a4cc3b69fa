// The SVG writer: numbers and path data, page geometry, groups and clips,
// fills and strokes, stencil images, text elements and gradients, on small
// documents whose page content is the case's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "render/svg_numbers.h"
#include "render/svg_page.h"
#include "render/svg_writer.h"

namespace pagewren::render::svg {
namespace {

using content::interp::PathItem;
using core::Matrix;

// Values no SVG attribute can hold: they are fed in to check that a number comes out as "0" and a
// size as 1 instead of the text "nan" or "inf".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Numbers are written with at most three decimals, halves rounded away from zero (0.0005 gives
// 0.001, -1.0005 gives -1.001) and trailing zeros dropped. A value that rounds to nothing loses
// its sign, so -0.0001 and -0.0 are both "0". Finite values too large for a 64-bit integer are
// held at its ends: 1e19 is above 9223372036854775807 and is written as that. NaN and both
// infinities give "0".
TEST(SvgNumbers, NumberText) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},       {612.0, "612"},     {-2.25, "-2.25"},   {0.1234, "0.123"},
      {12.3456, "12.346"}, {0.0004, "0"},      {0.0005, "0.001"},  {128.0 / 255, "0.502"},
      {-0.0001, "0"},     {-0.0, "0"},        {1e19, "9223372036854775807"},
      {-1e19, "-9223372036854775808"},         {kNaN, "0"},        {kInf, "0"},
      {-kInf, "0"},       {-1.0005, "-1.001"}, {2.5e10 + 0.25, "25000000000.25"},
      {123456.7, "123456.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(format_number(c.x), c.text);
  }
}

// Page sizes are written by plain_decimal, which never falls back to an exponent: 1e21 comes out
// with all its 22 digits.
TEST(SvgNumbers, PlainDecimalAndSizes) {
  EXPECT_EQ(plain_decimal(612.0), "612");
  EXPECT_EQ(plain_decimal(595.28), "595.28");
  EXPECT_EQ(plain_decimal(0.5), "0.5");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  // Two decimals are kept, and a result that is not a positive finite number becomes 1. That is
  // decided after rounding: 0.004 is positive but rounds to 0, so it gives 1. The double nearest
  // 1.005 lies just below it and rounds down to 1, while 2.345 goes up to 2.35. 1e308 is finite,
  // yet a hundred times it is beyond the range of a double, and it gives 1 too.
  const struct {
    double x, rounded;
  } sizes[] = {{0, 1}, {0.004, 1}, {2.345, 2.35}, {0.5, 0.5}, {1.005, 1}, {-3, 1}, {kNaN, 1}, {kInf, 1}, {1e308, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.x);
    EXPECT_EQ(round_size(s.x), s.rounded);
  }
}

// The six entries are joined by commas without spaces, each in the short number form. append_color
// adds to the string it is given instead of replacing it, which is why two calls leave two colours
// side by side, and it pads to six digits: 0x000a00 keeps its leading zeros.
TEST(SvgNumbers, MatrixAndColour) {
  EXPECT_EQ(matrix_text(Matrix{}), "1,0,0,1,0,0");
  EXPECT_EQ(matrix_text(Matrix{0.5, 0, 0, -0.5, 10.25, 792}), "0.5,0,0,-0.5,10.25,792");
  std::string c;
  append_color(c, 0x3366cc);
  append_color(c, 0x000a00);
  EXPECT_EQ(c, "#3366cc#000a00");
}

// An item has room for four points. A line fills the first two and leaves the others at zero.
PathItem line(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemLine, {{{x0, y0}, {x1, y1}, {}, {}}}};
}
// The second point is the opposite corner, not a width and height as in the "re" operator: rect(0,
// 0, 5, 7) stands for the corners 0 0, 5 0, 5 7 and 0 7.
PathItem rect(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemRect, {{{x0, y0}, {x1, y1}, {}, {}}}};
}
PathItem curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
  return PathItem{content::interp::kItemCurve, {{{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}}}};
}

// A segment that starts where the last one ended goes on without a new M; the comparison is on the
// coordinates themselves, not on their rounded text. A rectangle brings its own Z, so asking for a
// closed path does not add a second one, and whatever follows it starts with a fresh M even at the
// rectangle's own first corner. No items give no text at all, closed or not.
TEST(SvgNumbers, PathData) {
  const struct {
    std::vector<PathItem> items;
    bool close;
    Matrix m;
    const char* d;
  } cases[] = {
      {{line(0, 0, 10, 0), line(10, 0, 10, 10)}, false, {}, "M0 0L10 0L10 10"},
      {{line(0, 0, 10, 0), line(10, 0, 10, 10)}, true, {}, "M0 0L10 0L10 10Z"},
      {{line(0, 0, 1, 0), line(2, 0, 3, 0)}, false, {}, "M0 0L1 0M2 0L3 0"},
      {{rect(0, 0, 5, 7)}, true, {}, "M0 0L5 0L5 7L0 7Z"},
      {{rect(0, 0, 5, 7), line(0, 0, 1, 1)}, false, {}, "M0 0L5 0L5 7L0 7ZM0 0L1 1"},
      {{}, true, {}, ""},
      // Below the third decimal the points differ, so a move is written.
      {{line(0, 0, 1, 0), line(1.0001, 0, 2, 0)}, false, {}, "M0 0L1 0M1 0L2 0"},
      {{line(kNaN, 0, 1, 0)}, false, {}, "M0 0L1 0"},
      {{curve(0, 0, 1, 2, 3, 4, 5, 6), line(5, 6, 7, 8)}, false, {}, "M0 0C1 2 3 4 5 6L7 8"},
      // A matrix maps every point first; a rectangle stays four corners.
      {{rect(0, 0, 2, 1)}, false, Matrix{0, 1, -1, 0, 10, 0}, "M10 0L10 2L9 2L9 0Z"},
  };
  // The index names the failing case, as the items themselves have no short text. In the last case
  // the matrix takes (x, y) to (10 - y, x), so the corners 0 0, 2 0, 2 1 and 0 1 become 10 0, 10
  // 2, 9 2 and 9 0, written in that order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(path_data(cases[i].items, cases[i].close, cases[i].m), cases[i].d);
  }
}

// The sink divides each coordinate by the units per em it was made with, so glyph outlines come
// out on an em of 1: 500 of 1000 is 0.5, and 1024 of 2048 is the same.
TEST(SvgNumbers, GlyphSinkAndXmlText) {
  SvgPathSink sink(1000);
  sink.move(500, 250);
  sink.line(1000, 0);
  sink.close();
  EXPECT_EQ(sink.text(), "M0.5 0.25L1 0Z");
  SvgPathSink ems(2048);
  ems.move(1024, 0);
  ems.quad(0, 2048, 512, 512);
  // One unit of 2048 is about 0.0005 em, just under half of the third decimal, so the control
  // point (1, 1) is written as 0 0.
  ems.curve(0, 0, 1, 1, 2048, 2048);
  EXPECT_EQ(ems.text(), "M0.5 0Q0 1 0.25 0.25C0 0 0 0 1 1");

  std::string out;
  // All five characters with a predefined XML entity are escaped, both quotes among them, so the
  // result fits an attribute as well as element text.
  append_xml_text(out, "a<b & \"c\" 'd' >");
  EXPECT_EQ(out, "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;");
  out.clear();
  // The length is given because the text holds control bytes: 9 takes in the literal's closing
  // zero byte as well. That byte, 0x01 and 0x1f are dropped, as XML 1.0 has no way to write them.
  // Tab, line feed, carriage return and 0x7f are allowed there and pass unchanged.
  append_xml_text(out, std::string("x\x01\x1f\t\n\ry\x7f", 9));
  EXPECT_EQ(out, "x\t\n\ry\x7f");
  out.clear();
  append_xml_text(out, "\xff\xc3\xa9\xef\xbf\xbe");  // stray byte, U+00E9, U+FFFE
  // The stray byte turns into the replacement character U+FFFD, the valid two-byte sequence is
  // copied as it is, and U+FFFE, which XML forbids, disappears without a replacement.
  EXPECT_EQ(out, "\xef\xbf\xbd\xc3\xa9");
}

// The frame is the crop box after rotation and matrix, with the y axis turned downwards for SVG.
// The flip comes first and the matrix after it: a translation of (10, 20) turns the offset 792
// into 812. A page rotation of 90 or 270 swaps width and height, but a quarter-turning matrix does
// not; it only turns the content.
TEST(SvgPage, Frame) {
  const core::Rect letter{0, 0, 612, 792};
  const struct {
    core::Rect crop;
    std::int64_t rotation;
    Matrix m;
    double w, h;
    const char* transform;
  } cases[] = {
      {letter, 0, {}, 612, 792, "1,0,0,-1,0,792"},
      {letter, 90, {}, 792, 612, "0,1,1,0,0,0"},
      {letter, 270, {}, 792, 612, "0,-1,-1,0,792,612"},
      {letter, 180, {}, 612, 792, "-1,0,0,1,612,0"},
      {letter, 0, {2, 0, 0, 2, 0, 0}, 1224, 1584, "2,0,0,-2,0,1584"},
      {letter, 0, {1, 0, 0, 1, 10, 20}, 612, 792, "1,0,0,-1,10,812"},
      {letter, 0, {0, 1, -1, 0, 0, 0}, 612, 792, "0,1,1,0,-792,0"},
      {{10, 20, 10, 100}, 0, {}, 1, 80, "1,0,0,-1,-10,100"},
      {letter, 0, {0, 0, 0, 3, 0, 0}, 612, 2376, "0,0,0,-3,0,2376"},
      {letter, 0, {kNaN, 2, 0, 1, 0, 0}, 1224, 792, "0,2,0,-1,0,792"},
      {{612, 792, 0, 0}, 0, {}, 612, 792, "1,0,0,-1,0,792"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Degenerate input still has to give a usable frame. A crop box without width gets width 1,
    // reversed corners are put in order, a matrix row of zeros leaves that side unscaled (612
    // stays 612 while the other side is tripled to 2376), and a NaN entry counts as 0.
    const PageFrame f = page_frame(cases[i].crop, cases[i].rotation, cases[i].m);
    EXPECT_EQ(f.width, cases[i].w);
    EXPECT_EQ(f.height, cases[i].h);
    EXPECT_EQ(matrix_text(f.transform), cases[i].transform);
  }
}

// A one-page document: the content, extra page entries and extra objects
// (from number 10 on) the content's resources refer to.
core::StoreHandle page_doc(const std::string& content, const std::string& resources = "",
                           const std::string& page_extra = "", std::map<std::uint32_t, std::string> extra = {}) {
  // Objects 1 to 4 are the catalog, the page tree, the page and its content, so extra objects must
  // not take those numbers; svg_of asks for the page as object 3. The resources are spliced inside
  // the /Resources brackets, so a case passes bare entries such as "/Font << ... >>", while
  // page_extra goes into the page dictionary itself.
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + resources +
               " >> " + page_extra + " >>");
  b.stream(4, "", content);
  for (auto& [num, body] : extra) b.add(num, body);
  return b.open();
}

std::string svg_of(const core::StoreHandle& store, Matrix m = {}) {
  auto svg = get_svg_image(store, core::ObjectRef{3, 0}, m);
  // An ASSERT macro returns without a value and so cannot be used in a function that returns a
  // string. The failure is recorded here, and the empty string makes the caller's comparison of a
  // non-empty text fail as well.
  EXPECT_TRUE(svg.has_value());
  return svg ? *svg : std::string();
}

// The text between the page group's opening tag and its closing tag.
std::string page_body(const std::string& svg) {
  // The tag is that of an unrotated letter page under the identity matrix, the only frame
  // page_body can find. With another frame the result is the marker text below, which no case
  // expects, so a wrong frame cannot pass for an empty body.
  const std::string group = "<g transform=\"matrix(1,0,0,-1,0,792)\">\n";
  const std::size_t open = svg.find(group);
  // The search runs from the end and includes the closing svg tag, so that the </g> of groups
  // inside the page is not taken for the page group's own.
  const std::size_t close = svg.rfind("</g>\n</svg>\n");
  if (open == std::string::npos || close == std::string::npos) return "(no page group)";
  const std::size_t start = open + group.size();
  return svg.substr(start, close - start);
}

// Gives the text inside the defs element; the 7 is the length of "<defs>" with its line break. A
// page that defines nothing has no such element, and that reads as an empty string, which is what
// cases without clips or gradients compare with.
std::string defs_of(const std::string& svg) {
  const std::size_t open = svg.find("<defs>\n");
  if (open == std::string::npos) return "";
  return svg.substr(open + 7, svg.find("</defs>\n") - open - 7);
}

TEST(SvgPage, EmptyLetterPage) {
  // The whole output is compared here, byte for byte: header, namespaces, size, view box and page
  // group, and no defs element as there is nothing to define. The other tests cut out the body or
  // the defs and rely on this one for the rest.
  EXPECT_EQ(svg_of(page_doc("")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"612\" "
            "height=\"792\" viewBox=\"0 0 612 792\">\n<g transform=\"matrix(1,0,0,-1,0,792)\">\n</g>\n</svg>\n");
  // An unresolvable page: the same frame with an empty page group.
  auto svg = get_svg_image(page_doc(""), core::ObjectRef{99, 0}, Matrix{});
  ASSERT_TRUE(svg);
  // Only the start of the tag is looked for, which leaves open what size a page that cannot be
  // found is given.
  EXPECT_NE(svg->find("<g transform=\"matrix("), std::string::npos);
}

// A save opens a plain group and each clip opens another inside it, so one restore may have
// several to close: after "q", "W" and "W" it writes three closing tags. The operands of "re" are
// a corner, width and height, hence "1 1 5 5" reaches 6 6. The even-odd rule is written on the
// clip path, while the nonzero rule, SVG's default, is left out.
TEST(SvgWriter, GroupsAndClips) {
  const struct {
    const char* content;
    const char* body;
    const char* defs;
  } cases[] = {
      {"q 0 0 10 10 re W n Q", "<g>\n<g clip-path=\"url(#clip1)\">\n</g>\n</g>\n",
       "<clipPath id=\"clip1\"><path d=\"M0 0L10 0L10 10L0 10Z\"/></clipPath>\n"},
      // Unmatched restores write nothing; a clip without a save open is
      // closed by the next unmatched restore, or at the end.
      {"Q Q", "", ""},
      {"0 0 m 5 0 l 5 5 l W* n", "<g clip-path=\"url(#clip1)\">\n</g>\n",
       "<clipPath id=\"clip1\"><path d=\"M0 0L5 0L5 5\" clip-rule=\"evenodd\"/></clipPath>\n"},
      {"0 0 1 1 re W n Q 1 0 0 rg 0 0 1 1 re f",
       "<g clip-path=\"url(#clip1)\">\n</g>\n<path d=\"M0 0L1 0L1 1L0 1Z\" fill=\"#ff0000\" fill-rule=\"nonzero\"/>\n",
       "<clipPath id=\"clip1\"><path d=\"M0 0L1 0L1 1L0 1Z\"/></clipPath>\n"},
      // Two clips in one level nest, and the restore closes both.
      {"q 0 0 9 9 re W n 1 1 5 5 re W n Q",
       "<g>\n<g clip-path=\"url(#clip1)\">\n<g clip-path=\"url(#clip2)\">\n</g>\n</g>\n</g>\n",
       "<clipPath id=\"clip1\"><path d=\"M0 0L9 0L9 9L0 9Z\"/></clipPath>\n"
       "<clipPath id=\"clip2\"><path d=\"M1 1L6 1L6 6L1 6Z\"/></clipPath>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Body and defs are cut from the same output, so the clip ids used in the one are the ids
    // defined in the other.
    const std::string svg = svg_of(page_doc(c.content));
    EXPECT_EQ(page_body(svg), c.body);
    EXPECT_EQ(defs_of(svg), c.defs);
  }
}

// Colour components are scaled to 255: 0.2, 0.4 and 0.8 become 33, 66 and cc in hexadecimal. An
// opacity is written only when a graphics state sets it below 1, and a stroke with opacity 0 is
// still written. Closing a subpath with "h" or "s" draws the line back to its start and then adds
// Z. A line width of 0, PDF's thinnest line, is written as 1.
TEST(SvgWriter, FillsAndStrokes) {
  const struct {
    const char* content;
    const char* resources;
    const char* body;
  } cases[] = {
      {"0.2 0.4 0.8 rg 0 0 m 10 0 l 10 10 l f*",
       "", "<path d=\"M0 0L10 0L10 10\" fill=\"#3366cc\" fill-rule=\"evenodd\"/>\n"},
      {"0 0 m 10 0 l 10 10 l h f", "", "<path d=\"M0 0L10 0L10 10L0 0Z\" fill=\"#000000\" fill-rule=\"nonzero\"/>\n"},
      {"/G gs 0 0 m 1 1 l 2 0 l f", "/ExtGState << /G << /ca 0.502 >> >>",
       "<path d=\"M0 0L1 1L2 0\" fill=\"#000000\" fill-opacity=\"0.502\" fill-rule=\"nonzero\"/>\n"},
      // The width follows the stroke's matrix: 1.5 at scale 2 is 3.
      {"2 0 0 2 0 0 cm 1.5 w 0 0 m 10 0 l S", "",
       "<path d=\"M0 0L20 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"3\"/>\n"},
      {"0 w 0 0 m 1 0 l S", "", "<path d=\"M0 0L1 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n"},
      {"2.345 w 0 0 m 1 0 l S", "",
       "<path d=\"M0 0L1 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2.35\"/>\n"},
      {"1 0 0 RG 0.5 w 0 0 m 1 0 l s", "",
       "<path d=\"M0 0L1 0L0 0Z\" fill=\"none\" stroke=\"#ff0000\" stroke-width=\"0.5\"/>\n"},
      // Dashes scale like the width; caps and joins other than butt and
      // miter are written; an all-zero dash array is solid.
      {"2 0 0 2 0 0 cm [3 1] 2 d 1 J 2 j 0 0 m 1 0 l S", "",
       "<path d=\"M0 0L2 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2\" stroke-dasharray=\"6,2\" "
       "stroke-dashoffset=\"4\" stroke-linecap=\"round\" stroke-linejoin=\"bevel\"/>\n"},
      {"[0 0] 0 d 2 J 1 j 0 0 m 1 0 l S", "",
       "<path d=\"M0 0L1 0\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"square\" "
       "stroke-linejoin=\"round\"/>\n"},
      {"/G gs 0 0 m 1 0 l S", "/ExtGState << /G << /CA 0 >> >>",
       "<path d=\"M0 0L1 0\" fill=\"none\" stroke=\"#000000\" stroke-opacity=\"0\" stroke-width=\"1\"/>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // Each case compares the whole page body, so an attribute too many, or one in another place,
    // fails it. In the first dash case everything is doubled by the matrix: dashes 3 and 1 become
    // 6 and 2, the phase 2 becomes 4, and the width, never set and so 1, becomes 2.
    EXPECT_EQ(page_body(svg_of(page_doc(c.content, c.resources))), c.body);
  }
}

// A text element sits at 0 0 and takes its place from its own matrix, whose negative fourth entry
// turns the glyphs upright again inside the flipped page group. The font size is the operand of
// "Tf" alone: a text matrix scaled by 2 leaves it at 10 and shows in the transform. Size 0 is
// written as 1, and text in the invisible mode 3 writes no element.
TEST(SvgWriter, TextElements) {
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  const struct {
    const char* content;
    const char* body;
  } cases[] = {
      {"BT /F1 12 Tf 10 20 Td (a<b & \"c\") Tj ET",
       "<text x=\"0\" y=\"0\" xml:space=\"preserve\" font-family=\"'Helvetica', sans-serif\" font-size=\"12\" "
       "fill=\"#000000\" transform=\"matrix(1,0,0,-1,10,20)\">"
       "a&lt;b &amp; &quot;c&quot;</text>\n"},
      {"BT /F1 12 Tf 3 Tr (hidden) Tj ET", ""},
      {"BT /F1 0 Tf 5 6 Td (z) Tj ET",
       "<text x=\"0\" y=\"0\" xml:space=\"preserve\" font-family=\"'Helvetica', sans-serif\" font-size=\"1\" "
       "fill=\"#000000\" transform=\"matrix(1,0,0,-1,5,6)\">z</text>\n"},
      {"BT 0 0 1 rg /F1 10 Tf 2 0 0 2 0 0 Tm (x) Tj ET",
       "<text x=\"0\" y=\"0\" xml:space=\"preserve\" font-family=\"'Helvetica', sans-serif\" font-size=\"10\" "
       "fill=\"#0000ff\" transform=\"matrix(2,0,0,-2,0,0)\">x</text>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(page_body(svg_of(page_doc(c.content, font))), c.body);
  }
}

TEST(SvgWriter, StencilMaskIsAnImageInTheFillColour) {
  // A 2 x 1 mask painting its left pixel in red.
  const std::string svg = svg_of(page_doc(
      "1 0 0 rg q 20 0 0 10 5 5 cm BI /IM true /W 2 /H 1 ID \x7f\xff\nEI Q"));
  // In a stencil mask a 0 bit paints and a 1 bit leaves the page alone; 0x7f starts with 0 and
  // then 1, so the left pixel is the painted one. The image is 2 by 1 pixels on a 20 by 10 area,
  // which gives the scales 20 / 2 and 10 / 1, and its top edge lies at 5 + 10 = 15. Only the
  // opening of the embedded data is compared.
  const std::string body = page_body(svg);
  EXPECT_NE(body.find("<image width=\"2\" height=\"1\" preserveAspectRatio=\"none\" "
                      "transform=\"matrix(10,0,0,-10,5,15)\" xlink:href=\"data:image/png;base64,iVBORw0KGgo"),
            std::string::npos)
      << body;
}

TEST(SvgWriter, Gradients) {
  // Exponent 1 makes the colour run straight from red to blue, so two stops describe it exactly
  // and no sampling is needed.
  const std::string red_blue = "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1";
  const struct {
    std::string shading;
    std::string def;
  } cases[] = {
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Extend [true true] /Function << " + red_blue +
           " >>",
       "<linearGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"100\" y2=\"0\">"
       "<stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient>\n"},
      {"/ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Extend [true true] /Function << /FunctionType 2 "
       "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
       "<linearGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">"
       "<stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient>\n"},
      {"/ShadingType 2 /Coords [0 0 1 0] /Extend [true true]",
       "<linearGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">"
       "<stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient>\n"},
      {"/ShadingType 3 /ColorSpace /DeviceRGB /Coords [10 20 5 30 40 -3] /Extend [true true] /Function << " +
           red_blue + " >>",
       "<radialGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" cx=\"30\" cy=\"40\" r=\"0\" fx=\"10\" "
       "fy=\"20\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#0000ff\"/>"
       "</radialGradient>\n"},
      // Ends not extended: lengthened geometry with hard transparent stops.
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << " + red_blue + " >>",
       "<linearGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" x1=\"-100\" y1=\"0\" x2=\"300\" y2=\"0\">"
       "<stop offset=\"0.25\" stop-color=\"#ff0000\" stop-opacity=\"0\"/><stop offset=\"0.25\" "
       "stop-color=\"#ff0000\"/><stop offset=\"0.5\" stop-color=\"#0000ff\"/><stop offset=\"0.5\" "
       "stop-color=\"#0000ff\" stop-opacity=\"0\"/></linearGradient>\n"},
      {"/ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 0 10 0 5] /Extend [true false] /Function << " +
           red_blue + " >>",
       "<radialGradient id=\"grad1\" gradientUnits=\"userSpaceOnUse\" cx=\"20\" cy=\"0\" r=\"10\" fx=\"0\" fy=\"0\">"
       "<stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"0.5\" stop-color=\"#0000ff\"/><stop "
       "offset=\"0.5\" stop-color=\"#0000ff\" stop-opacity=\"0\"/></radialGradient>\n"},
      // A function shading writes nothing.
      {"/ShadingType 1 /Function << " + red_blue + " >>", ""},
  };
  // Without extension at both ends the axis 0 to 100 is written as -100 to 300: the true ends then
  // lie at 100 / 400 = 0.25 and 200 / 400 = 0.5, each with a doubled stop that switches the
  // opacity at once. The radial case extends only its start, so just the end is moved out, from
  // centre 10 and radius 5 to 20 and 10, and the true end falls at 0.5. A negative end radius is
  // written as 0, and a missing function runs from black to white.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shading);
    const std::string svg = svg_of(page_doc("/Sh1 sh", "/Shading << /Sh1 << " + c.shading + " >> >>"));
    EXPECT_EQ(defs_of(svg), c.def);
    // The "sh" operator paints everything the clip lets through, so the gradient goes on a
    // rectangle far larger than any of these pages. A shading that is not written has no rectangle
    // either, and its body is not compared.
    if (!c.def.empty()) {
      EXPECT_EQ(page_body(svg),
                "<g transform=\"matrix(1,0,0,1,0,0)\"><rect x=\"-100000\" y=\"-100000\" width=\"200000\" "
                "height=\"200000\" fill=\"url(#grad1)\"/></g>\n");
    }
  }
}

TEST(SvgWriter, GradientColoursFollowTheRaster) {
  // Anything but one linear function in gray or RGB is sampled: 33 stops.
  const std::string svg = svg_of(page_doc(
      "/Sh1 sh", "/Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 1 0] /Extend [true true] "
                 "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >> >> >>"));
  const std::string defs = defs_of(svg);
  std::size_t stops = 0;
  // Each search starts one character past the last hit, so every stop is counted once.
  for (std::size_t at = defs.find("<stop"); at != std::string::npos; at = defs.find("<stop", at + 1)) ++stops;
  EXPECT_EQ(stops, 33u);
  EXPECT_NE(defs.find("<stop offset=\"0\" stop-color=\"#ffffff\"/>"), std::string::npos) << defs;
  // Full black ink reads as the raster's CMYK black, not as RGB.
  EXPECT_NE(defs.find("<stop offset=\"1\" stop-color=\"#231f20\"/>"), std::string::npos) << defs;
}

// Clips and gradients draw their numbers from one counter, in page order: clip 1, shading A 2,
// shading B 3, clip 4 and A again 5. B has a type that is not written but still uses up its
// number, so 3 appears nowhere. A shading painted twice is defined twice, under a new id each
// time.
TEST(SvgWriter, IdsAreSharedAndShadingsTakeOneEvenWhenUnwritten) {
  const std::string shadings =
      "/Shading << /A << /ShadingType 2 /Coords [0 0 1 0] /Extend [true true] >> /B << /ShadingType 4 >> >>";
  const std::string svg = svg_of(page_doc("0 0 1 1 re W n /A sh /B sh 0 0 2 2 re W n /A sh", shadings));
  const std::string defs = defs_of(svg);
  EXPECT_NE(defs.find("id=\"clip1\""), std::string::npos);
  EXPECT_NE(defs.find("id=\"grad2\""), std::string::npos);
  EXPECT_EQ(defs.find("id=\"grad3\""), std::string::npos);
  EXPECT_NE(defs.find("id=\"clip4\""), std::string::npos);
  EXPECT_NE(defs.find("id=\"grad5\""), std::string::npos);
}

// Nothing in the content restores, so every group is still open at the end of the page and must be
// closed there. Each "q" with its clip makes two groups and each bare clip one, far too many
// levels for code that calls itself once per level.
TEST(SvgWriter, DeepNestingNeedsNoRecursion) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "q 0 0 1 1 re W n ";
  for (int i = 0; i < 100000; ++i) content += "0 0 1 1 re W n ";
  const std::string svg = svg_of(page_doc(content));
  std::size_t open = 0, close = 0;
  for (std::size_t at = svg.find("<g"); at != std::string::npos; at = svg.find("<g", at + 2)) ++open;
  for (std::size_t at = svg.find("</g>"); at != std::string::npos; at = svg.find("</g>", at + 4)) ++close;
  // Equal counts show that the closing tags at the end match what was opened; the lower bound
  // makes sure that the nesting was really written and not dropped.
  EXPECT_EQ(open, close);
  EXPECT_GT(open, 100000u);
}

}  // namespace
}  // namespace pagewren::render::svg
