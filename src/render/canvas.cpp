// Path painting through AGG: building, flattening, dashing, stroking and
// clipping.
#include "render/canvas.h"

#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "render/agg_driver.h"

namespace pagewren::render::canvas {

namespace {

using agg_driver::Area;
using agg_driver::area_of;
using agg_driver::DevicePath;
using agg_driver::kMaxCurveSegments;
using agg_driver::kMaxDeviceCoordinate;
using agg_driver::Rasterizer;
using core::Matrix;
using core::Point;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// ---- building ----

class Builder {
 public:
  // A move straight after a move replaces its point, so a contour without segments leaves nothing
  // behind and the verbs stay in step with the points.
  void move_to(Point p) {
    if (!path_.verbs.empty() && path_.verbs.back() == Verb::Move) {
      path_.points.back() = p;
    } else {
      path_.verbs.push_back(Verb::Move);
      path_.points.push_back(p);
    }
  }
  // Continues the contour, reopening it first after a close.
  void continue_from(Point p) {
    // After a close the current contour is finished, so a segment that goes on from there needs a
    // move of its own. Without it a line would follow a close directly, with no start recorded for
    // the new contour.
    if (reopen_) {
      move_to(p);
      reopen_ = false;
    }
  }
  void line_to(Point p) {
    path_.verbs.push_back(Verb::Line);
    path_.points.push_back(p);
  }
  void cubic_to(Point c1, Point c2, Point e) {
    path_.verbs.push_back(Verb::Cubic);
    path_.points.insert(path_.points.end(), {c1, c2, e});
  }
  void close() {
    // Closing an empty path or closing twice does nothing, so build_path can ask for a final close
    // even when the last item was a rectangle.
    if (path_.verbs.empty() || path_.verbs.back() == Verb::Close) return;
    path_.verbs.push_back(Verb::Close);
    reopen_ = true;
  }
  Path take() { return std::move(path_); }
  std::size_t verbs() const { return path_.verbs.size(); }
  // Set by close and cleared by build_path or continue_from once a new contour has been opened by
  // a move.
  bool reopen_ = false;

 private:
  Path path_;
};

// Tells whether a double still fits a 32-bit float: 1e39 is finite as a double but not here.
bool f32_finite(double v) { return std::isfinite(static_cast<float>(v)); }

}  // namespace

std::optional<Path> build_path(std::span<const PathItem> segments, bool close) {
  using content::interp::kItemCurve;
  using content::interp::kItemLine;
  using content::interp::kItemRect;
  // None means that there is nothing to draw. Painting then returns without effect, while
  // clip_path and clip_stroke treat a path that yields none as clipping everything away.
  if (segments.empty()) return std::nullopt;
  Builder b;
  std::optional<Point> last_end;
  for (const PathItem& s : segments) {
    if (s.kind == kItemLine || s.kind == kItemCurve) {
      // A line item holds its start and end, a curve its start, two control points and end, so the
      // last used point is n - 1.
      const std::size_t n = s.kind == kItemLine ? 2 : 4;
      bool ok = true;
      for (std::size_t i = 0; i < n; ++i) ok = ok && finite(s.points[i]);
      // A skipped segment leaves last_end alone, so the next segment is compared with the last one
      // that was kept and gets a move if it starts elsewhere.
      if (!ok) continue;
      const Point start = s.points[0];
      // Segments whose ends meet within 1e-6 stay in one contour, so that a stroke joins them
      // instead of putting two caps there. The tolerance is in path units, before the transform,
      // and the new segment then runs from the earlier end point.
      if (!last_end || std::fabs(start.x - last_end->x) >= 1e-6 || std::fabs(start.y - last_end->y) >= 1e-6) {
        b.move_to(start);
        b.reopen_ = false;
      } else {
        b.continue_from(*last_end);
      }
      if (s.kind == kItemLine) {
        b.line_to(s.points[1]);
      } else {
        b.cubic_to(s.points[1], s.points[2], s.points[3]);
      }
      last_end = s.points[n - 1];
    } else if (s.kind == kItemRect) {
      const double x0 = std::min(s.points[0].x, s.points[1].x);
      const double x1 = std::max(s.points[0].x, s.points[1].x);
      const double y0 = std::min(s.points[0].y, s.points[1].y);
      const double y1 = std::max(s.points[0].y, s.points[1].y);
      if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1))) continue;
      // A rectangle without width or height adds nothing, not even a line when stroked.
      if (!(x0 < x1 && y0 < y1)) continue;
      // The sides are tested as well as the corners: with x0 = -3e38 and x1 = 3e38 both corners
      // fit a float, but the width of 6e38 does not.
      if (!f32_finite(x0) || !f32_finite(y0) || !f32_finite(x1) || !f32_finite(y1) || !f32_finite(x1 - x0) ||
          !f32_finite(y1 - y0)) {
        continue;
      }
      // The corners were sorted above, so rectangles run round in the same direction whichever
      // corners were given. Under the non-zero rule two overlapping ones therefore add up and do
      // not cancel.
      b.move_to(Point{x0, y0});
      b.line_to(Point{x1, y0});
      b.line_to(Point{x1, y1});
      b.line_to(Point{x0, y1});
      b.close();
      last_end = Point{x0, y0};
    }
  }
  if (close) b.close();
  // One verb can only be a move, which draws nothing.
  if (b.verbs() < 2) return std::nullopt;
  return b.take();
}

