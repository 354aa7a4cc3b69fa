#pragma once
// The raster device: draws through AGG onto a Canvas. Paths and clips go to
// the canvas primitives (canvas.h), shadings to gradient.h, images and
// stencils to image_paint.h, soft masks to soft_mask.h, text to the text-drawing seam (text_draw.h).
// Fails only with the canvas's clip-mask budget.
//
// Blend modes and transparency groups cost only where a page uses them:
// while a mode other than Normal (or a knockout group) is in force, each
// operation is drawn on a transparent scratch layer and composited from
// there (blend.h); a group that needs compositing of its own is drawn on a
// layer of the canvas's size, isolated (transparent) or on a copy of its
// backdrop, and composited at its restore. At most kMaxGroupLayers group
// layers are open at once; deeper groups paint as their elements.
#include <vector>

#include "core/store.h"
#include "render/canvas.h"
#include "render/canvas_state.h"
#include "render/device.h"

namespace pagewren::render {

inline constexpr std::size_t kMaxGroupLayers = 8;

class RasterDevice final : public Device {
 public:
  RasterDevice(Canvas& canvas, core::DocumentStore& store) : canvas_(canvas), store_(store) {}

  Status save() override;
  Status restore() override;
  Status begin_group(const content::interp::TransparencyGroup& group) override;
  Status set_blend(content::interp::BlendMode mode) override;
  Status clip_text(const content::interp::display::Text& text, const PaintOverride& override,
                   DrawContext& context) override;
  Status clip_stencil(const StencilSpec& stencil) override;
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

  // Draws one operation: directly, or through the scratch layer while a
  // blend mode or a knockout group is in force. `alpha` is the paint's own
  // opacity (for knockout).
  template <class Draw>
  Status composited(std::uint8_t alpha, Draw&& draw);
  // Draws on the cleared scratch layer over the visible box, which it
  // returns (empty: nothing visible or no memory for the layer).
  template <class Draw>
  PixelBox draw_on_scratch(PixelBuffer& layer, Draw&& draw, Status& status);
  void clear_scratch(PixelBuffer& layer, const PixelBox& box);
  // Narrows the clip to the alpha of what `draw` paints.
  template <class Draw>
  Status clip_to_drawn(Draw&& draw);

  struct Frame {
    content::interp::BlendMode blend = content::interp::BlendMode::Normal;
    bool knockout = false;
    // A group: the pixels beneath it, given back at the restore.
    PixelBuffer backdrop;
    content::interp::TransparencyGroup group;
    PixelBox box;  // what the group can paint
  };

  Canvas& canvas_;
  core::DocumentStore& store_;
  content::interp::BlendMode blend_ = content::interp::BlendMode::Normal;
  bool knockout_ = false;  // the innermost open group is a knockout group
  bool on_scratch_ = false;
  std::vector<Frame> frames_;
  std::size_t open_layers_ = 0;
  PixelBuffer scratch_;       // blended operations
  PixelBuffer clip_scratch_;  // coverage of clips to glyphs and masks
};

}  // namespace pagewren::render
