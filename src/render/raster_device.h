#pragma once
// The raster device: draws through AGG onto a Canvas. Paths and clips go to
// the canvas primitives (canvas.h), shadings to gradient.h, images and
// stencils to image_paint.h, soft masks to soft_mask.h, text to the text-drawing seam (text_draw.h).
// Fails only with the canvas's clip-mask budget.
#include "core/store.h"
#include "render/canvas.h"
#include "render/canvas_state.h"
#include "render/device.h"

namespace pagewren::render {

class RasterDevice final : public Device {
 public:
  RasterDevice(Canvas& canvas, core::DocumentStore& store) : canvas_(canvas), store_(store) {}

  Status save() override;
  Status restore() override;
  Status clip_path(const PathSpec& path) override;
  Status clip_stroke(const PathSpec& path, const StrokeSpec& stroke) override;
  Status soft_mask(const content::interp::SoftMask* mask, const PaintOverride& override,
                   DrawContext& context) override;
  Status fill_path(const PathSpec& path, Paint paint) override;
  Status stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) override;
  Status draw_stencil(const StencilSpec& stencil, Paint paint) override;
  Status draw_image(const ImageSpec& image, std::uint8_t alpha) override;
  Status draw_shading(const Shading& shading) override;
  Status draw_text(const content::interp::display::Text& text, const PaintOverride& override,
                   DrawContext& context) override;

 private:
  // The device style of a stroke.
  canvas::StrokeStyle style_of(const PathSpec& path, const StrokeSpec& stroke) const;
  // Narrows the clip, and with a soft mask in force the clip without it.
  template <class Narrow>
  Status narrow_clip(Narrow&& narrow);

  Canvas& canvas_;
  core::DocumentStore& store_;
};

}  // namespace pagewren::render