namespace {

// ---- device space ----

double clamp_coord(double v) {
  // Infinite products of opposite sign can add up to NaN, and std::clamp would pass NaN through,
  // so it is replaced first.
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, -kMaxDeviceCoordinate, kMaxDeviceCoordinate);
}

// Points count as row vectors: x' = a x + c y + e. The clamp keeps the arithmetic that follows,
// such as curve flattening and lengths, within finite numbers.
Point apply(const Matrix& t, Point p) {
  return Point{clamp_coord(t.a * p.x + t.c * p.y + t.e), clamp_coord(t.b * p.x + t.d * p.y + t.f)};
}

// True only when all four points lie beyond the same side. A cubic stays within the hull of its
// control points, so it cannot enter the area then. Points beyond different sides give false,
// because the curve may cross.
bool outside(const Area& a, Point p0, Point p1, Point p2, Point p3) {
  return (p0.x < a.x0 && p1.x < a.x0 && p2.x < a.x0 && p3.x < a.x0) ||
         (p0.x > a.x1 && p1.x > a.x1 && p2.x > a.x1 && p3.x > a.x1) ||
         (p0.y < a.y0 && p1.y < a.y0 && p2.y < a.y0 && p3.y < a.y0) ||
         (p0.y > a.y1 && p1.y > a.y1 && p2.y > a.y1 && p3.y > a.y1);
}

// A cubic as lines, as many as keep it within about a fifth of a pixel
// (at most kMaxCurveSegments); a curve wholly outside the area of interest
// is replaced by its chord, which cannot change what is drawn inside it.
void flatten_cubic(DevicePath& out, Point p0, Point p1, Point p2, Point p3, const Area& interest) {
  if (outside(interest, p0, p1, p2, p3)) {
    out.line_to(p3.x, p3.y);
    return;
  }
  // The second differences of the control points measure how far the curve bends away from a
  // straight line; they are zero for evenly spaced points on a line.
  const double ddx = std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
  const double ddy = std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
  const double dd = std::hypot(ddx, ddy);
  // The error of n equal steps is at most 0.75 dd / n², so this n keeps it near 0.2 pixel. A bend
  // of 60 pixels gives the root of 225, that is 15 lines.
  double steps = std::ceil(std::sqrt(0.75 * dd / 0.2));
  if (!(steps >= 1.0)) steps = 1.0;
  // The cap is applied while the count is still a double, so the conversion to int cannot
  // overflow.
  const int n = static_cast<int>(std::min<double>(steps, kMaxCurveSegments));
  for (int i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double u = 1.0 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.line_to(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y);
  }
  // The end point is written exactly rather than computed at t = 1, so the next segment starts
  // where this one ends.
  out.line_to(p3.x, p3.y);
}

DevicePath to_device(const Path& path, const Matrix& t, const Area& interest) {
  DevicePath out;
  out.vertices.reserve(path.points.size() + path.verbs.size());
  // Index of the next unread point. A move or line takes one, a cubic three and a close none, so
  // the verbs and points must match for it to stay in range.
  std::size_t k = 0;
  Point current;
  for (Verb v : path.verbs) {
    switch (v) {
      case Verb::Move:
        current = apply(t, path.points[k++]);
        out.move_to(current.x, current.y);
        break;
      case Verb::Line:
        current = apply(t, path.points[k++]);
        out.line_to(current.x, current.y);
        break;
      case Verb::Cubic: {
        const Point c1 = apply(t, path.points[k]);
        const Point c2 = apply(t, path.points[k + 1]);
        const Point e = apply(t, path.points[k + 2]);
        k += 3;
        flatten_cubic(out, current, c1, c2, e, interest);
        current = e;
        break;
      }
      // The current point is not taken back to the contour's start here. A path must therefore
      // begin its next contour with a move, as build_path does, or a following cubic would be
      // flattened from the wrong place.
      case Verb::Close: out.close(); break;
    }
  }
  return out;
}

