/*
 * Paints axial and radial shadings by working backwards from device pixels. The shading's matrix
 * is inverted, each pixel centre is taken back to shading space, the parameter found there picks a
 * premultiplied colour from a table, and the rasterised area decides which pixels are asked for.
 * The geometry checks come before the table and the area are built, so degenerate input leaves
 * early.
 */
#include "render/gradient.h"

#include <agg_path_storage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "render/agg_driver.h"
#include "render/shading_fill.h"

namespace pagewren::render {

namespace {

using core::Matrix;

// The shading parameter (0..1 after extension) of a point in shading
// space; none where the shading paints nothing.
class Parameter {
 public:
  explicit Parameter(const Shading& s) : s_(s) {
    const auto& c = s.coords;
    if (s.kind == Shading::Kind::Axial) {
      dx_ = c[2] - c[0];
      dy_ = c[3] - c[1];
      den_ = dx_ * dx_ + dy_ * dy_;
    } else {
      // A circle at parameter s has centre c0 + s*(dx_, dy_) and radius r0 + s*dr_. Requiring the
      // point to lie on it gives a_*s*s - 2*b*s + cc = 0, whose a_ is the same for every pixel.
      dx_ = c[3] - c[0];
      dy_ = c[4] - c[1];
      dr_ = c[5] - c[2];
      a_ = dx_ * dx_ + dy_ * dy_ - dr_ * dr_;
    }
  }
  bool usable() const {
    // Only the axial formula divides by den_; the radial one meets its degenerate cases point by
    // point in at().
    return s_.kind == Shading::Kind::Radial || (std::isfinite(den_) && den_ > 0.0);
  }

  std::optional<double> at(double u, double v) const {
    const auto& c = s_.coords;
    if (s_.kind == Shading::Kind::Axial) {
      const double t = ((u - c[0]) * dx_ + (v - c[1]) * dy_) / den_;
      return extend(t);
    }
    const double pu = u - c[0], pv = v - c[1], r0 = c[2];
    const double b = pu * dx_ + pv * dy_ + r0 * dr_;
    const double cc = pu * pu + pv * pv - r0 * r0;
    double roots[2];
    int n = 0;
    // With a_ near zero the equation is linear, and dividing by a_ would blow up; b of zero then
    // leaves no single solution.
    if (std::fabs(a_) < 1e-12) {
      if (b == 0.0) return std::nullopt;
      roots[n++] = cc / (2.0 * b);
    } else {
      const double disc = b * b - a_ * cc;
      if (disc < 0.0) return std::nullopt;
      const double root = std::sqrt(disc);
      const double s1 = (b + root) / a_, s2 = (b - root) / a_;
      // A negative a_ swaps the two roots, hence the max. For concentric circles of radius 0 and
      // 10 and a point 5 away, a_ is -100, b is 0 and cc is 25, so the roots are 0.5 and -0.5.
      roots[n++] = std::max(s1, s2);
      roots[n++] = std::min(s1, s2);
    }
    for (int i = 0; i < n; ++i) {
      const double s = roots[i];
      // A root with a negative radius is no circle. The smaller root is still tried when the
      // larger fails here or lies past an end that does not extend.
      if (!std::isfinite(s) || r0 + s * dr_ < 0.0) continue;
      if (auto t = extend(s)) return t;
    }
    return std::nullopt;
  }

 private:
  std::optional<double> extend(double t) const {
    // Written negated so that NaN enters this branch and yields nothing instead of reaching the
    // table index.
    if (!(t >= 0.0)) {
      if (t < 0.0 && s_.extend_start) return 0.0;
      return std::nullopt;
    }
    if (t > 1.0) {
      if (s_.extend_end) return 1.0;
      return std::nullopt;
    }
    return t;
  }

  const Shading& s_;
  double dx_ = 0, dy_ = 0, dr_ = 0, den_ = 0, a_ = 0;
};

class ShadingSpans {
 public:
  ShadingSpans(const Parameter& param, const Matrix& to_shading, const std::array<agg::rgba8, 256>& table)
      : param_(param), inv_(to_shading), table_(table) {}
  void prepare() {}
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    const double py = y + 0.5;
    for (unsigned i = 0; i < len; ++i) {
      const double px = x + static_cast<double>(i) + 0.5;
      const double u = inv_.a * px + inv_.c * py + inv_.e;
      const double v = inv_.b * px + inv_.d * py + inv_.f;
      auto t = param_.at(u, v);
      // The parameter is within 0..1, so the index stays within 0..255; 0.5 gives 127.5, which
      // rounds to entry 128.
      span[i] = t ? table_[static_cast<std::size_t>(std::lround(*t * 255.0))] : agg::rgba8(0, 0, 0, 0);
    }
  }

 private:
  // Held by reference, like the table: both must outlive the rendering call.
  const Parameter& param_;
  Matrix inv_;
  const std::array<agg::rgba8, 256>& table_;
};

}  // namespace

void draw_shading(Canvas& canvas, const Shading& shading) {
  if (shading.alpha == 0) return;
  // These kinds must leave before Parameter is built, which treats whatever is not axial as
  // radial.
  if (shading.kind == Shading::Kind::Function) return draw_function_shading(canvas, shading);
  if (shading.kind == Shading::Kind::Mesh) return draw_mesh_shading(canvas, shading);
  auto t = agg_driver::device_matrix(shading.matrix, canvas.transform);
  if (!t) return;
  // The negated test also turns away a NaN determinant.
  if (!(std::fabs(t->a * t->d - t->b * t->c) >= 1e-12)) return;
  auto inverse = agg_driver::invert(*t);
  if (!inverse) return;
  Parameter param(shading);
  if (!param.usable()) return;
  std::array<agg::rgba8, 256> table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto rgb = shading.color.at(shading.input_at(static_cast<double>(i) / 255.0));
    table[i] = agg_driver::premultiplied(rgb[0], rgb[1], rgb[2], shading.alpha);
  }
  agg_driver::Rasterizer ras;
  if (!agg_driver::clip_to_visible(ras, canvas)) return;
  agg::path_storage area;
  if (shading.bbox) {
    const core::Rect& b = *shading.bbox;
    if (!(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1))) return;
    // Corners are transformed one by one because a rotated or skewed box is no longer upright in
    // device space.
    auto corner = [&](double x, double y, bool first) {
      const double dx = std::clamp(t->a * x + t->c * y + t->e, -agg_driver::kMaxDeviceCoordinate,
                                   agg_driver::kMaxDeviceCoordinate);
      const double dy = std::clamp(t->b * x + t->d * y + t->f, -agg_driver::kMaxDeviceCoordinate,
                                   agg_driver::kMaxDeviceCoordinate);
      if (first) {
        area.move_to(dx, dy);
      } else {
        area.line_to(dx, dy);
      }
    };
    corner(b.x0, b.y0, true);
    corner(b.x1, b.y0, false);
    corner(b.x1, b.y1, false);
    corner(b.x0, b.y1, false);
    area.close_polygon();
  } else {
    // Already in device pixels, so no transform is applied.
    const PixelBox v = canvas.visible();
    area.move_to(v.x0, v.y0);
    area.line_to(v.x1, v.y0);
    area.line_to(v.x1, v.y1);
    area.line_to(v.x0, v.y1);
    area.close_polygon();
  }
  ras.add_path(area);
  ShadingSpans spans(param, *inverse, table);
  agg_driver::render_spans(ras, canvas, spans);
}

}  // namespace pagewren::render
