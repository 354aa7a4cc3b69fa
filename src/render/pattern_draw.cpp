/*
 * Draws a pattern by replaying recorded operations or by passing a shading to the device.
 * paint_pattern refuses patterns nested too deep and picks the route. For a tiling, the painted
 * area is carried back into pattern space, the rows and columns of cells covering it are worked
 * out, and their cost is checked before the device is touched. The recorded cells and the running
 * operation count live in the DrawContext, so nested tilings draw on the same count as the pattern
 * around them.
 */
#include "render/pattern_draw.h"

#include <cmath>
#include <memory>
#include <vector>

namespace pagewren::render {

namespace {

namespace interp = content::interp;
using core::Matrix;
using core::Rect;

// The cell's operations in pattern space, interpreted once per render;
// null when its content cannot be read.
std::shared_ptr<const std::vector<DisplayOp>> cell_ops(core::DocumentStore& store, const interp::PatternPaint& p,
                                                       DrawContext& ctx) {
  if (p.cell_ref) {
    // A stored null is returned as well, so a cell whose content could not be read is not tried
    // again. A cell without a reference has no key and is recorded at each paint.
    if (auto it = ctx.pattern_cells.find(*p.cell_ref); it != ctx.pattern_cells.end()) return it->second;
  }
  std::shared_ptr<const std::vector<DisplayOp>> ops;
  auto data = store.stream_data(p.cell);
  if (data && !data->is_image() && ctx.store) {
    ops = std::make_shared<const std::vector<DisplayOp>>(record_content(ctx.store, std::move(data->data), p.resources));
  }
  if (p.cell_ref) ctx.pattern_cells.emplace(*p.cell_ref, ops);
  return ops;
}

// The cell indices i0..i1 along one axis whose boxes [lo, hi] + i * step
// meet [from, to]; none past the bounds of a 64-bit count.
struct Span {
  double first = 0;
  double last = -1;
  double count() const { return last >= first ? last - first + 1 : 0; }
};
Span cells_along(double lo, double hi, double step, double from, double to) {
  // Rounding outward may add a cell beside the area but loses none. A box 0..10 with step 10 over
  // 25..42 gives floor(1.5) = 1 to ceil(4.2) = 5.
  Span s{std::floor((from - hi) / step), std::ceil((to - lo) / step)};
  if (!std::isfinite(s.first) || !std::isfinite(s.last)) return Span{};
  return s;
}

Status paint_tiling(Device& device, core::DocumentStore& store, const interp::PatternPaint& p, const Rect& area,
                    const PaintOverride& o, DrawContext& ctx) {
  const double xs = std::fabs(p.x_step), ys = std::fabs(p.y_step);
  // Written as !(x > 0) so that NaN is refused along with zero.
  if (!(xs > 0.0) || !(ys > 0.0) || !std::isfinite(xs) || !std::isfinite(ys)) return {};
  const auto inverse = core::inverse(p.matrix);
  if (!inverse) return {};
  const Rect r = interp::transformed_rect_bounds(area, *inverse);
  const Span cols = cells_along(p.bbox.x0, p.bbox.x1, xs, r.x0, r.x1);
  const Span rows = cells_along(p.bbox.y0, p.bbox.y1, ys, r.y0, r.y1);
  const double cells = cols.count() * rows.count();
  if (!(cells > 0.0)) return {};
  // Tested while still a double, so the conversion to an integer below stays in range.
  if (cells > static_cast<double>(kMaxPatternCells)) return {};
  const auto ops = cell_ops(store, p, ctx);
  if (!ops || ops->empty()) return {};
  // What drawing costs is the cells times what each draws: a few large
  // cells of many operations weigh as much as many small ones.
  const std::uint64_t work = static_cast<std::uint64_t>(cells) * (ops->size() + 1);
  // With nothing drawn yet, 65536 cells of one operation weigh 65536 * 2 = 131072 and just fit.
  if (work > kMaxRenderPatternOps || ctx.pattern_ops_drawn + work > kMaxRenderPatternOps) return {};
  ctx.pattern_ops_drawn += work;

  const interp::PathItem box{interp::kItemRect, {core::Point{p.bbox.x0, p.bbox.y0}, core::Point{p.bbox.x1, p.bbox.y1}}};
  PaintOverride nested;
  nested.uncoloured = p.uncoloured || o.uncoloured;
  // Inside an uncoloured cell the outer colour wins over the pattern's own, at every level below.
  nested.colour = o.uncoloured ? o.colour : p.color;
  nested.depth = o.depth + 1;
  const Matrix placed = core::concat(p.matrix, o.matrix);
  for (double j = rows.first; j <= rows.last; ++j) {
    for (double i = cols.first; i <= cols.last; ++i) {
      // The cell's shift is in pattern space, so it has to come before the pattern's matrix and
      // the override.
      nested.matrix = core::concat(Matrix{1, 0, 0, 1, i * xs, j * ys}, placed);
      if (auto ok = device.save(); !ok) return ok;
      if (auto ok = device.clip_path(PathSpec{std::span(&box, 1), true, false, nested.matrix}); !ok) return ok;
      if (auto ok = draw_ops(device, store, *ops, nested, ctx); !ok) return ok;
      if (auto ok = device.restore(); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Status paint_pattern(Device& device, core::DocumentStore& store, const interp::PatternPaint& pattern,
                     std::uint8_t alpha, const Rect& area, const PaintOverride& override, DrawContext& context) {
  if (override.depth > kMaxPatternDepth) return {};
  switch (pattern.kind) {
    case interp::PatternPaint::Kind::Shading:
      return device.shading_op(
          store, interp::display::Shading{pattern.matrix, pattern.shading, alpha, pattern.shading_stream},
          override.matrix);
    case interp::PatternPaint::Kind::Tiling:
      return paint_tiling(device, store, pattern, area, override, context);
    case interp::PatternPaint::Kind::Unusable:
      break;
  }
  return {};
}

}  // namespace pagewren::render
