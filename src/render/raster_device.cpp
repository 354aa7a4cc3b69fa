/*
 * Draws operations onto a canvas, redirecting them to other pixel buffers when they cannot go
 * straight to the page. The redirection is done by swapping canvas_.pixels, so the drawing
 * primitives need not know where they write. An operation under a blend mode or knockout goes to a
 * scratch layer and is merged at once; a group keeps its layer from begin_group to the matching
 * restore, with the pixels beneath parked in its frame. Clips to text and stencils are drawn the
 * same way, but only their alpha is kept. Saves and restores must pair up, since the frames and
 * the canvas's own state are pushed and popped together.
 */
#include "render/raster_device.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/interp.h"
#include "render/blend.h"
#include "render/canvas.h"
#include "render/draw_ops.h"
#include "render/gradient.h"
#include "render/image_paint.h"
#include "render/soft_mask.h"
#include "render/text_draw.h"

namespace pagewren::render {

using content::interp::BlendMode;

namespace {

// The colour is packed as 0xRRGGBB: 0x336699 gives r 0x33, g 0x66 and b 0x99, each cast dropping
// the higher bits.
canvas::Rgba rgba(Paint p) {
  return canvas::Rgba{static_cast<std::uint8_t>(p.rgb >> 16), static_cast<std::uint8_t>(p.rgb >> 8),
                      static_cast<std::uint8_t>(p.rgb), p.alpha};
}

}  // namespace

Status RasterDevice::save() {
  canvas_.save();
  // A null backdrop marks a plain save; begin_group fills it in when the frame gets a layer of its
  // own.
  frames_.push_back(Frame{blend_, knockout_, nullptr, {}, {}});
  return {};
}

namespace {

PixelBuffer new_layer(const Canvas& canvas) {
  // Zeroed memory is a fully transparent layer, so no clearing pass is needed. The result is null
  // when memory runs out, which callers check.
  return PixelBuffer(static_cast<std::uint8_t*>(std::calloc(std::size_t{canvas.width} * canvas.height * 4, 1)));
}

}  // namespace

Status RasterDevice::restore() {
  canvas_.restore();
  if (frames_.empty()) return {};
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  // The outer modes come back before the merge, because the finished group is itself one element
  // of whatever surrounds it.
  blend_ = f.blend;
  knockout_ = f.knockout;
  if (!f.backdrop) return {};
  // The group's layer onto the pixels beneath it.
  const content::interp::TransparencyGroup& g = f.group;
  // Must be the same test as in begin_group: it tells whether the layer started as a copy of the
  // backdrop or as transparent pixels.
  const bool copied = !g.isolated && g.blend == BlendMode::Normal && !g.knockout;
  const std::size_t stride = std::size_t{canvas_.width} * 4;
  const auto w = static_cast<std::uint32_t>(f.box.width());
  for (std::int32_t y = f.box.y0; y < f.box.y1; ++y) {
    const std::size_t at = std::size_t(y) * stride + std::size_t(f.box.x0) * 4;
    std::uint8_t* dst = f.backdrop.get() + at;
    const std::uint8_t* src = canvas_.pixels.get() + at;
    if (copied) {
      // The layer already contains the backdrop here, so compositing it as a separate source would
      // count those pixels twice.
      fade_row(dst, src, w, g.alpha);
    } else if (knockout_) {
      knockout_row(dst, src, w, g.alpha);
    } else {
      blend_row(dst, src, w, g.blend, g.alpha);
    }
  }
  // The merged backdrop becomes the canvas again and the group's layer is freed.
  canvas_.pixels = std::move(f.backdrop);
  --open_layers_;
  return {};
}

Status RasterDevice::begin_group(const content::interp::TransparencyGroup& group) {
  // The save comes before the early returns below, so the group's restore finds a frame even when
  // no layer was made. That frame has no backdrop, and restore then merges nothing.
  if (auto ok = save(); !ok) return ok;
  if (open_layers_ >= kMaxGroupLayers) return {};
  // Both the copy here and the merge at restore are limited to this box, so a small clip keeps a
  // group cheap though its layer has the canvas's full size.
  const PixelBox box = canvas_.visible();
  PixelBuffer layer = new_layer(canvas_);
  if (!layer) return {};
  const bool copied = !group.isolated && group.blend == BlendMode::Normal && !group.knockout;
  if (copied) {
    const std::size_t stride = std::size_t{canvas_.width} * 4;
    for (std::int32_t y = box.y0; y < box.y1; ++y) {
      const std::size_t at = std::size_t(y) * stride + std::size_t(box.x0) * 4;
      std::memcpy(layer.get() + at, canvas_.pixels.get() + at, std::size_t(box.width()) * 4);
    }
  }
  Frame& f = frames_.back();
  f.group = group;
  f.box = box;
  f.backdrop = std::move(canvas_.pixels);
  canvas_.pixels = std::move(layer);
  ++open_layers_;
  // Elements start out Normal inside the group; the group's own mode is kept in the frame and
  // applied once, at restore.
  blend_ = BlendMode::Normal;
  knockout_ = group.knockout;
  return {};
}

Status RasterDevice::set_blend(BlendMode mode) {
  blend_ = mode;
  return {};
}

template <class Draw>
PixelBox RasterDevice::draw_on_scratch(PixelBuffer& layer, Draw&& draw, Status& status) {
  const PixelBox box = canvas_.visible();
  // An empty box leaves both the layer and the caller's status untouched, so the operation counts
  // as a success that painted nothing.
  if (box.empty()) return {};
  if (!layer) layer = new_layer(canvas_);
  if (!layer) return {};
  // After this swap `layer` holds the real pixels until the second swap, which is made whether or
  // not the drawing failed.
  std::swap(canvas_.pixels, layer);
  // The former value is put back rather than false, since this can run inside another scratch
  // drawing.
  const bool outer = on_scratch_;
  on_scratch_ = true;
  status = draw();
  on_scratch_ = outer;
  std::swap(canvas_.pixels, layer);
  return box;
}

void RasterDevice::clear_scratch(PixelBuffer& layer, const PixelBox& box) {
  const std::size_t stride = std::size_t{canvas_.width} * 4;
  // Clearing just the rows and columns of the box restores the transparent state the next
  // operation relies on, without touching the whole layer.
  for (std::int32_t y = box.y0; y < box.y1; ++y) {
    std::memset(layer.get() + std::size_t(y) * stride + std::size_t(box.x0) * 4, 0, std::size_t(box.width()) * 4);
  }
}

template <class Draw>
Status RasterDevice::composited(std::uint8_t alpha, Draw&& draw) {
  // An operation issued while a scratch layer is being drawn goes straight onto it; the outer
  // operation merges the result as a whole.
  if (on_scratch_ || (blend_ == BlendMode::Normal && !knockout_)) return draw();
  Status status;
  const PixelBox box = draw_on_scratch(scratch_, draw, status);
  if (box.empty()) return status;
  const std::size_t stride = std::size_t{canvas_.width} * 4;
  const auto w = static_cast<std::uint32_t>(box.width());
  for (std::int32_t y = box.y0; y < box.y1; ++y) {
    const std::size_t at = std::size_t(y) * stride + std::size_t(box.x0) * 4;
    if (knockout_) {
      knockout_row(canvas_.pixels.get() + at, scratch_.get() + at, w, alpha);
    } else {
      // The paint's alpha is already in the scratch pixels, so 255 avoids applying it a second
      // time. Knockout above gets the alpha separately.
      blend_row(canvas_.pixels.get() + at, scratch_.get() + at, w, blend_, 255);
    }
  }
  clear_scratch(scratch_, box);
  return status;
}

template <class Draw>
Status RasterDevice::clip_to_drawn(Draw&& draw) {
  // A clip drawn while another is being drawn (a glyph procedure's own
  // pattern text) takes a layer of its own.
  PixelBuffer nested;
  PixelBuffer& layer = on_scratch_ ? nested : clip_scratch_;
  Status status;
  const PixelBox box = draw_on_scratch(layer, draw, status);
  if (!status) return status;
  const std::size_t stride = std::size_t{canvas_.width} * 4;
  // The coverage is only read inside the lambda and cleared after it, because narrow_clip may run
  // the lambda twice, against two different clips.
  auto ok = narrow_clip([&]() -> Status {
    auto made = ClipMask::with_coverage(box, canvas_.masks);
    if (!made) return fail(made.error());
    std::shared_ptr<ClipMask> mask = std::move(*made);
    for (std::int32_t y = box.y0; y < box.y1; ++y) {
      const std::uint8_t* src = layer.get() + std::size_t(y) * stride + std::size_t(box.x0) * 4;
      std::uint8_t* out = mask->row_mut(y);
      // New coverage is multiplied into the old clip: alpha 128 under a clip value of 128 leaves
      // about 64. With no clip yet the alpha is taken as it is.
      for (std::int32_t x = box.x0; x < box.x1; ++x, src += 4, ++out) {
        *out = canvas_.clip ? mul_255(src[3], canvas_.clip->at(x, y)) : src[3];
      }
    }
    canvas_.clip = std::move(mask);
    return {};
  });
  if (!box.empty() && layer) clear_scratch(layer, box);
  return ok;
}

Status RasterDevice::clip_text(const content::interp::display::Text& text, const PaintOverride& override,
                               DrawContext& context) {
  PaintOverride white = override;
  // Only alpha becomes coverage, so one fixed colour replaces whatever the text would have been
  // painted with.
  white.uncoloured = true;
  white.colour = 0xFFFFFF;
  return clip_to_drawn([&] { return draw_text_op(*this, canvas_, store_, text, context, white); });
}

Status RasterDevice::clip_stencil(const StencilSpec& stencil) {
  return clip_to_drawn([&]() -> Status {
    (void)paint_stencil(canvas_, stencil.bits, stencil.width, stencil.height, 255, 255, 255, stencil.matrix, 255,
                        stencil.paint_bit, stencil.kept, stencil.interpolate);
    return {};
  });
}

template <class Narrow>
Status RasterDevice::narrow_clip(Narrow&& narrow) {
  // With a soft mask in force two clips are kept. Each is put in canvas_.clip in turn and
  // narrowed, so that the one without the mask is up to date when the mask is lifted.
  if (canvas_.unmasked_clip) {
    SharedClip masked = std::move(canvas_.clip);
    canvas_.clip = std::move(*canvas_.unmasked_clip);
    auto ok = narrow();
    canvas_.unmasked_clip = std::move(canvas_.clip);
    // The masked clip goes back before the error check, so a failure does not leave the canvas
    // with the unmasked one.
    canvas_.clip = std::move(masked);
    if (!ok) return ok;
  }
  return narrow();
}

Status RasterDevice::clip_path(const PathSpec& path) {
  return narrow_clip([&] { return canvas::clip_path(canvas_, path.items, path.matrix, path.even_odd); });
}

Status RasterDevice::clip_stroke(const PathSpec& path, const StrokeSpec& stroke) {
  // Computed once outside the lambda, which may run twice.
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
  // The direction in which the user-space x axis lands on the device: a plain scale by 2 gives (2,
  // 0), a quarter turn (0, 1) or (0, -1).
  style.cap_axis = core::Point{device.a, device.b};
  return style;
}

Status RasterDevice::fill_path(const PathSpec& path, Paint paint) {
  // The alpha is passed twice on purpose: within the colour for the drawing itself, and on its own
  // for a knockout merge.
  return composited(paint.alpha, [&]() -> Status {
    canvas::fill_path(canvas_, path.items, path.closed, rgba(paint), path.matrix, path.even_odd);
    return {};
  });
}

Status RasterDevice::stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) {
  return composited(paint.alpha, [&]() -> Status {
    canvas::stroke_path(canvas_, path.items, path.closed, rgba(paint), style_of(path, stroke), path.matrix);
    return {};
  });
}

