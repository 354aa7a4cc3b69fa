/*
 * Turns a text detector's score map into boxes in raster pixels. The map is thresholded and
 * dilated, then split into connected regions one at a time; each region is reduced to its convex
 * hull and that to the tightest rectangle. A rectangle that is large enough and scores well is
 * grown, scaled from map to raster coordinates and recorded with its upright bounds and angle.
 * Everything up to the growth works in map pixels, and scaling comes last. The saturating
 * conversions keep float results within integer range on the way.
 */
#include "ocr/paddle/boxes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pagewren::ocr::paddle::detect {

namespace {

// Serves both as the shortest usable hull edge and as the tolerance for a point lying on a
// rectangle's side.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();  // 1.1920929e-07

// The order is by x and then y, which is what the hull's monotone chain needs from its sort.
struct Pixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator<(const Pixel& o) const { return x != o.x ? x < o.x : y < o.y; }
  bool operator==(const Pixel& o) const = default;
};

// `end_x` and `end_y` are exclusive, so columns 3 to 7 give `min_x` 3, `end_x` 8 and a width of 5.
struct Region {
  std::vector<Pixel> pixels;
  std::int32_t min_x = 0, min_y = 0, end_x = 0, end_y = 0;
};

// A rectangle: centre, unit direction along its length, length and
// thickness. The normal (-uy, ux) points to the bottom side in image
// coordinates.
struct Rect {
  float cx = 0, cy = 0;
  float ux = 1, uy = 0;
  float length = 0, thickness = 0;
};

// The 8-connected regions of the dilated mask, in the order of their seeds.
class RegionFinder {
 public:
  // Dilates with a 2x2 window reaching right and down, so marks grow left and up: a lone mark at
  // (5,5) also sets (4,4), (5,4) and (4,5). This joins strokes separated by a one-pixel gap.
  RegionFinder(std::span<const float> map, std::uint32_t h, std::uint32_t w, float bin_thresh)
      : w_(w), h_(h), dilated_(std::size_t{w} * h, 0), visited_(std::size_t{w} * h, 0) {
    // A map shorter than w*h leaves the remaining mask pixels at 0, and surplus values are
    // ignored.
    const std::size_t count = std::min(std::size_t{w} * h, map.size());
    // The undilated mask is kept apart from the result; dilating in place would let marks set
    // earlier feed later ones.
    std::vector<std::uint8_t> mask(std::size_t{w} * h, 0);
    for (std::size_t k = 0; k < count; ++k) mask[k] = map[k] >= bin_thresh ? 1 : 0;  // NaN gives 0
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t k = std::size_t{y} * w + x;
        const bool right = x + 1 < w;
        const bool down = y + 1 < h;
        dilated_[k] = mask[k] | (right ? mask[k + 1] : 0) | (down ? mask[k + w] : 0) |
                      (right && down ? mask[k + w + 1] : 0);
      }
    }
  }

  // The next region, scanning on from where the last one was seeded; false
  // when the map holds no more.
  bool next(Region& region) {
    for (; cursor_ < dilated_.size(); ++cursor_) {
      if (!dilated_[cursor_] || visited_[cursor_]) continue;
      flood(static_cast<std::int32_t>(cursor_ % w_), static_cast<std::int32_t>(cursor_ / w_), region);
      ++cursor_;
      return true;
    }
    return false;
  }

 private:
  // Uses an explicit stack instead of recursion, so a region covering the whole map cannot exhaust
  // the call stack.
  void flood(std::int32_t sx, std::int32_t sy, Region& region) {
    region.pixels.clear();
    region.min_x = sx, region.min_y = sy, region.end_x = sx + 1, region.end_y = sy + 1;
    stack_.clear();
    visited_[index(sx, sy)] = 1;
    stack_.push_back({sx, sy});
    while (!stack_.empty()) {
      const Pixel p = stack_.back();
      stack_.pop_back();
      region.pixels.push_back(p);
      region.min_x = std::min(region.min_x, p.x);
      region.min_y = std::min(region.min_y, p.y);
      region.end_x = std::max(region.end_x, p.x + 1);
      region.end_y = std::max(region.end_y, p.y + 1);
      for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const std::int32_t nx = p.x + dx;
          const std::int32_t ny = p.y + dy;
          if (nx < 0 || ny < 0 || nx >= static_cast<std::int32_t>(w_) || ny >= static_cast<std::int32_t>(h_)) continue;
          const std::size_t k = index(nx, ny);
          if (!dilated_[k] || visited_[k]) continue;
          // Marked when pushed, not when popped, so a pixel reached from several neighbours enters
          // the stack and the region once.
          visited_[k] = 1;
          stack_.push_back({nx, ny});
        }
      }
    }
  }

  std::size_t index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(y) * w_ + static_cast<std::size_t>(x);
  }

  std::uint32_t w_, h_;
  std::vector<std::uint8_t> dilated_;
  std::vector<std::uint8_t> visited_;
  std::vector<Pixel> stack_;
  // Row-major index of the next pixel to try as a seed. It only moves forward, so all calls to
  // `next` together scan the map once.
  std::size_t cursor_ = 0;
};

