/*
 * Runs short content strings through the interpreter and checks what comes out: paths, images,
 * colours, clips, layers and the operations recorded for display. Helpers wrap the operators in a
 * one-page document as object 4, open it and return either the capture or the recorded operations.
 * Expected coordinates are in page space, after the current matrix has been applied. A few tests
 * call the clip, number and colour functions directly, where rounding, clamping and empty results
 * are easier to pin down.
 */
#include "content/interp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"
#include "core/filters.h"

namespace pagewren::content::interp {
namespace {

using testdoc::stream;

// A one-page document whose page 3 has the content and resources given;
// `extra` adds objects.
struct PageDoc {
  core::StoreHandle store;
  core::Dictionary page;
};

PageDoc make_page(const std::string& content, const std::string& resources = "<<>>",
                  const std::vector<std::pair<std::uint32_t, std::string>>& extra = {},
                  const std::string& page_extra = {}, const std::string& catalog_extra = {}) {
  auto b = testdoc::one_page(catalog_extra);
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources " + resources +
               page_extra + ">>");
  b.add(4, stream("", content));
  // Objects 3 and 4 are set above and the page's parent is 2, so extra objects start at 5.
  for (const auto& [n, body] : extra) b.add(n, body);
  PageDoc d;
  d.store = testdoc::open(b);
  if (d.store) d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

PageCapture capture(const std::string& content, const std::string& resources = "<<>>",
                    const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  // The document handle is dropped on return, so a test can use only what the capture itself
  // keeps.
  PageDoc d = make_page(content, resources, extra);
  return capture_page(d.store, d.page);
}

std::vector<DisplayOp> record(const std::string& content, const std::string& resources = "<<>>",
                              const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  PageDoc d = make_page(content, resources, extra);
  return capture_display_ops(d.store, d.page);
}

std::string kinds(const std::vector<DisplayOp>& ops) {
  // Indexed by the variant's position, so the names must follow the order of DisplayOp, and a new
  // kind needs a name here to keep the index in range.
  static const char* names[] = {"save", "restore", "fill", "stroke", "clip", "text", "image", "shading"};
  std::string out;
  for (const DisplayOp& op : ops) out += std::string(out.empty() ? "" : " ") + names[op.index()];
  return out;
}

TEST(Interp, TransformedStroke) {
  PageCapture c = capture("1 0 0 1 10 20 cm 0 0 m 5 0 l S");
  ASSERT_EQ(c.paths.size(), 1u);
  const CapturedPath& p = c.paths[0];
  EXPECT_EQ(p.type, 0);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].kind, kItemLine);
  EXPECT_EQ(p.items[0].points[0], (Point{10, 20}));
  EXPECT_EQ(p.items[0].points[1], (Point{15, 20}));
  EXPECT_EQ(p.color, 0u);
  EXPECT_FALSE(p.fill);
  EXPECT_EQ(p.width, 1.0);
  // A flat line has a box of zero height; the line width is not added.
  EXPECT_EQ(p.rect, (Rect{10, 20, 15, 20}));
  EXPECT_TRUE(c.glyphs.empty());
  EXPECT_TRUE(c.images.empty());
}

// With no colour space chosen, sc and scn go by operand count: three numbers are RGB, one is gray,
// and two leave the fill black, as does rg with an operand too few. Values are clamped to 0..1,
// and 0.5 becomes 0.5 * 255 = 127.5, rounded to 128 or 0x80.
TEST(Interp, FillColours) {
  struct Case {
    std::string ops;
    std::optional<std::uint32_t> fill;
  };
  // Choosing an indexed space selects entry 0, here red; index 1 is green, and index 7 is lowered
  // to the last entry, also green. Full black in k is 0x231F20, not 0. CS and G set the stroke
  // side and leave the fill alone.
  const std::vector<Case> cases = {
      {"0.5 g", 0x808080},
      {"2 g", 0xFFFFFF},
      {"-1 g", 0x000000},
      {"1 0 0 rg", 0xFF0000},
      {"1 0 rg", 0x000000},
      {"0 0 0 1 k", 0x231F20},
      {"0 0 0 0 k", 0xFFFFFF},
      {"q 1 0 0 rg Q", 0x000000},
      {"Q Q 0 1 0 rg", 0x00FF00},
      {"0 0 1 sc", 0x0000FF},
      {"1 0 sc", 0x000000},
      {"0.5 scn", 0x808080},
      {"/Pattern cs /P1 scn", 0x000000},
      {"/DeviceRGB cs 0 1 0 scn", 0x00FF00},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>] cs", 0xFF0000},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>] cs 1 sc", 0x00FF00},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>] cs 7 sc", 0x00FF00},
      {"/DeviceGray CS 1 G 0.5 g", 0x808080},
  };
  for (const Case& c : cases) {
    PageCapture cap = capture(c.ops + " 0 0 5 5 re f");
    ASSERT_EQ(cap.paths.size(), 1u) << c.ops;
    EXPECT_EQ(cap.paths[0].fill, c.fill) << c.ops;
    EXPECT_FALSE(cap.paths[0].color) << c.ops;
  }
}

