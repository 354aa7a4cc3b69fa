/*
 * Collects a glyph's segments into one path and measures it at the end. Each segment first makes
 * sure a contour is open, then appends its verb and points and advances the current point, which a
 * quadratic needs as its start. After a close, a segment that comes without a move reopens at the
 * last move point. Finishing moves the path out, so it is the last call on a sink.
 */
#include "render/glyph_outline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pagewren::render {

using canvas::Verb;
using core::Point;

void PathSink::move(float x, float y) {
  const Point p{x, y};
  // Moves to (0,0) and then (5,5) leave one Move at (5,5), so moves alone never reach the two
  // verbs finish asks for.
  if (!path_.verbs.empty() && path_.verbs.back() == Verb::Move) {
    path_.points.back() = p;
  } else {
    path_.verbs.push_back(Verb::Move);
    path_.points.push_back(p);
  }
  start_ = current_ = p;
  open_ = true;
}

void PathSink::open_contour() {
  if (open_) return;
  path_.verbs.push_back(Verb::Move);
  path_.points.push_back(start_);
  current_ = start_;
  open_ = true;
}

void PathSink::line(float x, float y) {
  open_contour();
  current_ = Point{x, y};
  path_.verbs.push_back(Verb::Line);
  path_.points.push_back(current_);
}

void PathSink::quad(float x1, float y1, float x, float y) {
  open_contour();
  // The cubic with control points two thirds of the way to the quadratic's.
  const Point p0 = current_;
  const Point q{x1, y1};
  const Point p{x, y};
  // From (0,0) through (3,3) to (6,0) the control points are (2,2) and (4,2).
  const Point c1{p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)};
  const Point c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
  path_.verbs.push_back(Verb::Cubic);
  path_.points.insert(path_.points.end(), {c1, c2, p});
  current_ = p;
}

void PathSink::curve(float x1, float y1, float x2, float y2, float x, float y) {
  open_contour();
  path_.verbs.push_back(Verb::Cubic);
  path_.points.insert(path_.points.end(), {Point{x1, y1}, Point{x2, y2}, Point{x, y}});
  current_ = Point{x, y};
}

void PathSink::close() {
  if (path_.verbs.empty() || path_.verbs.back() == Verb::Close) return;
  path_.verbs.push_back(Verb::Close);
  current_ = start_;
  open_ = false;
}

std::optional<GlyphPath> PathSink::finish() && {
  if (path_.verbs.size() < 2) return std::nullopt;
  // The inverted box lets the first finite point set both ends; an infinite coordinate ends up in
  // a bound and the path is refused.
  constexpr double inf = std::numeric_limits<double>::infinity();
  core::Rect b{inf, inf, -inf, -inf};
  for (const Point& p : path_.points) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  if (!(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1))) return std::nullopt;
  return GlyphPath{std::move(path_), b};
}

}  // namespace pagewren::render
