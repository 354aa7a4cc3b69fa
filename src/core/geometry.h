#pragma once
// Plain geometry values shared by every layer: points, rectangles,
// matrices and quadrilaterals in 64-bit floats, and pixel rectangles; and
// the one home of the operations on them that several layers need
// (rectangle normalisation, matrix product, transform and inverse, the page
// display matrix).
#include <cstdint>
#include <optional>
#include <utility>

namespace pagewren::core {

// The smaller and the larger of two numbers where a NaN loses to a number,
// as std::fmin / std::fmax give them (equal values give the second), but
// inline: the library calls are out of line and sit in the hottest loops.
inline double min_num(double x, double y) { return (x < y || y != y) ? x : y; }
inline double max_num(double x, double y) { return (x > y || y != y) ? x : y; }

struct Point {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

// (x0, y0) and (x1, y1) are two opposite corners; a normalised rectangle has
// x0 <= x1 and y0 <= y1.
struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct Matrix {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// Four corners, in the order of /QuadPoints: upper left, upper right,
// lower left, lower right.
struct Quad {
  Point ul;
  Point ur;
  Point ll;
  Point lr;

  friend bool operator==(const Quad&, const Quad&) = default;
};

// A rectangle of pixel positions: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct IRect {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;

  friend bool operator==(const IRect&, const IRect&) = default;
};

// Per axis the smaller coordinate first. A NaN coordinate stays where it is
// (it compares false), so such a rectangle keeps its order.
constexpr Rect normalized(Rect r) {
  if (r.x1 < r.x0) std::swap(r.x0, r.x1);
  if (r.y1 < r.y0) std::swap(r.y0, r.y1);
  return r;
}

// The point mapped through `m`.
constexpr Point transform(const Matrix& m, Point p) { return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

// The product M x N: `m` applied first, then `n`.
constexpr Matrix concat(const Matrix& m, const Matrix& n) {
  return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// The inverse of `m`; none when its determinant is 0.
constexpr std::optional<Matrix> inverse(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0.0) return std::nullopt;
  const double inv = 1.0 / det;
  const double a = m.d * inv;
  const double b = -m.b * inv;
  const double c = -m.c * inv;
  const double d = m.a * inv;
  return Matrix{a, b, c, d, -(m.e * a + m.f * c), -(m.e * b + m.f * d)};
}

// Whether a matrix rotates, shears or mirrors: b or c is not 0, or a or d
// is negative.
constexpr bool turns_or_mirrors(const Matrix& m) { return m.b != 0.0 || m.c != 0.0 || m.a < 0.0 || m.d < 0.0; }

// The display matrix of a page: from default user space to the space of its
// box turned by `rotation` (0, 90, 180 or 270; anything else counts as 0),
// origin at the top-left corner, y downwards.
constexpr Matrix page_display_matrix(Rect box, int rotation) {
  const Rect c = normalized(box);
  switch (rotation) {
    case 90: return Matrix{0, 1, 1, 0, -c.y0, -c.x0};
    case 180: return Matrix{-1, 0, 0, 1, c.x1, -c.y0};
    case 270: return Matrix{0, -1, -1, 0, c.y1, c.x1};
    default: return Matrix{1, 0, 0, -1, -c.x0, c.y1};
  }
}

// The inverse of page_display_matrix: from the displayed page (origin at
// the top-left corner of the box turned by `rotation`, y downwards) back to
// default user space. Written out rather than inverted so that an unturned
// page maps (x, y) to exactly (x0 + x, y1 - y).
constexpr Matrix page_user_matrix(Rect box, int rotation) {
  const Rect c = normalized(box);
  switch (rotation) {
    case 90: return Matrix{0, 1, 1, 0, c.x0, c.y0};
    case 180: return Matrix{-1, 0, 0, 1, c.x1, c.y0};
    case 270: return Matrix{0, -1, -1, 0, c.x1, c.y1};
    default: return Matrix{1, 0, 0, -1, c.x0, c.y1};
  }
}

// The smallest rectangle holding the corners of `r` mapped through `m`.
inline Rect transform_rect(const Matrix& m, Rect r) {
  const Point p[4] = {transform(m, {r.x0, r.y0}), transform(m, {r.x1, r.y0}), transform(m, {r.x0, r.y1}),
                      transform(m, {r.x1, r.y1})};
  Rect out{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Point& q : p) {
    out.x0 = min_num(out.x0, q.x);
    out.y0 = min_num(out.y0, q.y);
    out.x1 = max_num(out.x1, q.x);
    out.y1 = max_num(out.y1, q.y);
  }
  return out;
}

// The one space in which page methods take and return coordinates: the
// page as displayed (its crop box turned by /Rotate), origin at the top-left
// corner, y downwards, in points; what text extraction, search, drawings
// and rendering at 72 dpi measure in. Writers map it into default user
// space through `to_user`; readers of stored user-space values map them
// back through `to_page`.
//
// `upright` serves what is written to read upright as the page is
// displayed (text, stamps, placed images): its "upright frame" has y
// upwards and coincides with user space on an unturned page, where
// `upright` is exactly the identity, so laying text out in the frame and
// then mapping it leaves an unturned page's content as it always was.
struct PageSpace {
  Matrix to_user;
  Matrix to_page;
  Matrix upright;
  int rotation = 0;
  Rect box;  // the crop box, normalised

  static constexpr PageSpace of(Rect cropbox, int rotation) {
    const Rect c = normalized(cropbox);
    const int r = rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
    PageSpace s;
    s.to_user = page_user_matrix(c, r);
    s.to_page = page_display_matrix(c, r);
    s.rotation = r;
    s.box = c;
    // frame -> page space (x - x0, y1 - y), then page space -> user space.
    if (r != 0) s.upright = concat(Matrix{1, 0, 0, -1, -c.x0, c.y1}, s.to_user);
    return s;
  }

  // Whether the display turns the page by a quarter (width and height swap).
  bool quarter_turn() const { return rotation == 90 || rotation == 270; }

  // The page as displayed: (0, 0, width, height) in page space.
  Rect extent() const {
    const double w = box.x1 - box.x0, h = box.y1 - box.y0;
    return quarter_turn() ? Rect{0.0, 0.0, h, w} : Rect{0.0, 0.0, w, h};
  }

  Point user(Point p) const { return transform(to_user, p); }
  // Corner by corner, normalised.
  Rect user(Rect r) const { return transform_rect(to_user, r); }
  Point page(Point p) const { return transform(to_page, p); }
  Rect page(Rect r) const { return transform_rect(to_page, r); }

  // `m`, a matrix into the upright frame, followed by the frame's map into
  // user space; `m` itself on an unturned page.
  Matrix from_upright(const Matrix& m) const { return rotation == 0 ? m : concat(m, upright); }

  // A point of page space in the upright frame.
  Point frame(Point p) const { return {box.x0 + p.x, box.y1 - p.y}; }
  // A rectangle of page space in the upright frame, normalised.
  Rect frame(Rect r) const {
    return {box.x0 + min_num(r.x0, r.x1), box.y1 - max_num(r.y0, r.y1), box.x0 + max_num(r.x0, r.x1),
            box.y1 - min_num(r.y0, r.y1)};
  }
};

}  // namespace pagewren::core
