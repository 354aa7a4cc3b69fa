/*
 * Builds one-page PDFs in memory and checks where their vector paths land. get_drawings yields
 * points in displayed page space, with y running down and page rotation applied, while
 * collect_drawings with no mapping keeps default user space. The doc helper assembles the file,
 * and the cases vary rotation, layer visibility and form nesting.
 */
#include "content/page_drawings.h"

#include <gtest/gtest.h>

#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::content::page_drawings {
namespace {

using core::Point;
using core::Rect;
using testdoc::stream;

core::StoreHandle doc(const std::string& page_extra, const std::string& content,
                      const std::string& catalog_extra = {}, const std::string& resources = "<<>>") {
  // Object 5 is added for each document but has an effect only when catalog_extra and resources
  // refer to it.
  auto b = testdoc::one_page(catalog_extra);
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources " + resources + page_extra +
               ">>");
  b.add(4, stream("", content));
  b.add(5, "<</Type/OCG/Name(Off)>>");
  return testdoc::open(b);
}

TEST(Drawings, UnrotatedPageFlipsY) {
  auto store = doc("", "100 700 m 200 700 l S");
  auto d = get_drawings(store, 0);
  ASSERT_EQ(d.size(), 1u);
  // The page is 792 high, so y becomes 792 - 700 = 92.
  EXPECT_EQ(d[0].items[0].points[0], (Point{100, 92}));
  EXPECT_EQ(d[0].items[0].points[1], (Point{200, 92}));
  EXPECT_EQ(d[0].rect, (Rect{100, 92, 200, 92}));
  EXPECT_EQ(d[0].width, 1.0);
  // Default user space for the unmapped records.
  auto c = collect_drawings(store, 0, std::nullopt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].items[0].points[0], (Point{100, 700}));
  // The document has one page, so indices 1 and 7 are out of range and give an empty list, not an
  // error.
  EXPECT_TRUE(get_drawings(store, 1).empty());
  EXPECT_TRUE(collect_drawings(store, 7, std::nullopt).empty());
}

TEST(Drawings, Rotation) {
  struct Case {
    std::string rotate;
    Point a;
    Point b;
  };
  // At 90 degrees (x, y) maps to (y, x), at 180 to (612 - x, y) and at 270 to (792 - y, 612 - x).
  // -270 and 450 reduce to 90. An angle that is no multiple of 90, or is written as a real, counts
  // as no rotation.
  const std::vector<Case> cases = {
      {"/Rotate 90", {700, 100}, {700, 200}},
      {"/Rotate -270", {700, 100}, {700, 200}},
      {"/Rotate 450", {700, 100}, {700, 200}},
      {"/Rotate 180", {512, 700}, {412, 700}},
      {"/Rotate 270", {92, 512}, {92, 412}},
      {"/Rotate 45", {100, 92}, {200, 92}},
      {"/Rotate 90.0", {100, 92}, {200, 92}},
  };
  for (const Case& c : cases) {
    auto d = get_drawings(doc(c.rotate, "100 700 m 200 700 l S"), 0);
    ASSERT_EQ(d.size(), 1u) << c.rotate;
    EXPECT_EQ(d[0].items[0].points[0], c.a) << c.rotate;
    EXPECT_EQ(d[0].items[0].points[1], c.b) << c.rotate;
  }
}

TEST(Drawings, RectanglesStayNormalised) {
  auto d = get_drawings(doc("/Rotate 270", "10 20 30 40 re f"), 0);
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].items[0].kind, interp::kItemRect);
  // The corners (10, 20) and (40, 60) map to (772, 602) and (732, 572), so they must be reordered
  // to keep the smaller one first.
  const Point lo = d[0].items[0].points[0];
  const Point hi = d[0].items[0].points[1];
  EXPECT_EQ(lo, (Point{732, 572}));
  EXPECT_EQ(hi, (Point{772, 602}));
  EXPECT_EQ(d[0].rect, (Rect{732, 572, 772, 602}));
}

TEST(Drawings, HiddenLayersAndForms) {
  auto store = doc("", "/OC /L BDC 0 0 5 5 re f EMC /Fm Do 1 1 m 2 2 l S",
                   "/OCProperties<</OCGs[5 0 R]/D<</OFF[5 0 R]>>>>",
                   "<</Properties<</L 5 0 R>>/XObject<</Fm 6 0 R>>>>");
  // Object 5, which /L names, is switched off by the OFF list, so the fill between BDC and EMC is
  // dropped and the stroke remains.
  auto c = collect_drawings(store, 0, std::nullopt);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].type, 0);
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</XObject<</Fm 6 0 R>>>>>>")
      .add(4, stream("", "/Fm Do"))
      .add(6, stream("/Subtype/Form/BBox[0 0 10 10]", "0 0 m 3 0 l S"));
  auto with_form = testdoc::open(b);
  auto f = collect_drawings(with_form, 0, std::nullopt);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].items[0].points[1], (Point{3, 0}));
}

}  // namespace
}  // namespace pagewren::content::page_drawings