// Boxes that merely touch count as overlapping, so a shape on the border is still drawn.
bool overlaps(const Area& a, const Area& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// ---- dashes ----

struct Dashes {
  std::vector<double> lengths;  // on, off, on, off, ...
  double phase = 0.0;
};

// The dash pattern to draw, or none for a solid line: patterns that are
// empty, all zero or not finite, whose period is under kMinDashPeriod, or
// that would lay more than kMaxDashes dashes on the path stroke solid. An
// odd pattern repeats (so [3] is 3 on, 3 off). With round or square caps, a
// zero-length dash becomes a dot a hundredth of a pixel long, so that its
// caps are drawn.
std::optional<Dashes> prepare_dashes(const StrokeStyle& style, double path_length) {
  if (style.dash.empty()) return std::nullopt;
  Dashes d;
  double sum = 0.0;
  for (float v : style.dash) {
    // One negative length also makes the whole line solid, just as a non-finite one does.
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    d.lengths.push_back(v);
    sum += v;
  }
  if (!(sum > 0.0)) return std::nullopt;
  if (d.lengths.size() % 2 == 1) {
    const std::size_t n = d.lengths.size();
    // n is fixed before the loop because the vector grows inside it. The second copy swaps roles:
    // [1, 2, 3] becomes 1 on, 2 off, 3 on, 1 off, 2 on, 3 off.
    for (std::size_t i = 0; i < n; ++i) d.lengths.push_back(d.lengths[i]);
    sum *= 2;
  }
  if (sum < kMinDashPeriod || path_length / sum > kMaxDashes) return std::nullopt;
  double phase = std::isfinite(style.phase) && style.phase > 0 ? style.phase : 0.0;
  // Reduces the phase to less than one period, so that finding the start takes at most one pass
  // through the pattern: a phase of 10 with period 6 becomes 4. A negative phase counts as zero.
  d.phase = std::fmod(phase, sum);
  if (style.cap != 0) {
    constexpr double kDot = 0.01;
    for (std::size_t i = 0; i + 1 < d.lengths.size(); i += 2) {
      if (d.lengths[i] == 0.0) {
        d.lengths[i] = kDot;
        // The dot's length is taken from the gap after it, which keeps the period: [0, 4] becomes
        // [0.01, 3.99].
        d.lengths[i + 1] = std::max(0.0, d.lengths[i + 1] - kDot);
      }
    }
  }
  return d;
}

// Dashing for patterns longer than AGG's own dasher takes: every contour
// starts the pattern afresh at the phase; closed contours include their
// closing line.
DevicePath dash_path(const DevicePath& in, const Dashes& d) {
  DevicePath out;
  const std::size_t n = d.lengths.size();
  std::size_t index = 0;
  double left = 0.0;
  // Walks the phase through the pattern to find the entry in force and what is left of it. With
  // [3, 3] and phase 4 the first dash uses up 3, the gap 1, and the contour starts with 2 units of
  // gap.
  auto restart = [&] {
    index = 0;
    left = d.lengths[0];
    double phase = d.phase;
    while (phase > 0.0) {
      if (phase < left) {
        left -= phase;
        break;
      }
      phase -= left;
      index = (index + 1) % n;
      left = d.lengths[index];
    }
  };
  double px = 0, py = 0, sx = 0, sy = 0;
  // Tells whether the current dash already has its move. It stays set from one segment to the
  // next, so a dash that turns a corner remains one polyline and gets a join there, not two caps.
  bool pen_down = false;
  auto segment = [&](double x0, double y0, double x1, double y1) {
    double len = std::hypot(x1 - x0, y1 - y0);
    // Segments without length are skipped because the fractions below divide by len.
    if (!(len > 0.0)) return;
    double done = 0.0;
    while (done < len) {
      // Advances to the end of the pattern entry or of the segment, whichever comes first. A
      // segment of 10 with [3, 3] gives dashes 0 to 3 and 6 to 9 and leaves 2 units of gap for the
      // next segment.
      const double step = std::min(left, len - done);
      const double t0 = done / len, t1 = (done + step) / len;
      if (index % 2 == 0) {
        if (!pen_down) {
          out.move_to(x0 + (x1 - x0) * t0, y0 + (y1 - y0) * t0);
          pen_down = true;
        }
        out.line_to(x0 + (x1 - x0) * t1, y0 + (y1 - y0) * t1);
      }
      done += step;
      left -= step;
      // Even entries are dashes and odd ones gaps. Lifting the pen at each change makes the next
      // dash begin with a move of its own.
      if (left <= 0.0) {
        index = (index + 1) % n;
        left = d.lengths[index];
        pen_down = false;
      }
    }
  };
  for (const DevicePath::Vertex& v : in.vertices) {
    if (v.cmd == agg::path_cmd_move_to) {
      sx = px = v.x;
      sy = py = v.y;
      restart();
      pen_down = false;
    } else if (v.cmd == agg::path_cmd_line_to) {
      segment(px, py, v.x, v.y);
      px = v.x;
      py = v.y;
    } else {
      segment(px, py, sx, sy);
      px = sx;
      py = sy;
    }
  }
  return out;
}

// Subpaths of zero length (all their points at one place: "x y m x y l",
// or a point closed on itself) stroke nothing by themselves, yet with round
// caps they paint a disc of the line width and with square caps a square
// whose sides follow `axis` (MetaPost and TikZ draw dots so). Each becomes a
// line a hundredth of a pixel long along `axis`, whose caps are then drawn;
// with butt caps nothing changes.
void give_dots_a_length(DevicePath& path, const StrokeStyle& style) {
  // Butt caps add nothing beyond a line's ends, so a dot would stay invisible anyway.
  if (style.cap == 0) return;
  constexpr double kDot = 0.01;
  double ax = style.cap_axis.x, ay = style.cap_axis.y;
  const double norm = std::hypot(ax, ay);
  // A zero or non-finite axis has no direction, so the dot then lies along the x axis.
  if (std::isfinite(norm) && norm > 0.0) {
    ax /= norm;
    ay /= norm;
  } else {
    ax = 1.0;
    ay = 0.0;
  }
  const auto& v = path.vertices;
  std::vector<DevicePath::Vertex> out;
  bool changed = false;
  for (std::size_t i = 0; i < v.size();) {
    // Finds the end of the subpath, which runs up to the next move or the end of the list.
    std::size_t end = i + 1;
    while (end < v.size() && v[end].cmd != agg::path_cmd_move_to) ++end;
    // [i, end) is one subpath; only one that starts with a move is judged.
    bool dot = v[i].cmd == agg::path_cmd_move_to && end > i + 1;
    for (std::size_t k = i + 1; dot && k < end; ++k) {
      dot = v[k].cmd == DevicePath::kClose || (v[k].x == v[i].x && v[k].y == v[i].y);
    }
    if (dot) {
      // The copy is begun at the first dot, taking over what came before it. A path without dots
      // is left in place without copying.
      if (!changed) out.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
      const double x = v[i].x, y = v[i].y;
      // The line is centred on the point, reaching 0.005 to either side. A close in the dot is
      // dropped with it, because a closed contour would get joins and no caps.
      out.push_back({x - ax * kDot / 2, y - ay * kDot / 2, agg::path_cmd_move_to});
      out.push_back({x + ax * kDot / 2, y + ay * kDot / 2, agg::path_cmd_line_to});
    } else if (changed) {
      out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = end;
  }
  if (changed) path.vertices = std::move(out);
}

// Source may be a DevicePath or AGG's dasher over one. The stroker refers to it without copying,
// which is enough because add_path reads all vertices before this function returns.
template <class Source>
void configure_and_add(Rasterizer& ras, Source& src, double width, const StrokeStyle& style) {
  agg::conv_stroke<Source> stroke(src);
  stroke.width(width);
  switch (style.cap) {
    case 1: stroke.line_cap(agg::round_cap); break;
    case 2: stroke.line_cap(agg::square_cap); break;
    default: stroke.line_cap(agg::butt_cap); break;
  }
  // The remainder folds larger numbers back, so 5 is round like 1. The default is a miter that
  // turns into a plain bevel where it would pass the limit.
  switch (style.join % 4) {
    case 1: stroke.line_join(agg::round_join); break;
    case 2: stroke.line_join(agg::bevel_join); break;
    default: stroke.line_join(agg::miter_join_revert); break;
  }
  // A limit that is not finite or lies below 1 falls back to 10, the PDF default.
  const double limit = std::isfinite(style.miter_limit) && style.miter_limit >= 1.0f ? style.miter_limit : 10.0;
  stroke.miter_limit(std::min(limit, 1e6));
  // Round joins and caps take (pi / step) points, the step shrinking as
  // the width grows: past 250 pixels the tolerance grows with the width, so
  // a huge width cannot produce millions of points per join.
  stroke.approximation_scale(std::min(1.0, 125.0 / (width / 2)));
  ras.add_path(stroke);
}

constexpr double kMaxStrokeWidth = 1e8;

}  // namespace

void fill_transformed(Canvas& canvas, const Path& path, const Matrix& t, Rgba color, bool even_odd) {
  if (color.a == 0) return;
  Rasterizer ras;
  // The clip box must be set before the path is added, since the rasteriser clips lines as they
  // come in.
  if (!agg_driver::clip_to_visible(ras, canvas)) return;
  // Curves up to two pixels outside the visible box are still flattened properly, so that the
  // chord shortcut does not affect pixels at the border.
  DevicePath dev = to_device(path, t, area_of(canvas.visible()).grown(2.0));
  ras.filling_rule(even_odd ? agg::fill_even_odd : agg::fill_non_zero);
  ras.add_path(dev);
  agg_driver::render_solid(ras, canvas, agg_driver::premultiplied(color.r, color.g, color.b, color.a));
}

void fill_path(Canvas& canvas, std::span<const PathItem> segments, bool close, Rgba color, const Matrix& m,
               bool even_odd) {
  if (color.a == 0) return;
  auto path = build_path(segments, close);
  if (!path) return;
  auto t = agg_driver::device_matrix(m, canvas.transform);
  // No device matrix means that an element overflowed a float; nothing is drawn then.
  if (!t) return;
  fill_transformed(canvas, *path, *t, color, even_odd);
}

void stroke_transformed(Canvas& canvas, const Path& path, const Matrix& t, Rgba color, const StrokeStyle& style) {
  if (color.a == 0) return;
  Rasterizer ras;
  if (!agg_driver::clip_to_visible(ras, canvas)) return;
  // The path is already in device pixels, so the width and dash lengths are taken as pixels too. A
  // width of zero or less gives a line one pixel wide.
  double width = style.width > 0.0f ? static_cast<double>(style.width) : 1.0;
  width = std::min(width, kMaxStrokeWidth);
  const double miter = std::isfinite(style.miter_limit) ? std::clamp<double>(style.miter_limit, 1.0, 1e6) : 10.0;
  // The furthest a stroke can reach from its path: half the width times the miter limit, and two
  // pixels to spare. Width 4 with limit 10 gives 22. The factor 1.5 covers the corners of square
  // caps, which reach about 1.42 half widths.
  const double margin = width / 2 * std::max(miter, 1.5) + 2.0;
  const Area visible = area_of(canvas.visible());
  DevicePath dev = to_device(path, t, visible.grown(margin));
  Area bounds;
  // A stroke whose path stays out of reach of the visible box ends here, before dashing, which may
  // be costly.
  if (!dev.bounds(bounds) || !overlaps(bounds.grown(margin), visible)) return;
  ras.filling_rule(agg::fill_non_zero);
  // Must come before the dashing and stroking below, which read the vertices of dev as they are
  // then.
  give_dots_a_length(dev, style);
  if (auto dashes = prepare_dashes(style, dev.length())) {
    // AGG's dasher holds at most 32 lengths; longer patterns are cut up by dash_path.
    if (dashes->lengths.size() <= 32) {
      agg::conv_dash<DevicePath> dashed(dev);
      for (std::size_t i = 0; i + 1 < dashes->lengths.size(); i += 2) {
        dashed.add_dash(dashes->lengths[i], dashes->lengths[i + 1]);
      }
      // The phase is set after the dashes because AGG walks through those added so far to find the
      // starting entry.
      dashed.dash_start(dashes->phase);
      configure_and_add(ras, dashed, width, style);
    } else {
      DevicePath dashed = dash_path(dev, *dashes);
      configure_and_add(ras, dashed, width, style);
    }
  } else {
    configure_and_add(ras, dev, width, style);
  }
  agg_driver::render_solid(ras, canvas, agg_driver::premultiplied(color.r, color.g, color.b, color.a));
}

void stroke_path(Canvas& canvas, std::span<const PathItem> segments, bool close, Rgba color,
                 const StrokeStyle& style, const Matrix& m) {
  if (color.a == 0) return;
  auto path = build_path(segments, close);
  if (!path) return;
  auto t = agg_driver::device_matrix(m, canvas.transform);
  if (!t) return;
  stroke_transformed(canvas, *path, *t, color, style);
}

// Fills a caller-owned buffer of width times height bytes, one coverage byte per pixel with rows
// directly after one another. A refused size returns false and leaves the buffer as it was.
bool coverage_mask(const Path& path, const Matrix& t, std::uint32_t width, std::uint32_t height, std::uint8_t* mask) {
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) return false;
  const Area area{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)};
  DevicePath dev = to_device(path, t, area.grown(2.0));
  Rasterizer ras;
  ras.clip_box(0, 0, width, height);
  ras.filling_rule(agg::fill_non_zero);
  ras.add_path(dev);
  // The buffer is cleared first because the sweep writes only covered spans; a path that covers
  // nothing still returns true with an empty mask.
  std::memset(mask, 0, std::size_t{width} * height);
  if (!ras.rewind_scanlines()) return true;
  agg::scanline_u8 sl;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    const int y = sl.y();
    // The clip box runs up to height itself, so a scanline at that row can come up and has no
    // place in the buffer.
    if (y < 0 || y >= static_cast<int>(height)) continue;
    std::uint8_t* row = mask + static_cast<std::size_t>(y) * width;
    auto span = sl.begin();
    for (unsigned i = sl.num_spans(); i > 0; --i, ++span) {
      int x = span->x;
      int len = span->len;
      const std::uint8_t* covers = span->covers;
      // Cuts off the part left of the buffer: a span at x = -2 with length 5 skips two coverage
      // bytes and copies three to column 0.
      if (x < 0) {
        covers -= x;
        len += x;
        x = 0;
      }
      if (x + len > static_cast<int>(width)) len = static_cast<int>(width) - x;
      if (len > 0) std::memcpy(row + x, covers, static_cast<std::size_t>(len));
    }
  }
  return true;
}