TEST(Interp, StrokeColourAndWidthAndDashes) {
  PageCapture c = capture("3 w 0 0 1 RG [3 2] 0 d 0 0 m 1 1 l S [1.5 0.25] 3 d 0 0 m 1 1 l B [] 0 d 0 0 5 5 re f");
  ASSERT_EQ(c.paths.size(), 3u);
  EXPECT_EQ(c.paths[0].color, 0x0000FFu);
  EXPECT_EQ(c.paths[0].width, 3.0);
  EXPECT_EQ(c.paths[0].dashes, "[3 2] 0");
  EXPECT_EQ(c.paths[1].dashes, "[1.5 0.25] 3");
  EXPECT_EQ(c.paths[1].type, 2);
  EXPECT_TRUE(c.paths[1].fill && c.paths[1].color);
  EXPECT_EQ(c.paths[2].dashes, "");
  // The width stays 3 as part of the graphics state and is recorded even for a path that is only
  // filled.
  EXPECT_EQ(c.paths[2].width, 3.0);
  EXPECT_EQ(c.paths[2].type, 1);
}

TEST(Interp, PathConstruction) {
  PageCapture c = capture("10 10 m S 0 0 m h S 0 0 5 5 re f 0 0 m 10 0 l 10 10 l h f 0 0 m 1 5 2 -5 3 0 c S");
  // A lone m paints nothing, even with h after it, so the first two S leave no path and the
  // rectangle is paths[0].
  ASSERT_EQ(c.paths.size(), 3u);
  EXPECT_EQ(c.paths[0].items.size(), 1u);
  EXPECT_EQ(c.paths[0].items[0].kind, kItemRect);
  EXPECT_EQ(c.paths[0].fill, 0u);
  ASSERT_EQ(c.paths[1].items.size(), 3u);
  // The h is stored as a line of its own back to the start.
  EXPECT_EQ(c.paths[1].items[2].points[1], (Point{0, 0}));
  EXPECT_TRUE(c.paths[1].closePath);
  EXPECT_EQ(c.paths[2].items[0].kind, kItemCurve);
  // The box covers the control points: y runs from -5 to 5, farther than the curve itself goes.
  EXPECT_EQ(c.paths[2].rect, (Rect{0, -5, 3, 5}));

  PageCapture v = capture("0 0 m 1 1 2 2 v 3 3 4 4 y S");
  ASSERT_EQ(v.paths.size(), 1u);
  ASSERT_EQ(v.paths[0].items.size(), 2u);
  // v takes the current point as its first control point, and y takes its end point as the second.
  EXPECT_EQ(v.paths[0].items[0].points[1], (Point{0, 0}));
  EXPECT_EQ(v.paths[0].items[1].points[2], (Point{4, 4}));
  EXPECT_EQ(v.paths[0].items[1].points[3], (Point{4, 4}));
}

