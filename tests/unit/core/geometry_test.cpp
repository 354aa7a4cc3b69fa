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

}  // namespace
}  // namespace pagewren::core