namespace {

// The device rectangle of a path that is one axis-aligned rectangle.
std::optional<Area> axis_rectangle(const DevicePath& p) {
  const auto& v = p.vertices;
  std::size_t n = v.size();
  // Four lines back to the start followed by a close make six vertices; the close adds nothing and
  // is ignored. A rectangle item gives a move, three lines and a close, which is five.
  if (n == 6 && v[5].cmd != agg::path_cmd_move_to && v[5].cmd != agg::path_cmd_line_to) n = 5;
  if (n != 5 || v[0].cmd != agg::path_cmd_move_to) return std::nullopt;
  for (std::size_t i = 1; i < 4; ++i) {
    if (v[i].cmd != agg::path_cmd_line_to) return std::nullopt;
  }
  if (v[4].cmd == agg::path_cmd_line_to && (v[4].x != v[0].x || v[4].y != v[0].y)) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& a = v[i];
    const auto& b = v[(i + 1) % 4];
    // Neighbouring corners must share x or y exactly. A rotated rectangle fails here and takes the
    // general way through a coverage mask.
    if (a.x != b.x && a.y != b.y) return std::nullopt;
  }
  Area r;
  p.bounds(r);
  // All four corners must be corners of the bounds.
  for (std::size_t i = 0; i < 4; ++i) {
    if ((v[i].x != r.x0 && v[i].x != r.x1) || (v[i].y != r.y0 && v[i].y != r.y1)) return std::nullopt;
  }
  return r;
}