TEST(Interp, RectanglesUnderTransforms) {
  PageCapture c = capture("2 0 0 2 0 0 cm 1 1 2 2 re f");
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(c.paths[0].items[0].points[0], (Point{2, 2}));
  EXPECT_EQ(c.paths[0].items[0].points[1], (Point{6, 6}));
  // This matrix is a quarter turn, (x, y) to (-y, x), so 0..10 by 0..20 becomes -20..0 by 0..10
  // and is still one rectangle.
  c = capture("0 1 -1 0 0 0 cm 0 0 10 20 re 5 5 l S");
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(c.paths[0].items[0].points[0], (Point{-20, 0}));
  EXPECT_EQ(c.paths[0].items[0].points[1], (Point{0, 10}));
  // The current point after re is the smaller corner.
  EXPECT_EQ(c.paths[0].items[1].points[0], (Point{-20, 0}));
  // Under a matrix that turns by other than quarter turns, or shears, a
  // rectangle is its four corners joined, closed; the clip it sets is
  // bounded by them, not taken as a rectangle.
  for (const char* m : {"0.6 0.8 -0.8 0.6 10 0 cm", "1 0 0.5 1 10 0 cm"}) {
    SCOPED_TRACE(m);
    c = capture(std::string(m) + " 0 0 10 20 re f");
    ASSERT_EQ(c.paths.size(), 1u);
    const auto& items = c.paths[0].items;
    ASSERT_EQ(items.size(), 4u);
    const bool turned = m[0] == '0';
    // The corner (10, 20) turns to x 0.6 * 10 - 0.8 * 20 + 10 = 0 and y 0.8 * 10 + 0.6 * 20 = 20;
    // sheared, its x is 10 + 0.5 * 20 + 10 = 30.
    const Point corners[4] = {Point{10, 0}, turned ? Point{16, 8} : Point{20, 0}, turned ? Point{0, 20} : Point{30, 20},
                              turned ? Point{-6, 12} : Point{20, 20}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(items[i].kind, kItemLine);
      EXPECT_NEAR(items[i].points[0].x, corners[i].x, 1e-9) << i;
      EXPECT_NEAR(items[i].points[0].y, corners[i].y, 1e-9) << i;
      // Ends must match exactly, without a tolerance, and the wrap to item 0 shows that the
      // outline closes.
      EXPECT_EQ(items[i].points[1], items[(i + 1) % 4].points[0]);
    }
    EXPECT_TRUE(c.paths[0].closePath);
  }
  auto ops = record("0.6 0.8 -0.8 0.6 10 0 cm 0 0 10 20 re 5 5 m 6 6 l S");
  ASSERT_EQ(kinds(ops), "stroke");
  EXPECT_FALSE(std::get<display::Stroke>(ops[0]).closed) << "a later subpath is not closed by re";
}

TEST(Interp, ClipsAreRecordedNotPainted) {
  auto ops = record("0 0 100 100 re W n 0 0 m 100 0 l 100 100 l W n 0 0 5 5 re W f");
  // In the last path the clip comes after the fill, because W takes effect only once the path has
  // been painted.
  EXPECT_EQ(kinds(ops), "clip clip fill clip");
  EXPECT_TRUE(capture("0 0 100 100 re W n").paths.empty());
}

TEST(Interp, ClipRectangleUpdate) {
  GraphicsState gs;
  intersect_clip(gs, Rect{0, 0, 100, 100});
  EXPECT_EQ(gs.clip, (Rect{0, 0, 100, 100}));
  // The corners are given in reverse: sorted they span 50..150, which meets 0..100 in 50..100.
  intersect_clip(gs, Rect{150, 150, 50, 50});
  EXPECT_EQ(gs.clip, (Rect{50, 50, 100, 100}));
  // An empty overlap is stored as a zero rectangle, and the call without a rectangle then leaves
  // it so.
  intersect_clip(gs, Rect{200, 200, 210, 210});
  EXPECT_EQ(gs.clip, (Rect{0, 0, 0, 0}));
  intersect_clip(gs, std::nullopt);
  EXPECT_EQ(gs.clip, (Rect{0, 0, 0, 0}));
}

TEST(Interp, RecordingRunsOnly) {
  auto ops = record("q 0 0 10 10 re f Q");
  EXPECT_EQ(kinds(ops), "save fill restore");
  PageDoc d = make_page("q 0 0 10 10 re f Q");
  InterpreterState plain = new_interpreter(d.store);
  // Clearing the list before the run turns recording off; the paths are captured all the same.
  plain.display_ops.reset();
  run_page_content(plain, d.page);
  EXPECT_FALSE(plain.display_ops);
  EXPECT_EQ(plain.capture.paths.size(), 1u);
  EXPECT_FALSE(plain.image_marks);
  EXPECT_FALSE(plain.text_runs);
  EXPECT_TRUE(plain.image_payloads.empty());
}

TEST(Interp, StrokeAndFillOperations) {
  auto ops = record("0.5 g 1 0 0 RG 2 w [1] 0 d 0 0 m 5 5 l b*");
  // b* closes the path, fills by the even-odd rule and then strokes, so the fill is recorded
  // first.
  ASSERT_EQ(kinds(ops), "fill stroke");
  const auto& f = std::get<display::Fill>(ops[0]);
  EXPECT_EQ(f.color, 0x808080u);
  EXPECT_TRUE(f.closed);
  EXPECT_TRUE(f.even_odd);
  EXPECT_EQ(f.alpha, 255);
  const auto& s = std::get<display::Stroke>(ops[1]);
  EXPECT_EQ(s.color, 0xFF0000u);
  EXPECT_EQ(s.line_width, 2.0);
  EXPECT_EQ(s.dashes, "[1] 0");
}

