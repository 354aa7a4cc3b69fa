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
// The code point of UTF-8 text at byte `i` (i < size), as code_points gives
// it; returns the index of the next one. ASCII is decoded inline.
std::size_t decode_code_point_slow(std::string_view utf8, std::size_t i, std::uint32_t& cp);
inline std::size_t decode_code_point(std::string_view utf8, std::size_t i, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(utf8[i]);
  if (b < 0x80) {
    cp = b;
    return i + 1;
  }
  return decode_code_point_slow(utf8, i, cp);
}
// Calls f with each code point of UTF-8 text (no vector made).
template <class F>
void for_each_code_point(std::string_view utf8, F f) {
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t cp;
    i = decode_code_point(utf8, i, cp);
    f(cp);
  }
}
using core::append_utf8;
using core::max_num;
using core::min_num;

bool is_white_space(std::uint32_t cp);
bool is_alphabetic(std::uint32_t cp);
bool is_numeric(std::uint32_t cp);
// ASCII letter, or from U+00AA up with the Alphabetic property.
bool is_letter(std::uint32_t cp);
// ASCII digit or letter, or Alphabetic or Numeric.
bool is_alphanumeric(std::uint32_t cp);
bool is_rtl(std::uint32_t cp);

inline Point apply(const Matrix& m, double x, double y) {
  return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}
inline Point apply_linear(const Matrix& m, double x, double y) { return {m.a * x + m.c * y, m.b * x + m.d * y}; }
// m applied first, then n.
inline Matrix concat(const Matrix& m, const Matrix& n) {
  return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}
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
