#pragma once
// The order of the sorted text forms: records by the top-left corner of
// their boxes, y first, then x, stable over page order. Doubles compare in
// the IEEE total order (-NaN < -inf < ... < -0.0 < 0.0 < ... < inf < NaN),
// so NaN coordinates sort deterministically instead of breaking the sort.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace pagewren::api {

// A key of the IEEE total order of doubles, compared as signed integers.
inline std::int64_t total_order_key(double d) {
  const auto i = std::bit_cast<std::int64_t>(d);
  return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

// The positions 0..n-1 sorted stably by the (y, x) pair key_of(i) gives.
template <class KeyOf>
std::vector<std::size_t> sorted_order(std::size_t n, KeyOf key_of) {
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [y, x] = key_of(i);
    keys.emplace_back(total_order_key(y), total_order_key(x));
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace pagewren::api
