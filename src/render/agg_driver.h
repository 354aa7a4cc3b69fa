#pragma once
// The AGG driver's plumbing, private to the render area's sources: the
// premultiplied RGBA pixel format over a Canvas, the rasteriser type (24.8
// fixed point, clipped in doubles to the drawable box first, so coordinates
// far outside the canvas cannot overflow), the scanline adaptor that applies
// the canvas's clip mask, and the device-space path that feeds both.
//
// Hostile geometry is tamed before it reaches AGG: device coordinates are
// kept within +-kMaxDeviceCoordinate, curves are flattened here into at most
// kMaxCurveSegments lines each (curves wholly outside the area of interest
// become one line), and the rasteriser's own cell store is bounded by AGG.
#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "render/canvas_state.h"

namespace pagewren::render::agg_driver {

using PixFmt = agg::pixfmt_rgba32_pre;
using RendererBase = agg::renderer_base<PixFmt>;
using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

inline constexpr double kMaxDeviceCoordinate = 1e12;
inline constexpr int kMaxCurveSegments = 1024;

// The clip mask as AGG's alpha-mask hook.
struct MaskHook {
  const ClipMask* mask = nullptr;
  void combine_hspan(int x, int y, std::uint8_t* covers, int len) const { mask->combine_hspan(x, y, covers, len); }
};
using MaskedScanline = agg::scanline_u8_am<MaskHook>;

// AGG's renderer over a canvas's pixels.
struct Surface {
  agg::rendering_buffer rbuf;
  PixFmt pixf;
  RendererBase base;
  explicit Surface(Canvas& c)
      : rbuf(c.pixels.get(), c.width, c.height, static_cast<int>(c.width * 4)), pixf(rbuf), base(pixf) {}
};

// A box of device pixels (doubles) that drawing may reach.
struct Area {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Area grown(double m) const { return Area{x0 - m, y0 - m, x1 + m, y1 + m}; }
};
inline Area area_of(const PixelBox& b) { return Area{double(b.x0), double(b.y0), double(b.x1), double(b.y1)}; }

// Polylines in device pixels: AGG's vertex-source interface over a list.
class DevicePath {
 public:
  struct Vertex {
    double x;
    double y;
    unsigned cmd;
  };
  std::vector<Vertex> vertices;

  void move_to(double x, double y) { vertices.push_back({x, y, agg::path_cmd_move_to}); }
  void line_to(double x, double y) { vertices.push_back({x, y, agg::path_cmd_line_to}); }
  void close() { vertices.push_back({0, 0, kClose}); }
  static constexpr unsigned kClose = unsigned{agg::path_cmd_end_poly} | unsigned{agg::path_flags_close};
  bool empty() const { return vertices.empty(); }

  void rewind(unsigned) { next_ = 0; }
  unsigned vertex(double* x, double* y) {
    if (next_ >= vertices.size()) return agg::path_cmd_stop;
    const Vertex& v = vertices[next_++];
    *x = v.x;
    *y = v.y;
    return v.cmd;
  }

  // The summed length of the lines (closing lines included).
  double length() const;
  // Bounds of the points; false when there are none.
  bool bounds(Area& out) const;

 private:
  std::size_t next_ = 0;
};

// Each element rounded to a 32-bit float, as the rasteriser takes
// transforms; none when an element is not finite as a float.
std::optional<core::Matrix> rounded_f32(const core::Matrix& m);
// The device matrix T = M x D, rounded as above.
std::optional<core::Matrix> device_matrix(const core::Matrix& m, const core::Matrix& d);
// The inverse; none when the determinant is 0 or not finite.
std::optional<core::Matrix> invert(const core::Matrix& m);

// Sets the rasteriser's clip box to the canvas's visible area; false when
// nothing is visible.
bool clip_to_visible(Rasterizer& ras, const Canvas& canvas);

// Renders the rasteriser's coverage through the canvas clip, in one colour
// (premultiplied) or with colours from a span generator.
void render_solid(Rasterizer& ras, Canvas& canvas, const agg::rgba8& premultiplied);

template <class SpanGen>
void render_spans(Rasterizer& ras, Canvas& canvas, SpanGen& gen) {
  Surface s(canvas);
  agg::span_allocator<agg::rgba8> alloc;
  if (canvas.clip) {
    MaskHook hook{canvas.clip.get()};
    MaskedScanline sl(hook);
    agg::render_scanlines_aa(ras, sl, s.base, alloc, gen);
  } else {
    agg::scanline_u8 sl;
    agg::render_scanlines_aa(ras, sl, s.base, alloc, gen);
  }
}

// A byte colour with alpha, premultiplied.
inline agg::rgba8 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return agg::rgba8(mul_255(r, a), mul_255(g, a), mul_255(b, a), a);
}

}  // namespace pagewren::render::agg_driver
