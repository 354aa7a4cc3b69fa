/*
 * Tests how path items become contours, how stroke settings are read, and how clips and strokes
 * land on pixels. The path tests compare a contour's verbs written as letters. The drawing tests
 * start from a transparent canvas with an identity matrix, so path coordinates are pixel
 * coordinates, and read alpha back after filling or stroking. Clips are state on the canvas: a
 * clip call narrows whatever clip is current, and later drawing obeys it until a restore or reset.
 * The mask byte count is checked beside the pixels, since sharing and releasing masks doesn't show
 * in the picture.
 */
#include "render/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "render/draw_ops.h"

namespace pagewren::render::canvas {
namespace {

using content::interp::kItemCurve;
using content::interp::kItemLine;
using content::interp::kItemRect;
using core::Matrix;
using core::Point;

PathItem line(double x0, double y0, double x1, double y1) { return PathItem{kItemLine, {Point{x0, y0}, Point{x1, y1}}}; }
// The two points are opposite corners in either order; build_path sorts them out.
PathItem rect(double x0, double y0, double x1, double y1) { return PathItem{kItemRect, {Point{x0, y0}, Point{x1, y1}}}; }

// The letters are indexed by the enumerator's value, so Verb must stay in the order move, line,
// curve, close. A path that is absent gives "none", which no verb string can equal.
std::string verbs(const std::optional<Path>& p) {
  if (!p) return "none";
  std::string s;
  for (Verb v : p->verbs) s += "MLCZ"[static_cast<int>(v)];
  return s;
}

TEST(BuildPath, Contours) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Gaps are measured from the end of the last drawn item: 0.0000005 is under the tolerance and
  // joins, 0.000002 is over it and adds a second M. An item with a NaN is dropped whole, so the
  // item after it still finds the pen at (10, 0).
  const struct {
    const char* name;
    std::vector<PathItem> items;
    bool close;
    std::string verbs;
  } cases[] = {
      {"joined lines", {line(0, 0, 10, 0), line(10, 0, 10, 10)}, false, "MLL"},
      {"within 1e-6 still joins", {line(0, 0, 10, 0), line(10, 0.0000005, 10, 10)}, false, "MLL"},
      {"past 1e-6 a new contour", {line(0, 0, 10, 0), line(10, 0.000002, 10, 10)}, false, "MLML"},
      {"one line", {line(0, 0, 10, 0)}, false, "ML"},
      {"one line closed", {line(0, 0, 10, 0)}, true, "MLZ"},
      {"rectangle", {rect(10, 20, 0, 0)}, false, "MLLLZ"},
      {"zero-width rectangle", {rect(0, 0, 0, 20)}, false, "none"},
      {"NaN skipped, next continues from the last drawn end",
       {line(0, 0, 10, 0), line(10, 0, nan, 5), line(10, 0, 20, 0)}, false, "MLL"},
      {"empty", {}, false, "none"},
      {"line after a rectangle reopens it", {rect(0, 0, 10, 10), line(0, 0, 5, 5)}, false, "MLLLZML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verbs(build_path(c.items, c.close)), c.verbs);
  }
  // Corners given as (10, 20) and (0, 0) must come out starting at the smallest x and y, then
  // along x first.
  auto r = build_path(std::vector<PathItem>{rect(10, 20, 0, 0)}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->points, (std::vector<Point>{{0, 0}, {10, 0}, {10, 20}, {0, 20}}));
}

TEST(StrokeParameters, LineScaleAndDashNumbers) {
  // The scale is the square root of the determinant: 2 x 3 = 6, whose root is 2.449.
  EXPECT_FLOAT_EQ(line_scale(Matrix{2, 0, 0, 3, 0, 0}, Matrix{}), 2.4494898f);
  // The determinant is 1 x 4 - 2 x 2 = 0; a singular matrix falls back to 1 instead of scaling
  // widths to nothing.
  EXPECT_EQ(line_scale(Matrix{1, 2, 2, 4, 0, 0}, Matrix{}), 1.0f);
  // Each number is multiplied by the scale, the unreadable "x" is dropped, and -1 is raised to 0.
  EXPECT_EQ(dash_numbers("3 2 x -1", 2.0f), (std::vector<float>{6, 4, 0}));
}

TEST(StrokeParameters, Styles) {
  // Dashes, phase and width are all scaled: "[3 x 2] 1" at scale 2 gives 6 and 4 with phase 2. An
  // all-zero pattern or misplaced brackets mean a solid line. A width of zero or less becomes 1
  // whatever the scale, as the rows with scales 2 and 5 show.
  const struct {
    const char* dashes;
    double width;
    float scale;
    std::vector<float> dash;
    float phase;
    float style_width;
  } cases[] = {
      {"[3 2] 0", 1, 2, {6, 4}, 0, 2},
      {"[0 0] 0", 1, 2, {}, 0, 2},
      {"[] 0", 1, 2, {}, 0, 2},
      {"[3 x 2] 1", 1, 2, {6, 4}, 2, 2},
      {"]3 2[", 1, 2, {}, 0, 2},
      {"", 0, 2, {}, 0, 1},
      {"", -3, 5, {}, 0, 1},
      {"", 2, 2, {}, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dashes);
    StrokeStyle s = stroke_style(c.dashes, c.width, c.scale);
    EXPECT_EQ(s.dash, c.dash);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.width, c.style_width);
  }
}

// A canvas of w x h transparent pixels whose page space is its pixels, y down.
Canvas blank(std::uint32_t w, std::uint32_t h) {
  auto c = Canvas::blank(w, h, Matrix{});
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Pixels are four bytes with alpha last, so x = 50 reads byte 203 of the row.
std::uint8_t alpha_at(const Canvas& c, std::uint32_t x, std::uint32_t y) { return c.row(y)[x * 4 + 3]; }

TEST(Clip, RectanglesIntersectAndRestore) {
  Canvas c = blank(100, 100);
  const Rgba black{0, 0, 0, 255};
  // Saved before any clip is set, so the restore below must bring back a null clip, which means
  // that nothing is clipped.
  c.save();
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(10, 10, 60, 60)}, Matrix{}, false));
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(40, 40, 90, 90)}, Matrix{}, false));
  fill_path(c, std::vector<PathItem>{rect(0, 0, 100, 100)}, true, black, Matrix{}, false);
  // Only the overlap from 40 to 60 may be painted: (20, 20) lies in the first rectangle alone and
  // (70, 70) in the second alone.
  EXPECT_EQ(alpha_at(c, 50, 50), 255);
  EXPECT_EQ(alpha_at(c, 20, 20), 0);
  EXPECT_EQ(alpha_at(c, 70, 70), 0);
  // Pixel-aligned rectangles need no coverage bytes.
  EXPECT_FALSE(c.clip->has_coverage());
  EXPECT_EQ(c.masks->live(), 0u);
  c.restore();
  EXPECT_EQ(c.clip, nullptr);
  fill_path(c, std::vector<PathItem>{rect(0, 0, 100, 100)}, true, black, Matrix{}, false);
  EXPECT_EQ(alpha_at(c, 20, 20), 255);
}