// The tolerance is half of the rasteriser's 1/256 pixel step, so treating such an edge as whole
// loses nothing that it could show.
bool on_pixel_edge(double v) { return std::fabs(v - std::round(v)) < 1.0 / 512; }

// FNV-1a over the device path and the fill rule.
std::uint64_t fingerprint(const DevicePath& p, bool even_odd) {
  // The fill rule goes into the starting value, because the same path can select different pixels
  // under the other rule.
  std::uint64_t h = 1469598103934665603ULL ^ (even_odd ? 1 : 2);
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ULL;
    }
  };
  for (const auto& v : p.vertices) {
    mix(std::bit_cast<std::uint64_t>(v.x));
    mix(std::bit_cast<std::uint64_t>(v.y));
    mix(v.cmd);
  }
  // Zero is kept free: clip_stroke passes it as its source, so a path's fingerprint must not be
  // equal to it.
  return h == 0 ? 1 : h;
}

std::int32_t to_pixel(double v) {
  // Converting a double outside the int range is undefined in C++, so the value is clamped first.
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The clip narrowed to the coverage that `add` puts into a rasteriser,
// over `box` (within the visible pixels).
template <class Add>
Status clip_to_coverage(Canvas& canvas, PixelBox box, std::uint64_t source, Add&& add) {
  box = box.intersect(canvas.visible());
  if (box.empty()) {
    // An empty box is a clip that lets nothing through, unlike a null clip, which means that there
    // is no mask.
    canvas.clip = ClipMask::full(PixelBox{});
    return {};
  }
  auto made = ClipMask::with_coverage(box, canvas.masks);
  // On failure the canvas keeps its earlier clip, since nothing has been assigned yet.
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<ClipMask> mask = std::move(*made);
  Rasterizer ras;
  ras.clip_box(box.x0, box.y0, box.x1, box.y1);
  add(ras);
  auto sweep = [&](auto& sl) {
    if (!ras.rewind_scanlines()) return;
    sl.reset(ras.min_x(), ras.max_x());
    while (ras.sweep_scanline(sl)) {
      const int y = sl.y();
      if (y < box.y0 || y >= box.y1) continue;
      // The mask row begins at box.x0, not at the canvas's left edge, hence the offset in the copy
      // below.
      std::uint8_t* row = mask->row_mut(y);
      auto span = sl.begin();
      for (unsigned i = sl.num_spans(); i > 0; --i, ++span) {
        int x = span->x;
        int len = span->len;
        const std::uint8_t* covers = span->covers;
        // With box.x0 = 10, a span at 7 of length 8 loses three coverage bytes and is copied as
        // five from column 10.
        if (x < box.x0) {
          covers += box.x0 - x;
          len -= box.x0 - x;
          x = box.x0;
        }
        if (x + len > box.x1) len = box.x1 - x;
        if (len > 0) std::memcpy(row + (x - box.x0), covers, static_cast<std::size_t>(len));
      }
    }
  };
  // Sweeping through the present clip combines it with the new coverage, so clips can only narrow.
  if (canvas.clip) {
    agg_driver::MaskHook hook{canvas.clip.get()};
    agg_driver::MaskedScanline sl(hook);
    sweep(sl);
  } else {
    agg::scanline_u8 sl;
    sweep(sl);
  }
  mask->set_source(source);
  // Replaced last, because the hook above reads the old mask during the sweep. The old mask itself
  // is not written to.
  canvas.clip = std::move(mask);
  return {};
}

}  // namespace