// The rectangle spanned by the extreme pixel positions, level.
Rect level_rect(const std::vector<Pixel>& pixels) {
  // The pixel list must not be empty. Extents run between pixel positions, not outer edges:
  // columns 3 to 7 give length 4 and centre 5, and a single pixel gives length 0.
  std::int32_t lx = pixels.front().x, hx = lx, ly = pixels.front().y, hy = ly;
  for (const Pixel& p : pixels) {
    lx = std::min(lx, p.x), hx = std::max(hx, p.x);
    ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  }
  Rect r;
  r.cx = (static_cast<float>(lx) + static_cast<float>(hx)) / 2;
  r.cy = (static_cast<float>(ly) + static_cast<float>(hy)) / 2;
  r.length = static_cast<float>(hx) - static_cast<float>(lx);
  r.thickness = static_cast<float>(hy) - static_cast<float>(ly);
  return r;
}

// Twice the signed area of the triangle a, b, p, and 0 when they are collinear. With a=(0,0),
// b=(2,0) and p=(1,1) it is 2. The differences are widened to 64 bits before multiplying.
std::int64_t cross(const Pixel& a, const Pixel& b, const Pixel& p) {
  return (std::int64_t{b.x} - a.x) * (std::int64_t{p.y} - a.y) - (std::int64_t{b.y} - a.y) * (std::int64_t{p.x} - a.x);
}

// The convex hull by the monotone chain, collinear points left out. The
// hull of a region is the hull of the leftmost and rightmost pixel of each
// of its rows, so only those are sorted (same vertices, same order).
std::vector<Pixel> hull_of(const Region& region) {
  const std::size_t rows = static_cast<std::size_t>(region.end_y - region.min_y);
  // The starting values make left greater than right for a row without pixels, which the later
  // loop uses to skip it.
  std::vector<std::int32_t> left(rows, std::numeric_limits<std::int32_t>::max());
  std::vector<std::int32_t> right(rows, std::numeric_limits<std::int32_t>::min());
  for (const Pixel& p : region.pixels) {
    const std::size_t r = static_cast<std::size_t>(p.y - region.min_y);
    left[r] = std::min(left[r], p.x);
    right[r] = std::max(right[r], p.x);
  }
  std::vector<Pixel> points;
  points.reserve(rows * 2);
  for (std::size_t r = 0; r < rows; ++r) {
    if (left[r] > right[r]) continue;
    const std::int32_t y = region.min_y + static_cast<std::int32_t>(r);
    points.push_back({left[r], y});
    if (right[r] != left[r]) points.push_back({right[r], y});
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  std::vector<Pixel> lower, upper;
  // A zero cross product also pops, so of (0,0), (1,0), (2,0) the middle point goes.
  for (const Pixel& p : points) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
    upper.push_back(*it);
  }
  // Each chain ends on the point the other one starts with, so both ends are dropped before
  // joining. A single point leaves an empty hull and a straight line leaves two points; the caller
  // falls back to the level rectangle for both.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

// The minimum-area rectangle around the hull, trying each edge's direction;
// of equal areas the earlier edge stays. Direction along the longer side,
// turned to point right.
Rect min_area_rect(const std::vector<Pixel>& hull) {
  // A minimum-area rectangle has a side along some hull edge, so trying the edges' directions is
  // enough.
  Rect best;
  float best_area = std::numeric_limits<float>::infinity();
  const std::size_t n = hull.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Pixel& a = hull[k];
    const Pixel& b = hull[(k + 1) % n];
    const float dx = static_cast<float>(b.x) - static_cast<float>(a.x);
    const float dy = static_cast<float>(b.y) - static_cast<float>(a.y);
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len < kEpsilon) continue;
    const float ux = dx / len;
    const float uy = dy / len;
    float min_a = std::numeric_limits<float>::infinity(), max_a = -min_a;
    float min_b = min_a, max_b = -min_a;
    for (const Pixel& p : hull) {
      const float px = static_cast<float>(p.x);
      const float py = static_cast<float>(p.y);
      // `pa` is the position along the edge and `pb` the position along its normal (-uy, ux);
      // their ranges over the hull are the rectangle's two extents.
      const float pa = ux * px + uy * py;
      const float pb = ux * py - uy * px;
      min_a = std::min(min_a, pa), max_a = std::max(max_a, pa);
      min_b = std::min(min_b, pb), max_b = std::max(max_b, pb);
    }
    const float ea = max_a - min_a;
    const float eb = max_b - min_b;
    const float area = ea * eb;
    if (!(area < best_area)) continue;
    best_area = area;
    const float ma = (min_a + max_a) / 2;
    const float mb = (min_b + max_b) / 2;
    // Rotates the middle of both ranges back from edge coordinates to map coordinates.
    best.cx = ma * ux - mb * uy;
    best.cy = ma * uy + mb * ux;
    // When the extent across the edge is longer, the normal becomes the direction, so length is
    // never less than thickness here.
    if (ea < eb) {
      best.ux = -uy, best.uy = ux;
      best.length = eb, best.thickness = ea;
    } else {
      best.ux = ux, best.uy = uy;
      best.length = ea, best.thickness = eb;
    }
  }
  // Negating the direction leaves the rectangle unchanged but fixes which corner comes first. A
  // vertical one points down, (0,1), which makes P0 its top right corner.
  if (best.ux < 0 || (best.ux == 0 && best.uy < 0)) best.ux = -best.ux, best.uy = -best.uy;
  return best;
}