Status RasterDevice::draw_stencil(const StencilSpec& stencil, Paint paint) {
  const canvas::Rgba c = rgba(paint);
  return composited(paint.alpha, [&]() -> Status {
    // Refusals of the primitive (empty or short masks) draw nothing.
    (void)paint_stencil(canvas_, stencil.bits, stencil.width, stencil.height, c.r, c.g, c.b, stencil.matrix,
                        paint.alpha, stencil.paint_bit, stencil.kept, stencil.interpolate);
    return {};
  });
}

Status RasterDevice::draw_image(const ImageSpec& image, std::uint8_t alpha) {
  return composited(alpha, [&]() -> Status {
    // Refusals of the primitive (empty or oversized images) draw nothing.
    (void)paint_pixmap(canvas_, image.pixmap, image.matrix, alpha, image.kept, image.interpolate);
    return {};
  });
}

Status RasterDevice::draw_shading(const Shading& shading) {
  return composited(shading.alpha, [&]() -> Status {
    render::draw_shading(canvas_, shading);
    return {};
  });
}

Status RasterDevice::draw_text(const content::interp::display::Text& text, const PaintOverride& override,
                               DrawContext& context) {
  // The text code receives this device too; whatever it draws through it while on the scratch
  // layer is not composited separately.
  return composited(text.alpha, [&] { return draw_text_op(*this, canvas_, store_, text, context, override); });
}

}  // namespace pagewren::render
