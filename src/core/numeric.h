#pragma once
// Small numeric helpers shared by every layer: IEEE total-order comparison
// and stable sorts on float keys, medians and saturating float-to-integer
// casts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace pagewren::core {

// A signed integer whose order is the IEEE 754 total order of the double:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// a < b in IEEE total order; never fails on NaN.
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// -1, 0 or 1 comparing a and b in IEEE total order.
inline int total_cmp(double a, double b) {
  const std::int64_t ka = total_order_key(a);
  const std::int64_t kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Stable sort of [first, last) by a double key under IEEE total order. Each
// key is computed once; a range already in order is left untouched.
template <class It, class KeyFn>
void stable_sort_total(It first, It last, KeyFn key) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n < 2) return;
  // Most ranges handed here are in order already: that is found without
  // taking any memory.
  {
    std::int64_t prev = total_order_key(key(first[0]));
    std::size_t i = 1;
    for (; i < n; ++i) {
      const std::int64_t k = total_order_key(key(first[static_cast<std::ptrdiff_t>(i)]));
      if (k < prev) break;
      prev = k;
    }
    if (i == n) return;
  }
  std::vector<std::pair<std::int64_t, std::size_t>> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {total_order_key(key(first[static_cast<std::ptrdiff_t>(i)])), i};
  // The position breaks ties, which keeps equal keys in their input order.
  std::sort(order.begin(), order.end());
  std::vector<std::iter_value_t<It>> moved;
  moved.reserve(n);
  for (const auto& o : order) moved.push_back(std::move(first[static_cast<std::ptrdiff_t>(o.second)]));
  std::move(moved.begin(), moved.end(), first);
}

// Ascending sort of doubles under IEEE total order. Values equal in that
// order are the same bits, so an unstable sort gives the stable result.
inline void sort_total(std::vector<double>& values) {
  std::sort(values.begin(), values.end(), [](double a, double b) { return total_less(a, b); });
}

// The element at index n/2 of the values sorted ascending in total order (the
// upper median for even n); 0 for no values. The in-place form reorders the
// values.
inline double median_total_in_place(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  // Values equal in total order are the same bits; lists of one value
  // (a line's sizes, its baselines) are common and need no selection.
  const auto bits = std::bit_cast<std::uint64_t>(values.front());
  bool one_value = true;
  for (double v : values) {
    if (std::bit_cast<std::uint64_t>(v) != bits) {
      one_value = false;
      break;
    }
  }
  if (one_value) return values.front();
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end(), [](double a, double b) { return total_less(a, b); });
  return *mid;
}
inline double median_total(std::vector<double> values) { return median_total_in_place(values); }

// Conversions toward zero that saturate at the target's range; NaN gives 0.
inline std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}
inline std::uint64_t saturating_u64(double x) {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}
inline std::uint32_t saturating_u32(double x) {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}
inline std::int32_t saturating_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}
// Integer-to-integer narrowing that clamps instead of wrapping.
inline std::uint32_t saturating_u32(std::uint64_t x) {
  return x > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x);
}

// Unsigned products and sums that stop at the type's largest value instead
// of wrapping, for sizes computed from untrusted numbers.
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// The smallest length or divisor used to normalise a direction (2^-52).
inline constexpr double kTinyLength = 2.220446049250313e-16;

}  // namespace pagewren::core
