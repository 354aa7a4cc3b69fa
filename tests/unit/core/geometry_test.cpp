#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/geometry.h"

namespace pagewren::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The inline helpers stand in for std::fmin / std::fmax in hot loops: they
// must pick the same value, NaN included. Between -0 and +0 the library may
// return either (and the compiler's built-in forms differ from libm's), so
// there only the value is compared.
TEST(MinMaxNum, AgreeWithLibraryForms) {
  const double values[] = {-kInf, -2.5, -0.0, 0.0, 1e-300, 3.0, kInf, kNaN};
  for (double x : values) {
    for (double y : values) {
      const double lo = min_num(x, y), hi = max_num(x, y);
      const double want_lo = std::fmin(x, y), want_hi = std::fmax(x, y);
      SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
      const bool two_zeros = x == 0.0 && y == 0.0;
      EXPECT_EQ(std::isnan(lo), std::isnan(want_lo));
      EXPECT_EQ(std::isnan(hi), std::isnan(want_hi));
      if (!std::isnan(want_lo)) {
        EXPECT_EQ(lo, want_lo);
        if (!two_zeros) {
          EXPECT_EQ(std::signbit(lo), std::signbit(want_lo));
        }
      }
      if (!std::isnan(want_hi)) {
        EXPECT_EQ(hi, want_hi);
        if (!two_zeros) {
          EXPECT_EQ(std::signbit(hi), std::signbit(want_hi));
        }
      }
    }
  }
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(Normalized, SwapsPerAxisAndLeavesNaNInPlace) {
  struct Case {
    Rect in, want;
  };
  const Case cases[] = {
      {{0, 0, 10, 20}, {0, 0, 10, 20}},
      {{10, 20, 0, 0}, {0, 0, 10, 20}},
      {{10, 0, 0, 20}, {0, 0, 10, 20}},
      {{5, 5, 5, 5}, {5, 5, 5, 5}},
      {{kInf, 1, -kInf, 0}, {-kInf, 0, kInf, 1}},
      {{kNaN, 3, 1, 2}, {kNaN, 2, 1, 3}},
      {{1, kNaN, 0, 2}, {0, kNaN, 1, 2}},
  };
  for (const Case& c : cases) {
    const Rect r = normalized(c.in);
    SCOPED_TRACE(testing::Message() << c.in.x0 << " " << c.in.y0 << " " << c.in.x1 << " " << c.in.y1);
    EXPECT_TRUE(same(r.x0, c.want.x0) && same(r.y0, c.want.y0) && same(r.x1, c.want.x1) && same(r.y1, c.want.y1));
  }
}

TEST(MatrixOps, ConcatTransformInverse) {
  const Matrix scale{2, 0, 0, 2, 0, 0}, shift{1, 0, 0, 1, 5, 7}, turn{0, 1, -1, 0, 3, 4};
  // The first matrix applies first.
  EXPECT_EQ(concat(scale, shift), (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(concat(shift, scale), (Matrix{2, 0, 0, 2, 10, 14}));
  EXPECT_EQ(transform(concat(turn, shift), Point{1, 2}), transform(shift, transform(turn, Point{1, 2})));
  for (const Matrix& m : {scale, shift, turn, Matrix{3, 1, 2, 5, -4, 9}}) {
    const auto inv = inverse(m);
    ASSERT_TRUE(inv);
    const Point p = transform(*inv, transform(m, Point{7, -3}));
    EXPECT_NEAR(p.x, 7, 1e-12);
    EXPECT_NEAR(p.y, -3, 1e-12);
  }
  EXPECT_FALSE(inverse(Matrix{1, 2, 2, 4, 0, 0}));
  EXPECT_FALSE(inverse(Matrix{0, 0, 0, 0, 1, 1}));
}

// The box's top-left corner (as the page shows it after rotation) maps to
// the origin and the opposite corner to (width, height) of the turned box.
TEST(PageDisplayMatrix, MapsTheTurnedBoxToTopLeftSpace) {
  const Rect box{10, 20, 110, 220};  // 100 wide, 200 high
  struct Case {
    int rotation;
    Point top_left;  // in default user space
    Point size;
  };
  const Case cases[] = {
      {0, {10, 220}, {100, 200}},  {90, {10, 20}, {200, 100}},   {180, {110, 20}, {100, 200}},
      {270, {110, 220}, {200, 100}}, {45, {10, 220}, {100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const Matrix m = page_display_matrix(Rect{110, 220, 10, 20}, c.rotation);  // any corner order
    EXPECT_EQ(transform(m, c.top_left), (Point{0, 0}));
    const Point opposite = transform(m, Point{box.x0 + box.x1 - c.top_left.x, box.y0 + box.y1 - c.top_left.y});
    EXPECT_EQ(opposite, c.size);
  }
}

TEST(Geometry, PageSpaceUprightFrame) {
  // The upright frame is user space on an unturned page (whatever the
  // box), and on a turned page a step along its x axis is a step to the
  // right as displayed, a step along its y axis one upwards.
  const Rect box{50, 60, 250, 360};
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const PageSpace s = PageSpace::of(box, rotation);
    EXPECT_EQ(transform(s.to_page, transform(s.to_user, Point{7, 9})), (Point{7, 9}));
    const Point origin = s.page(transform(s.upright, Point{100, 100}));
    const Point right = s.page(transform(s.upright, Point{101, 100}));
    const Point up = s.page(transform(s.upright, Point{100, 101}));
    EXPECT_EQ((Point{right.x - origin.x, right.y - origin.y}), (Point{1, 0}));
    EXPECT_EQ((Point{up.x - origin.x, up.y - origin.y}), (Point{0, -1}));
    // A page-space point reaches the same user-space point either way.
    EXPECT_EQ(transform(s.upright, s.frame(Point{30, 40})), s.user(Point{30, 40}));
    if (rotation == 0) {
      EXPECT_EQ(s.upright, Matrix{});
      EXPECT_EQ(s.frame(Rect{30, 40, 10, 20}), s.user(Rect{30, 40, 10, 20}));
    }
  }
}

}  // namespace
}  // namespace pagewren::core