Status clip_path(Canvas& canvas, std::span<const PathItem> segments, const Matrix& m, bool even_odd) {
  if (segments.empty()) return {};
  const PixelBox visible = canvas.visible();
  if (visible.empty()) return {};  // everything is clipped away already
  auto clip_everything = [&] { canvas.clip = ClipMask::full(PixelBox{}); };
  auto path = build_path(segments, true);
  auto t = agg_driver::device_matrix(m, canvas.transform);
  // A path with items but no usable geometry clips everything away, whereas an empty list of items
  // leaves the clip unchanged.
  if (!path || !t) {
    clip_everything();
    return {};
  }
  DevicePath dev = to_device(*path, *t, area_of(visible).grown(2.0));
  Area b;
  if (!dev.bounds(b)) {
    clip_everything();
    return {};
  }
  // The same path again inside its own clip selects the same pixels.
  const std::uint64_t source = fingerprint(dev, even_odd);
  if (canvas.clip && canvas.clip->source() == source) return {};
  if (auto r = axis_rectangle(dev)) {
    // A rectangle around all visible pixels cannot narrow the clip, so no mask is made.
    if (r->x0 <= visible.x0 && r->y0 <= visible.y0 && r->x1 >= visible.x1 && r->y1 >= visible.y1) return {};
    const bool aligned = on_pixel_edge(r->x0) && on_pixel_edge(r->y0) && on_pixel_edge(r->x1) && on_pixel_edge(r->y1);
    // Whole-pixel edges need just a box, but only while the present clip has no partial coverage;
    // otherwise that coverage has to be carried over into a new mask.
    if (aligned && (!canvas.clip || !canvas.clip->has_coverage())) {
      PixelBox box{to_pixel(std::round(r->x0)), to_pixel(std::round(r->y0)), to_pixel(std::round(r->x1)),
                   to_pixel(std::round(r->y1))};
      canvas.clip = ClipMask::full(box.intersect(visible), source);
      return {};
    }
  }
  // Rounds outwards, so that pixels covered in part at the edges are within the mask.
  PixelBox box{to_pixel(std::floor(b.x0)), to_pixel(std::floor(b.y0)), to_pixel(std::ceil(b.x1)),
               to_pixel(std::ceil(b.y1))};
  return clip_to_coverage(canvas, box, source, [&](Rasterizer& ras) {
    ras.filling_rule(even_odd ? agg::fill_even_odd : agg::fill_non_zero);
    ras.add_path(dev);
  });
}