TEST(Clip, CoverageMultiplies) {
  // Half a pixel column, twice: 255 x 128 then 128 x 128.
  Canvas c = blank(4, 4);
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(0, 0, 1.5, 4)}, Matrix{}, false));
  EXPECT_EQ(c.clip->at(0, 1), 255);
  EXPECT_NEAR(c.clip->at(1, 1), 128, 1);
  // This covers the other half of column 1, so the exact intersection there is empty. Coverages
  // are multiplied rather than intersected, which leaves 128 x 128 / 255, about 64.
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(1.5, 0, 4, 4)}, Matrix{}, false));
  EXPECT_EQ(c.clip->at(0, 1), 0);
  EXPECT_NEAR(c.clip->at(1, 1), 64, 1);
  EXPECT_EQ(mul_255(255, 128), 128);
  EXPECT_EQ(mul_255(128, 128), 64);
}

TEST(Clip, SamePathAgainCostsNothing) {
  Canvas c = blank(100, 100);
  std::vector<PathItem> triangle = {line(0, 0, 100, 0), line(100, 0, 50, 100), line(50, 100, 0, 0)};
  ASSERT_TRUE(clip_path(c, triangle, Matrix{}, false));
  // Kept as a bare address to show that the very same mask is reused, not an equal copy.
  const ClipMask* first = c.clip.get();
  const std::uint64_t live = c.masks->live();
  for (int i = 0; i < 100; ++i) {
    c.save();
    ASSERT_TRUE(clip_path(c, triangle, Matrix{}, false));
  }
  EXPECT_EQ(c.clip.get(), first);
  EXPECT_EQ(c.masks->live(), live);
  // The other fill rule is another clip.
  ASSERT_TRUE(clip_path(c, triangle, Matrix{}, true));
  // A simple triangle covers the same area under both rules, so this shows that the rule itself is
  // part of what is compared.
  EXPECT_NE(c.clip.get(), first);
}