TEST(Interp, ExtGStateAlphaInRecordingRuns) {
  const std::string res = "<</ExtGState<</A<</ca 0.5/CA 2>>>>>>";
  auto ops = record("/A gs 0 0 1 1 re B", res);
  ASSERT_EQ(kinds(ops), "fill stroke");
  // ca is the fill alpha, 0.5 * 255 rounded to 128; CA, for strokes, is clamped from 2 to 1 and
  // gives 255.
  EXPECT_EQ(std::get<display::Fill>(ops[0]).alpha, 128);
  EXPECT_EQ(std::get<display::Stroke>(ops[1]).alpha, 255);
}

TEST(Interp, ShadingRecord) {
  const std::string res = "<</Shading<</Sh1 5 0 R>>>>";
  auto ops = record("/Sh1 sh /Missing sh", res, {{5, "<</ShadingType 2/ColorSpace/DeviceRGB>>"}});
  ASSERT_EQ(kinds(ops), "shading");
  EXPECT_TRUE(std::get<display::Shading>(ops[0]).dict.contains("ShadingType"));
}

// Without text the capture holds the same images, and no glyphs.
TEST(Interp, CaptureWithoutText) {
  const std::string res = "<</Font<</F1 5 0 R>>/XObject<</Im 6 0 R>>>>";
  const std::vector<std::pair<std::uint32_t, std::string>> extra = {
      {5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
      {6, stream("/Type/XObject/Subtype/Image/Width 2/Height 2/BitsPerComponent 8/ColorSpace/DeviceGray", "abcd")}};
  const std::string content =
      "BT /F1 12 Tf 10 10 Td (Hello) Tj [(a) 5 (b)] TJ (c) ' ET q 30 0 0 40 5 6 cm /Im Do Q "
      "BT /F1 3 Tf (more) Tj ET BI /W 1 /H 1 ID x EI";
  PageDoc d = make_page(content, res, extra);
  const PageCapture full = capture_page(d.store, d.page);
  const PageCapture images = capture_page(d.store, d.page, false);
  // Hello gives 5 glyphs, the two TJ strings 2, the ' string 1 and the last Tj 4.
  EXPECT_EQ(full.glyphs.size(), 12u);
  EXPECT_EQ(images.glyphs.size(), 0u);
  ASSERT_EQ(images.images.size(), 2u);
  ASSERT_EQ(full.images.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(images.images[i].ctm, full.images[i].ctm) << i;
    EXPECT_EQ(images.images[i].key, full.images[i].key) << i;
  }
  EXPECT_EQ(images.images[0].ctm, (Matrix{30, 0, 0, 40, 5, 6}));
}

TEST(Interp, InlineImages) {
  PageCapture c = capture(
      "BI /W 10 /H 20 ID x EI BI /Width -1 /W 10 /H 1 ID x EI BI /Width 1.5 /W 10 ID x EI 2 0 0 3 1 1 cm BI ID EI");
  ASSERT_EQ(c.images.size(), 4u);
  EXPECT_EQ(c.images[0].width, 10u);
  EXPECT_EQ(c.images[0].height, 20u);
  // A /Width of -1 gives no width, and /W 10 is not tried in its place. In the next image /Width
  // 1.5 is not an integer, and there /W 10 is used.
  EXPECT_FALSE(c.images[1].width);
  EXPECT_EQ(c.images[2].width, 10u);
  EXPECT_FALSE(c.images[2].height);
  EXPECT_TRUE(c.images[3].is_inline);
  EXPECT_FALSE(c.images[3].key);
  EXPECT_EQ(c.images[3].ctm, (Matrix{2, 0, 0, 3, 1, 1}));

  auto ops = record("BI /W 4 /H 1 ID abcd\nEI Q");
  // The line break before EI is not part of the data, and a Q with nothing saved is still
  // recorded.
  ASSERT_EQ(kinds(ops), "image restore");
  const auto& img = std::get<display::Image>(ops[0]);
  EXPECT_EQ(img.data, "abcd");
  EXPECT_FALSE(img.object_number);
  EXPECT_EQ(img.dict.size(), 2u);
}

// Layer 5 is off in the default configuration.
const std::string kOcCatalog = "/OCProperties<</OCGs[5 0 R]/D<</OFF[5 0 R]>>>>";
const std::vector<std::pair<std::uint32_t, std::string>> kOcg = {{5, "<</Type/OCG/Name(L)>>"}};

TEST(Interp, HiddenOptionalContent) {
  PageDoc d = make_page("/OC /L1 BDC 0 0 10 10 re f BI ID x EI EMC /OC /L1 BDC 0 0 10 10 re W n 1 1 2 2 re f",
                        "<</Properties<</L1 5 0 R>>>>", kOcg, "", kOcCatalog);
  InterpreterState st = new_interpreter(d.store);
  run_page_content(st, d.page);
  ASSERT_EQ(st.capture.paths.size(), 0u);  // the second section never closes
  EXPECT_TRUE(st.capture.images.empty());
  // The unclosed section does not outlast the run: the depth is back at 0.
  EXPECT_EQ(st.hidden_depth, 0u);
  // A hidden section drops painting but still clips, as the clip also affects what follows.
  EXPECT_EQ(kinds(*st.display_ops), "clip");

  // L2 is not in the OFF list and shows. The spare EMC after it is ignored, so the last rectangle
  // shows too.
  PageDoc vis = make_page("/OC /L1 BDC 0 0 10 10 re f EMC /OC /L2 BDC 1 1 1 1 re f EMC EMC 2 2 1 1 re f",
                          "<</Properties<</L1 5 0 R/L2 6 0 R>>>>",
                          {{5, "<</Type/OCG/Name(L)>>"}, {6, "<</Type/OCG/Name(M)>>"}}, "", kOcCatalog);
  PageCapture c = capture_page(vis.store, vis.page);
  ASSERT_EQ(c.paths.size(), 2u);
  EXPECT_EQ(c.paths[0].items[0].points[0], (Point{1, 1}));
}

TEST(Interp, GraphicsStackIsBounded) {
  std::string content;
  // The first q saves black and each later one red. The 5000 Q must bring back that first state; a
  // bound that dropped the oldest entries would leave the fill red.
  for (int i = 0; i < 5000; ++i) content += "q 1 0 0 rg ";
  for (int i = 0; i < 5000; ++i) content += "Q ";
  content += "0 0 1 1 re f";
  PageCapture c = capture(content);
  ASSERT_EQ(c.paths.size(), 1u);
  EXPECT_EQ(c.paths[0].fill, 0u);
}

// At most four decimals are kept and trailing zeros dropped. A negative zero loses its sign, but
// -0.00001 keeps it when rounded, giving "-0".
TEST(Interp, FormatNumber) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "3"},         {-0.0, "0"},       {0.5, "0.5"},   {2.25, "2.25"},
      {0.00001, "0"},     {-0.00001, "-0"},  {1e15, "1000000000000000"},
      {-7.125, "-7.125"}, {1.23456, "1.2346"}, {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(format_number(x), text) << x;
}

