#pragma once
// Character classes and small geometry helpers of the layout stages.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/numeric.h"
#include "core/utf8.h"
#include "text/textpage.h"

namespace pagewren::text::layout {

// The total-order sorts, medians and saturating casts every layout stage uses.
using core::median_total;
using core::median_total_in_place;
using core::saturating_u32;
using core::sort_total;
using core::stable_sort_total;
using core::total_cmp;
using core::total_less;

inline constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// Code points of UTF-8 text; malformed bytes give U+FFFD each.
std::vector<std::uint32_t> code_points(std::string_view utf8);
using core::for_each_code_point;
using core::append_utf8;
using core::max_num;
using core::min_num;

using core::is_white_space;
bool is_alphabetic(std::uint32_t cp);
bool is_numeric(std::uint32_t cp);
// ASCII letter, or from U+00AA up with the Alphabetic property.
bool is_letter(std::uint32_t cp);
// ASCII digit or letter, or Alphabetic or Numeric.
bool is_alphanumeric(std::uint32_t cp);
bool is_rtl(std::uint32_t cp);

inline Point apply(const Matrix& m, double x, double y) { return core::transform(m, Point{x, y}); }
inline Point apply_linear(const Matrix& m, double x, double y) { return {m.a * x + m.c * y, m.b * x + m.d * y}; }
inline bool rect_empty(const Rect& r) { return !(r.x1 > r.x0) || !(r.y1 > r.y0); }
inline Rect rect_union(const Rect& a, const Rect& b) {
  return {min_num(a.x0, b.x0), min_num(a.y0, b.y0), max_num(a.x1, b.x1), max_num(a.y1, b.y1)};
}
inline bool finite_point(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
// Grows `acc` by `r` when r is non-empty; an empty acc takes r.
inline void include_rect(Rect& acc, const Rect& r) {
  if (rect_empty(r)) return;
  acc = rect_empty(acc) ? r : rect_union(acc, r);
}

// The values a median is taken of, kept as up to kDistinct distinct values
// (by bits) with their counts while there are no more (one baseline, one
// glyph height, a few font sizes: the common cases), and written out into
// the list at the first value past them. The median is the one the full
// list would give.
class MedianInput {
 public:
  explicit MedianInput(std::vector<double>& list) : list_(list) { list_.clear(); }
  [[gnu::always_inline]] void add(double v) {
    if (listed_) {
      list_.push_back(v);
      return;
    }
    const auto b = std::bit_cast<std::uint64_t>(v);
    if (distinct_ != 0 && b == bits_[0]) {
      ++counts_[0];
      return;
    }
    add_other(b);
  }
  bool empty() const { return distinct_ == 0; }
  // Every value added is the first one.
  bool one_value() const { return distinct_ == 1; }
  // The element at index n/2 in total order, as median_total_in_place gives
  // it (values equal in total order are the same bits).
  double median() {
    if (listed_) return median_total_in_place(list_);
    if (distinct_ == 0) return 0.0;
    if (distinct_ == 1) return value(0);
    std::array<std::size_t, kDistinct> order{};
    std::size_t total = 0;
    for (std::size_t k = 0; k < distinct_; ++k) {
      order[k] = k;
      total += counts_[k];
    }
    // (At most kDistinct values, all different: sorted by insertion.)
    for (std::size_t k = 1; k < distinct_; ++k) {
      const std::size_t o = order[k];
      std::size_t j = k;
      for (; j > 0 && total_less(value(o), value(order[j - 1])); --j) order[j] = order[j - 1];
      order[j] = o;
    }
    std::size_t seen = 0;
    for (std::size_t k = 0; k < distinct_; ++k) {
      seen += counts_[order[k]];
      if (seen > total / 2) return value(order[k]);
    }
    return value(order[distinct_ - 1]);
  }

 private:
  static constexpr std::size_t kDistinct = 8;

  double value(std::size_t k) const { return std::bit_cast<double>(bits_[k]); }

  void add_other(std::uint64_t b) {
    for (std::size_t k = 1; k < distinct_; ++k) {
      if (bits_[k] == b) {
        ++counts_[k];
        return;
      }
    }
    if (distinct_ < kDistinct) {
      bits_[distinct_] = b;
      counts_[distinct_] = 1;
      ++distinct_;
      return;
    }
    for (std::size_t k = 0; k < distinct_; ++k) list_.insert(list_.end(), counts_[k], value(k));
    list_.push_back(std::bit_cast<double>(b));
    listed_ = true;
  }

  std::vector<double>& list_;
  std::array<std::uint64_t, kDistinct> bits_{};
  std::array<std::size_t, kDistinct> counts_{};
  std::size_t distinct_ = 0;
  bool listed_ = false;
};

}  // namespace pagewren::text::layout
