/*
 * Prepares geometry for the AGG rasteriser and paints the coverage it produces onto a canvas.
 * Matrices are combined and rounded first, and a matrix that does not fit is reported as none so
 * that the caller can skip drawing. A caller then sets the clip box, adds its path and renders, in
 * that order, since AGG discards the collected outline when the clip box is set.
 */
#include "render/agg_driver.h"

#include <cmath>
#include <limits>

#include "content/interp.h"

namespace pagewren::render::agg_driver {

double DevicePath::length() const {
  double total = 0.0;
  double sx = 0, sy = 0, px = 0, py = 0;
  bool have = false;
  for (const Vertex& v : vertices) {
    if (v.cmd == agg::path_cmd_move_to) {
      sx = px = v.x;
      sy = py = v.y;
      have = true;
    } else if (v.cmd == agg::path_cmd_line_to) {
      if (have) total += std::hypot(v.x - px, v.y - py);
      px = v.x;
      py = v.y;
    } else if (have) {
      // A close adds the line back to the contour's start and leaves the pen there.
      total += std::hypot(sx - px, sy - py);
      px = sx;
      py = sy;
    }
  }
  return total;
}

bool DevicePath::bounds(Area& out) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Area a{inf, inf, -inf, -inf};
  bool any = false;
  for (const Vertex& v : vertices) {
    // Close vertices carry the placeholder point (0, 0), which would stretch the box to the
    // origin.
    if (v.cmd != agg::path_cmd_move_to && v.cmd != agg::path_cmd_line_to) continue;
    a.x0 = std::min(a.x0, v.x);
    a.y0 = std::min(a.y0, v.y);
    a.x1 = std::max(a.x1, v.x);
    a.y1 = std::max(a.y1, v.y);
    any = true;
  }
  if (any) out = a;
  return any;
}

std::optional<core::Matrix> device_matrix(const core::Matrix& m, const core::Matrix& d) {
  return rounded_f32(core::concat(m, d));
}

std::optional<core::Matrix> invert(const core::Matrix& m) {
  // A non-finite determinant is caught here; a zero one is left to core::inverse.
  if (!std::isfinite(m.a * m.d - m.b * m.c)) return std::nullopt;
  return core::inverse(m);
}

std::optional<core::Matrix> rounded_f32(const core::Matrix& t) {
  const double v[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
  double r[6];
  for (int i = 0; i < 6; ++i) {
    const float f = static_cast<float>(v[i]);
    // A finite double such as 1e39 becomes infinite as a float.
    if (!std::isfinite(f)) return std::nullopt;
    r[i] = f;
  }
  return core::Matrix{r[0], r[1], r[2], r[3], r[4], r[5]};
}

bool clip_to_visible(Rasterizer& ras, const Canvas& canvas) {
  const PixelBox v = canvas.visible();
  if (v.empty()) return false;
  ras.clip_box(v.x0, v.y0, v.x1, v.y1);
  return true;
}

void render_solid(Rasterizer& ras, Canvas& canvas, const agg::rgba8& color) {
  Surface s(canvas);
  if (canvas.clip) {
    MaskHook hook{canvas.clip.get()};
    MaskedScanline sl(hook);
    agg::render_scanlines_aa_solid(ras, sl, s.base, color);
  } else {
    agg::scanline_u8 sl;
    agg::render_scanlines_aa_solid(ras, sl, s.base, color);
  }
}

}  // namespace pagewren::render::agg_driver
