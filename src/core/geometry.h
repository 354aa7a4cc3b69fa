#pragma once
// Plain geometry values shared by every layer: points, rectangles,
// matrices and quadrilaterals in 64-bit floats, and pixel rectangles.
#include <cstdint>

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

}  // namespace pagewren::core