Status clip_stroke(Canvas& canvas, std::span<const PathItem> segments, bool close, const StrokeStyle& style,
                   const Matrix& m) {
  if (segments.empty()) return {};
  const PixelBox visible = canvas.visible();
  if (visible.empty()) return {};
  // Passes close on as given: an open path has caps at its ends, while clip_path closes its path
  // because it selects an area.
  auto path = build_path(segments, close);
  auto t = agg_driver::device_matrix(m, canvas.transform);
  if (!path || !t) {
    canvas.clip = ClipMask::full(PixelBox{});
    return {};
  }
  const double width = std::min(style.width > 0.0f ? static_cast<double>(style.width) : 1.0, kMaxStrokeWidth);
  const double miter = std::isfinite(style.miter_limit) ? std::clamp<double>(style.miter_limit, 1.0, 1e6) : 10.0;
  const double margin = width / 2 * std::max(miter, 1.5) + 2.0;
  DevicePath dev = to_device(*path, *t, area_of(visible).grown(margin));
  Area b;
  if (!dev.bounds(b)) {
    canvas.clip = ClipMask::full(PixelBox{});
    return {};
  }
  b = b.grown(margin);
  // With a huge width or miter limit the margin can far exceed the int range; the box is cut to
  // 2e9 first, which fits, and then to the visible pixels in clip_to_coverage.
  PixelBox box{to_pixel(std::floor(std::max(b.x0, -2e9))), to_pixel(std::floor(std::max(b.y0, -2e9))),
               to_pixel(std::ceil(std::min(b.x1, 2e9))), to_pixel(std::ceil(std::min(b.y1, 2e9)))};
  give_dots_a_length(dev, style);
  // The source 0 means that a repeated stroke clip is not recognised and is computed again.
  return clip_to_coverage(canvas, box, 0, [&](Rasterizer& ras) {
    ras.filling_rule(agg::fill_non_zero);
    if (auto dashes = prepare_dashes(style, dev.length())) {
      DevicePath dashed = dash_path(dev, *dashes);
      configure_and_add(ras, dashed, width, style);
    } else {
      configure_and_add(ras, dev, width, style);
    }
  });
}