TEST(Interp, OperandHelpers) {
  using core::PdfObject;
  std::vector<PdfObject> ops = {PdfObject(1), PdfObject::name("x"), PdfObject(2.5), PdfObject(3), PdfObject(4),
                                PdfObject(5), PdfObject(6)};
  EXPECT_EQ(operand_numbers(ops), (std::vector<double>{1, 2.5, 3, 4, 5, 6}));
  // Operands skip the name, so six numbers remain and make a matrix; array_matrix is stricter with
  // the same list.
  EXPECT_EQ(operand_matrix(ops), (Matrix{1, 2.5, 3, 4, 5, 6}));
  EXPECT_FALSE(array_matrix(ops));  // a name among the first six elements
  std::vector<PdfObject> five = {PdfObject(1), PdfObject(0), PdfObject(0), PdfObject(1), PdfObject(0)};
  EXPECT_FALSE(array_matrix(five));
  // The left matrix applies first: scaling before moving leaves 5 and 7 as they are, where the
  // other order would give 10 and 14.
  EXPECT_EQ(core::concat(Matrix{2, 0, 0, 2, 0, 0}, Matrix{1, 0, 0, 1, 5, 7}), (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(gray_color(0.5), 0x808080u);
  EXPECT_EQ(alpha_byte(0.5), 128);
  EXPECT_EQ(alpha_byte(7), 255);
}

}  // namespace
}  // namespace pagewren::content::interp