TEST(Clip, EmptyAndZeroArea) {
  Canvas c = blank(10, 10);
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{}, Matrix{}, false));
  EXPECT_EQ(c.clip, nullptr);  // no segments: nothing clipped
  // A rectangle covering the canvas changes nothing and allocates nothing.
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(-5, -5, 20, 20)}, Matrix{}, false));
  EXPECT_EQ(c.clip, nullptr);
  // Unlike an empty path, a rectangle without area is a real clip that hides everything.
  ASSERT_TRUE(clip_path(c, std::vector<PathItem>{rect(3, 3, 3, 3)}, Matrix{}, false));
  ASSERT_NE(c.clip, nullptr);
  EXPECT_TRUE(c.visible().empty());
  fill_path(c, std::vector<PathItem>{rect(0, 0, 10, 10)}, true, Rgba{}, Matrix{}, false);
  EXPECT_EQ(alpha_at(c, 5, 5), 0);
}

TEST(Clip, MaskBudgetEndsDeepNesting) {
  // Nested triangles on a large canvas: each saved level keeps its mask.
  Canvas c = blank(5000, 6000);
  Status last;
  int levels = 0;
  // Stops at the first refused clip, which is counted in levels too.
  for (; levels < 1024 && last; ++levels) {
    // Moving one corner by a pixel per level makes every path different; an identical one would
    // reuse the current mask and never use up the budget.
    const double d = levels;
    std::vector<PathItem> triangle = {line(d, 0, 5000, 0), line(5000, 0, 2500, 6000), line(2500, 6000, d, 0)};
    c.save();
    last = clip_path(c, triangle, Matrix{}, false);
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().display(), "limit exceeded: clip masks too large");
  EXPECT_LE(c.masks->live(), kMaxClipMaskBytes);
  EXPECT_LT(levels, 64);
  // No restore has run, so reaching zero shows that the reset also lets go of the masks held by
  // the saved levels.
  c.reset_clip();
  EXPECT_EQ(c.masks->live(), 0u);
}

TEST(Stroke, HostileGeometryIsBounded) {
  Canvas c = blank(200, 200);
  const Rgba black{0, 0, 0, 255};
  StrokeStyle style;
  style.width = 3;
  const double big = 1e30, inf = std::numeric_limits<double>::infinity();
  std::vector<PathItem> items = {line(0, 0, big, big), line(big, big, -big, 5), line(-big, 5, inf, 0),
                                 PathItem{kItemCurve, {Point{0, 0}, Point{1e15, -1e15}, Point{-1e15, 1e15}, Point{100, 0}}}};
  // Nothing is checked after these two calls: the point is that they return at all with huge and
  // infinite coordinates.
  stroke_path(c, items, true, black, style, Matrix{});
  fill_path(c, items, true, black, Matrix{}, true);
  style.dash = {0.0001f};
  stroke_path(c, std::vector<PathItem>{line(0, 100, 1e6, 100)}, false, black, style, Matrix{});
  EXPECT_EQ(alpha_at(c, 150, 100), 255);  // too fine a pattern strokes solid
  style.dash = {};
  style.width = 1e30f;
  style.cap = 1;
  style.join = 1;
  stroke_path(c, std::vector<PathItem>{line(0, 0, 10, 10), line(10, 10, 20, 0)}, false, black, style, Matrix{});
  // The path ends at (20, 0), so only the enormous width can ink the far corner.
  EXPECT_EQ(alpha_at(c, 199, 199), 255);
}