// The corners c -/+ hl u -/+ ht n in the order P0 (-,-), P1 (+,-), P2 (+,+),
// P3 (-,+).
std::array<Point, 4> corners(const Rect& r, float hl, float ht) {
  const float nx = -r.uy;
  const float ny = r.ux;
  return {{{r.cx - hl * r.ux - ht * nx, r.cy - hl * r.uy - ht * ny},
           {r.cx + hl * r.ux - ht * nx, r.cy + hl * r.uy - ht * ny},
           {r.cx + hl * r.ux + ht * nx, r.cy + hl * r.uy + ht * ny},
           {r.cx - hl * r.ux + ht * nx, r.cy - hl * r.uy + ht * ny}}};
}

// The mean map value over the pixels whose centres lie inside the
// rectangle or on its border.
float mean_inside(std::span<const float> map, std::uint32_t h, std::uint32_t w, const std::array<Point, 4>& q) {
  // Only the quad's bounding box, clipped to the map, is scanned. Level sides at x=3 and x=7 take
  // in columns 3 to 6, whose centres are 3.5 to 6.5. With no pixel to average the result is 0.
  float lo_x = q[0].x, hi_x = q[0].x, lo_y = q[0].y, hi_y = q[0].y;
  for (const Point& p : q) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  const std::int64_t x_begin = std::clamp<std::int64_t>(saturate_i32(std::floor(lo_x)), 0, w);
  const std::int64_t x_end = std::clamp<std::int64_t>(saturate_i32(std::ceil(hi_x)), 0, w);
  const std::int64_t y_begin = std::clamp<std::int64_t>(saturate_i32(std::floor(lo_y)), 0, h);
  const std::int64_t y_end = std::clamp<std::int64_t>(saturate_i32(std::ceil(hi_y)), 0, h);
  if (x_begin >= x_end || y_begin >= y_end) return 0;
  float sum = 0;
  std::size_t count = 0;
  for (std::int64_t y = y_begin; y < y_end; ++y) {
    for (std::int64_t x = x_begin; x < x_end; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      const float cy = static_cast<float>(y) + 0.5f;
      int sign = 0;
      bool inside = true;
      for (int k = 0; k < 4 && inside; ++k) {
        const Point& a = q[k];
        const Point& b = q[(k + 1) % 4];
        const float c = (b.x - a.x) * (cy - a.y) - (b.y - a.y) * (cx - a.x);
        // A centre on a side's line has no sign of its own and is left to the other sides. The
        // remaining signs must agree, whichever way round the corners run.
        if (std::fabs(c) <= kEpsilon) continue;
        const int s = c > 0 ? 1 : -1;
        if (sign == 0)
          sign = s;
        else if (s != sign)
          inside = false;
      }
      if (!inside) continue;
      const std::size_t k = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
      // Pixels past the end of a short map add nothing to the sum but still count, so they lower
      // the mean.
      if (k < map.size()) sum += map[k];
      ++count;
    }
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

}  // namespace

// Truncates toward zero and maps NaN to 0. Converting an out-of-range float to an integer is
// undefined in C++, hence the checks before the cast. The upper bound is 2^31 because the largest
// int32 has no exact float form.
std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(float v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Halves round away from zero, so 2.5 becomes 3; negative values become 0.
std::uint32_t round_u32(float v) { return saturate_u32(std::round(v)); }

// Boxes come out in the order of their regions' seeds, top row first and left to right within a
// row. `sx` and `sy` convert map coordinates to raster coordinates.
std::vector<TextBox> extract_boxes(std::span<const float> map, std::uint32_t h, std::uint32_t w,
                                   const DetectorSettings& settings, float sx, float sy, std::uint32_t raster_w,
                                   std::uint32_t raster_h) {
  std::vector<TextBox> boxes;
  if (h == 0 || w == 0) return boxes;
  RegionFinder finder(map, h, w, settings.bin_thresh);
  const float min_side = static_cast<float>(settings.min_box_side);
  Region region;
  while (finder.next(region)) {
    // A cheap test on pixel counts before any hull is built. The rectangle is tested again below
    // because its sides can be shorter: a 3x3 pixel block passes a minimum of 3 here, but spans
    // only 2 between pixel positions and is dropped there.
    if (region.end_x - region.min_x < settings.min_box_side || region.end_y - region.min_y < settings.min_box_side)
      continue;
    Rect rect;
    if (region.pixels.size() < 3) {
      rect = level_rect(region.pixels);
    } else {
      const std::vector<Pixel> hull = hull_of(region);
      rect = hull.size() < 3 ? level_rect(region.pixels) : min_area_rect(hull);
    }
    if (rect.length < min_side || rect.thickness < min_side) continue;

    const float hl = rect.length / 2;
    const float ht = rect.thickness / 2;
    // Scored on the rectangle before it grows, in map coordinates, so the margin added next does
    // not dilute the mean.
    const float score = mean_inside(map, h, w, corners(rect, hl, ht));
    if (score < settings.box_thresh) continue;  // a NaN score stays

    const float perimeter = 2 * (rect.length + rect.thickness);
    // The margin for each side is area times ratio over perimeter. A 100 by 20 rectangle at ratio
    // 1.5 gives 3000 / 240 = 12.5 and grows to 125 by 45. The guard avoids dividing by zero when
    // both sides are 0.
    const float dist = perimeter > 0 ? rect.length * rect.thickness * settings.unclip_ratio / perimeter : 0.0f;
    std::array<Point, 4> quad = corners(rect, hl + dist, ht + dist);
    // Scaling follows the growth, so the margin is even in map pixels; with unequal factors a
    // tilted rectangle becomes a parallelogram.
    for (Point& p : quad) p.x *= sx, p.y *= sy;

    TextBox box;
    box.quad = quad;
    // The same rectangle without the margin, scaled alike.
    box.text_quad = corners(rect, hl, ht);
    for (Point& p : box.text_quad) p.x *= sx, p.y *= sy;
    float lo_x = quad[0].x, hi_x = quad[0].x, lo_y = quad[0].y, hi_y = quad[0].y;
    for (const Point& p : quad) {
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
    // Clamping runs in 64 bits because a limit may exceed the int32 range; the value was saturated
    // first, so the result fits.
    const auto clamp_to = [](float v, std::uint32_t limit) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(saturate_i32(v), 0, limit));
    };
    // Low sides round down and high sides up, so 12.3 to 40.1 becomes 12 to 41 and the bounds
    // enclose the quad as far as the raster reaches. A quad wholly outside collapses to an empty
    // box that is still returned.
    box.x0 = clamp_to(std::floor(lo_x), raster_w);
    box.y0 = clamp_to(std::floor(lo_y), raster_h);
    box.x1 = clamp_to(std::ceil(hi_x), raster_w);
    box.y1 = clamp_to(std::ceil(hi_y), raster_h);
    // Measured in radians from P0 to P1 after scaling, so it is the slope in the raster. With y
    // downward, a positive angle is a clockwise tilt.
    box.angle = std::atan2(quad[1].y - quad[0].y, quad[1].x - quad[0].x);
    box.score = score;
    boxes.push_back(box);
  }
  return boxes;
}

}  // namespace pagewren::ocr::paddle::detect
