#pragma once
// Character classes and small geometry helpers of the layout stages.
#include <cmath>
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
// Grows `acc` by `r` when r is non-empty; an empty acc takes r.
inline void include_rect(Rect& acc, const Rect& r) {
  if (rect_empty(r)) return;
  acc = rect_empty(acc) ? r : rect_union(acc, r);
}

}  // namespace pagewren::text::layout
