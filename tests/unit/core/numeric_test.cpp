#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric.h"

namespace pagewren::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal keys keep their input order; NaN and signed zeros sort by total order.
TEST(StableSortTotal, KeepsInputOrderOfEqualKeys) {
  struct Case {
    std::vector<std::pair<double, int>> in;
    std::vector<int> want;  // tags in sorted order
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{1.0, 0}}, {0}},
      {{{1.0, 0}, {2.0, 1}, {3.0, 2}}, {0, 1, 2}},           // already sorted
      {{{3.0, 0}, {1.0, 1}, {3.0, 2}, {1.0, 3}}, {1, 3, 0, 2}},  // ties stay in order
      {{{0.0, 0}, {-0.0, 1}, {kNaN, 2}, {-kInf, 3}, {-kNaN, 4}}, {4, 3, 1, 0, 2}},
      {{{2.0, 0}, {2.0, 1}, {2.0, 2}, {1.0, 3}, {2.0, 4}}, {3, 0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    auto v = c.in;
    stable_sort_total(v.begin(), v.end(), [](const std::pair<double, int>& p) { return p.first; });
    std::vector<int> got;
    for (const auto& p : v) got.push_back(p.second);
    EXPECT_EQ(got, c.want);
  }
}

// Moves whole elements (not copies of keys) into place.
TEST(StableSortTotal, MovesOwningElements) {
  std::vector<std::vector<int>> v = {{3, 30}, {1, 10}, {2, 20}};
  stable_sort_total(v.begin(), v.end(), [](const std::vector<int>& e) { return static_cast<double>(e[0]); });
  EXPECT_EQ(v, (std::vector<std::vector<int>>{{1, 10}, {2, 20}, {3, 30}}));
}

TEST(MedianTotal, UpperMedianInTotalOrder) {
  struct Case {
    std::vector<double> in;
    double want;
  };
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{5.0}, 5.0},
      {{4.0, 1.0}, 4.0},
      {{3.0, 1.0, 2.0}, 2.0},
      {{9.0, 7.0, 1.0, 3.0}, 7.0},
      {{kNaN, 1.0, 2.0}, 2.0},     // NaN sorts last
      {{-kNaN, 1.0, 2.0}, 1.0},    // a negative NaN first
  };
  for (const Case& c : cases) EXPECT_EQ(median_total(c.in), c.want);
}

}  // namespace
}  // namespace pagewren::core