TEST(Stroke, LongPatternsAreDashedToo) {
  // 40 values: past what the rasteriser's dasher takes.
  Canvas c = blank(200, 10);
  StrokeStyle style;
  style.width = 2;
  // Dashes of 3 and gaps of 2 repeat every 5 pixels: pixel 1 is in the first dash, 3 in the gap
  // from 3 to 5, and 6 in the second dash.
  for (int i = 0; i < 40; ++i) style.dash.push_back(i % 2 == 0 ? 3.0f : 2.0f);
  stroke_path(c, std::vector<PathItem>{line(0, 5, 200, 5)}, false, Rgba{0, 0, 0, 255}, style, Matrix{});
  EXPECT_EQ(alpha_at(c, 1, 5), 255);
  EXPECT_EQ(alpha_at(c, 3, 5), 0);
  EXPECT_EQ(alpha_at(c, 6, 5), 255);
}

// A subpath of zero length paints a disc of the width with round caps, a
// square of the width along the cap axis with square caps, and nothing with
// butt caps; a point among other subpaths counts on its own.
TEST(Stroke, ZeroLengthSubpathsAreDots) {
  // Makes (s, s) a unit vector at 45 degrees. The turned square of side 10 reaches 7.07 from its
  // centre along x and y, so (50, 44) is inked and (45, 45) is clear; unturned, it would be the
  // reverse.
  const double s = std::sqrt(0.5);
  const struct {
    const char* name;
    std::uint8_t cap;
    Point axis;
    std::vector<PathItem> items;
    std::vector<std::pair<int, int>> inked, clear;  // pixels (x, y)
  } cases[] = {
      {"round", 1, {1, 0}, {line(50, 50, 50, 50)}, {{50, 50}, {46, 50}, {50, 53}}, {{56, 50}, {54, 54}, {20, 20}}},
      {"square", 2, {1, 0}, {line(50, 50, 50, 50)}, {{46, 46}, {53, 53}, {50, 50}}, {{57, 50}, {50, 43}}},
      {"butt", 0, {1, 0}, {line(50, 50, 50, 50)}, {}, {{50, 50}, {49, 49}}},
      {"square turned by 45 degrees", 2, {s, s}, {line(50, 50, 50, 50)}, {{50, 44}, {55, 50}}, {{45, 45}, {54, 54}}},
      {"beside a line", 1, {1, 0}, {line(10, 10, 30, 10), line(50, 50, 50, 50)}, {{50, 50}, {20, 10}}, {{40, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas = blank(100, 100);
    StrokeStyle style;
    style.width = 10;
    style.cap = c.cap;
    // A subpath of zero length has no direction of its own, so the square cap takes it from here.
    style.cap_axis = c.axis;
    stroke_path(canvas, c.items, false, Rgba{0, 0, 0, 255}, style, Matrix{});
    // Above 200 rather than exactly 255 leaves room for antialiasing near an edge, while the clear
    // pixels must be untouched.
    for (auto [x, y] : c.inked) EXPECT_GT(alpha_at(canvas, x, y), 200) << x << "," << y;
    for (auto [x, y] : c.clear) EXPECT_EQ(alpha_at(canvas, x, y), 0) << x << "," << y;
  }
}

}  // namespace
}  // namespace pagewren::render::canvas