float line_scale(const Matrix& m, const Matrix& d) {
  const Matrix t = core::concat(m, d);
  const double det = std::fabs(t.a * t.d - t.b * t.c);
  if (!std::isfinite(det) || det == 0.0) return 1.0f;
  // The root of the area factor is a mean scale: a matrix that scales by 2 and 8 gives 4, and a
  // rotation gives 1. A singular or overflowing matrix gave 1 above, so that widths do not vanish.
  return static_cast<float>(std::sqrt(det));
}

std::vector<float> dash_numbers(std::string_view text, float scale) {
  std::vector<float> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    if (j > i) {
      float v = 0.0f;
      const char* first = text.data() + i;
      const char* last = text.data() + j;
      // std::from_chars does not accept a leading plus, so it is skipped here.
      if (*first == '+') ++first;
      auto [end, ec] = std::from_chars(first, last, v);
      // The whole word must be a number: "3pt" is dropped. With scale 2, "3 +2 -1" gives 6, 4 and
      // 0.
      if (ec == std::errc() && end == last) {
        const float s = v * scale;
        // Written so that NaN, which fails the comparison, becomes 0 just like a negative length.
        out.push_back(s > 0.0f ? s : 0.0f);
      }
    }
    i = j;
  }
  return out;
}

}  // namespace pagewren::render::canvas
