#include "render/raster_device.h"

#include <cmath>

#include "content/interp.h"
#include "render/canvas.h"
#include "render/draw_ops.h"
#include "render/gradient.h"
#include "render/image_paint.h"
#include "render/soft_mask.h"
#include "render/text_draw.h"

namespace pagewren::render {

namespace {

canvas::Rgba rgba(Paint p) {
  return canvas::Rgba{static_cast<std::uint8_t>(p.rgb >> 16), static_cast<std::uint8_t>(p.rgb >> 8),
                      static_cast<std::uint8_t>(p.rgb), p.alpha};
}

}  // namespace

Status RasterDevice::save() {
  canvas_.save();
  return {};
}

Status RasterDevice::restore() {
  canvas_.restore();
  return {};
}

template <class Narrow>
Status RasterDevice::narrow_clip(Narrow&& narrow) {
  if (canvas_.unmasked_clip) {
    SharedClip masked = std::move(canvas_.clip);
    canvas_.clip = std::move(*canvas_.unmasked_clip);
    auto ok = narrow();
    canvas_.unmasked_clip = std::move(canvas_.clip);
    canvas_.clip = std::move(masked);
    if (!ok) return ok;
  }
  return narrow();
}

Status RasterDevice::clip_path(const PathSpec& path) {
  return narrow_clip([&] { return canvas::clip_path(canvas_, path.items, path.matrix, path.even_odd); });
}

Status RasterDevice::clip_stroke(const PathSpec& path, const StrokeSpec& stroke) {
  const canvas::StrokeStyle style = style_of(path, stroke);
  return narrow_clip([&] { return canvas::clip_stroke(canvas_, path.items, path.closed, style, path.matrix); });
}

Status RasterDevice::soft_mask(const content::interp::SoftMask* mask, const PaintOverride& override,
                               DrawContext& context) {
  return apply_soft_mask(canvas_, store_, mask, override, context);
}

canvas::StrokeStyle RasterDevice::style_of(const PathSpec& path, const StrokeSpec& stroke) const {
  // The device width of the user-space line width: the stroke's own matrix,
  // then the override, then the canvas transform.
  const core::Matrix n = core::concat(stroke.ctm, path.matrix);
  const float scale = canvas::line_scale(n, canvas_.transform);
  canvas::StrokeStyle style = stroke_style(stroke.dashes, stroke.line_width, scale);
  style.cap = stroke.cap;
  style.join = stroke.join;
  style.miter_limit = static_cast<float>(stroke.miter_limit);
  const core::Matrix device = core::concat(n, canvas_.transform);
  style.cap_axis = core::Point{device.a, device.b};
  return style;
}

Status RasterDevice::fill_path(const PathSpec& path, Paint paint) {
  canvas::fill_path(canvas_, path.items, path.closed, rgba(paint), path.matrix, path.even_odd);
  return {};
}

Status RasterDevice::stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) {
  canvas::stroke_path(canvas_, path.items, path.closed, rgba(paint), style_of(path, stroke), path.matrix);
  return {};
}

Status RasterDevice::draw_stencil(const StencilSpec& stencil, Paint paint) {
  const canvas::Rgba c = rgba(paint);
  // Refusals of the primitive (empty or short masks) draw nothing.
  (void)paint_stencil(canvas_, stencil.bits, stencil.width, stencil.height, c.r, c.g, c.b, stencil.matrix,
                      paint.alpha, stencil.paint_bit, stencil.kept, stencil.interpolate);
  return {};
}

Status RasterDevice::draw_image(const ImageSpec& image, std::uint8_t alpha) {
  // Refusals of the primitive (empty or oversized images) draw nothing.
  (void)paint_pixmap(canvas_, image.pixmap, image.matrix, alpha, image.kept, image.interpolate);
  return {};
}

Status RasterDevice::draw_shading(const Shading& shading) {
  render::draw_shading(canvas_, shading);
  return {};
}

Status RasterDevice::draw_text(const content::interp::display::Text& text, const PaintOverride& override,
                               DrawContext& context) {
  return draw_text_op(*this, canvas_, store_, text, context, override);
}

}  // namespace pagewren::render
