/*
 * Maps captured paths through a matrix so that they share coordinates with the page's words. Lines
 * and curves are mapped point by point, while rectangles, bounds and clips go through mapped_box
 * and stay axis-aligned. The input is left untouched, as each record is copied before its
 * coordinates are replaced.
 */
#include "text/tables/paths.h"

#include <limits>

namespace pagewren::text::tables {

using core::Matrix;
using core::max_num;
using core::min_num;
using core::Point;
using core::Rect;

namespace {

// The box of a rectangle's four corners after the mapping.
Rect mapped_box(const Matrix& m, Point a, Point b) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inside out so that the first number on each side replaces the infinity.
  Rect box{inf, inf, -inf, -inf};
  // Two opposite corners are not enough: turned by 45 degrees, the corners (0,0) and (1,1) of a
  // unit square share one x, and the other two give the width.
  for (Point p : {a, Point{b.x, a.y}, Point{a.x, b.y}, b}) {
    const Point q = core::transform(m, p);
    box.x0 = min_num(box.x0, q.x);
    box.y0 = min_num(box.y0, q.y);
    box.x1 = max_num(box.x1, q.x);
    box.y1 = max_num(box.y1, q.y);
  }
  return box;
}

}  // namespace

std::vector<content::interp::CapturedPath> paths_to_table_space(std::span<const content::interp::CapturedPath> paths,
                                                                const Matrix& matrix) {
  std::vector<content::interp::CapturedPath> out;
  out.reserve(paths.size());
  for (const content::interp::CapturedPath& path : paths) {
    content::interp::CapturedPath& mapped = out.emplace_back(path);
    for (content::interp::PathItem& item : mapped.items) {
      if (item.kind == content::interp::kItemLine || item.kind == content::interp::kItemCurve) {
        // A curve has four points to map, a line two.
        const std::size_t n = item.kind == content::interp::kItemCurve ? 4 : 2;
        for (std::size_t i = 0; i < n; ++i) item.points[i] = core::transform(matrix, item.points[i]);
      } else {
        const Rect box = mapped_box(matrix, item.points[0], item.points[1]);
        item.points[0] = Point{box.x0, box.y0};
        item.points[1] = Point{box.x1, box.y1};
      }
    }
    mapped.rect = mapped_box(matrix, Point{path.rect.x0, path.rect.y0}, Point{path.rect.x1, path.rect.y1});
    if (path.clip) {
      mapped.clip = mapped_box(matrix, Point{path.clip->x0, path.clip->y0}, Point{path.clip->x1, path.clip->y1});
    }
  }
  return out;
}

}  // namespace pagewren::text::tables
