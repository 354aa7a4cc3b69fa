/*
 * Turns recorded page operations into calls on a Device, one at a time and in the order given. A
 * walk visits each operation's variant and picks the matching handler, which applies the
 * override's colour and matrix and gets images decoded through the shared draw context. Pattern
 * paint takes a longer path: save, clip to the painted shape, paint the pattern over a page-space
 * bounding area, restore. An error from any step travels straight up and stops the walk. The
 * remaining functions record a content stream into such operations and convert stroke parameters
 * to device pixels.
 */
#include "render/draw_ops.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <variant>

#include "render/pattern_draw.h"
#include "render/raster_device.h"

namespace pagewren::render {

namespace display = content::interp::display;

namespace {

// Holds references only and no state of its own between operations: the save stack and clip live
// in the device, caches in the context. The override and the context must therefore outlive the
// walker.
class Walker {
 public:
  Walker(Device& device, core::DocumentStore& store, const PaintOverride& override, DrawContext& context)
      : device_(device), store_(store), o_(override), ctx_(context) {}

  // Overload resolution picks the handler, so an alternative of DisplayOp that no `on` accepts
  // fails to compile instead of being dropped at run time.
  Status draw(const DisplayOp& op) {
    return std::visit([this](const auto& v) { return this->on(v); }, op);
  }

 private:
  // Only the colour is replaced inside uncoloured content; the operation's own alpha is kept.
  Paint paint(std::uint32_t rgb, std::uint8_t alpha) const { return Paint{o_.uncoloured ? o_.colour : rgb, alpha}; }

  // A group and a plain save are both closed by the same Restore operation, so the walker does not
  // track which one is open.
  Status on(const display::Save& s) { return s.group ? device_.begin_group(*s.group) : device_.save(); }
  Status on(const display::Restore&) { return device_.restore(); }
  Status on(const display::Fill& f) {
    const PathSpec path{f.items, f.closed, f.even_odd, o_.matrix};
    if (f.pattern) {
      if (!drawable(*f.pattern)) return {};
      // The save confines the clip to this one fill. The early returns below leave it open, which
      // is acceptable because a device error ends the render.
      if (auto ok = device_.save(); !ok) return ok;
      // Closed is passed as true whatever the operation says, since a filled area is bounded by
      // closed outlines.
      if (auto ok = device_.clip_path(PathSpec{f.items, true, f.even_odd, o_.matrix}); !ok) return ok;
      if (auto ok = paint_pattern(device_, store_, *f.pattern, f.alpha, content::interp::path_rect(f.items), o_, ctx_);
          !ok) {
        return ok;
      }
      return device_.restore();
    }
    return device_.fill_path(path, paint(f.color, f.alpha));
  }
  Status on(const display::Stroke& s) {
    StrokeSpec stroke{s.dashes, s.line_width, s.ctm, s.cap, s.join, s.miter_limit};
    const PathSpec path{s.items, s.closed, false, o_.matrix};
    if (s.pattern) {
      if (!drawable(*s.pattern)) return {};
      if (auto ok = device_.save(); !ok) return ok;
      // Clips to the area the pen covers, not to the path's interior; the bounds passed to the
      // pattern below are widened to match.
      if (auto ok = device_.clip_stroke(path, stroke); !ok) return ok;
      if (auto ok = paint_pattern(device_, store_, *s.pattern, s.alpha, stroke_bounds(s), o_, ctx_); !ok) return ok;
      return device_.restore();
    }
    return device_.stroke_path(path, stroke, paint(s.color, s.alpha));
  }
  Status on(const display::Clip& c) {
    // One operation type carries three kinds of change, tested in this order; the items and rule
    // are read only when neither a mask nor a blend mode is present. A soft mask that is present
    // but null still reaches the device, where it removes the mask in force.
    if (c.soft_mask) return device_.soft_mask(c.soft_mask->get(), o_, ctx_);
    if (c.blend) return device_.set_blend(*c.blend);
    return device_.clip_path(PathSpec{c.items, true, c.rule == content::interp::kClipEvenOdd, o_.matrix});
  }
  Status on(const display::Text& t) {
    // Glyphs filled in a pattern colour: the pattern painted through their
    // shapes (nothing when it cannot be drawn).
    if (t.pattern && !o_.uncoloured && fills(t)) {
      if (!drawable(*t.pattern)) return {};
      if (auto ok = device_.save(); !ok) return ok;
      if (auto ok = device_.clip_text(t, o_, ctx_); !ok) return ok;
      if (auto ok = paint_pattern(device_, store_, *t.pattern, t.alpha, text_bounds(t), o_, ctx_); !ok) return ok;
      return device_.restore();
    }
    return device_.draw_text(t, o_, ctx_);
  }
  // In PDF text render modes, 0, 2, 4 and 6 include filling; 1, 3, 5 and 7 stroke, hide or only
  // clip. One filling glyph is enough to send the whole run down the pattern path.
  static bool fills(const display::Text& t) {
    for (const auto& g : t.glyphs) {
      const std::uint8_t mode = t.glyphs.render_mode(g);
      if (mode == 0 || mode == 2 || mode == 4 || mode == 6) return true;
    }
    return false;
  }
  static core::Rect text_bounds(const display::Text& t) {
    // Starts inside out so that the first finite glyph box replaces it entirely. If no box is
    // finite, the growth below is minus infinity and the result stays inside out, without turning
    // into NaN.
    core::Rect r{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const auto& g : t.glyphs) {
      const core::Rect b = core::normalized(t.glyphs.bbox(g));
      if (!(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1))) continue;
      r = core::Rect{std::min(r.x0, b.x0), std::min(r.y0, b.y0), std::max(r.x1, b.x1), std::max(r.y1, b.y1)};
    }
    // Glyph boxes follow the font's metrics; a little room for outlines
    // that reach past them.
    const double grow = std::max(r.x1 - r.x0, r.y1 - r.y0) * 0.25;
    return core::Rect{r.x0 - grow, r.y0 - grow, r.x1 + grow, r.y1 + grow};
  }
  Status on(const display::Image& im) {
    // A recording's own images come from its store (decoded once for all
    // its uses, resampled once per placement); any other image through the
    // render's cache.
    const auto key = ctx_.kept != nullptr ? ctx_.kept->key_of(im) : std::nullopt;
    std::shared_ptr<const DrawableImage> drawable;
    SamplesHome home;
    // Tested before the key, so an oversized image never enters the recording's store. Its `home`
    // stays empty too: samples reduced for one placement must not be replayed at another.
    if (im.alpha != 0 && beyond_pixel_cap(store_, im.dict)) {
      // Too many pixels to decode whole: read at the resolution it is
      // shown at, for this placement alone.
      auto reduced = decode_reduced_drawable(store_, im, core::concat(im.ctm, o_.matrix));
      // A failure here ends the walk, unlike an empty drawable, which only skips the image.
      if (!reduced) return fail(std::move(reduced.error()));
      drawable = std::move(*reduced);
    } else if (key) {
      if (im.alpha == 0) return {};
      drawable = ctx_.kept->drawable(*key, [&] { return decode_drawable(store_, im); }, expected_bytes(store_, im.dict));
      home = SamplesHome{ctx_.kept, *key};
    } else {
      drawable = prepare_image(store_, im, ctx_.images);
    }
    if (!drawable) return {};
    if (drawable->damage) ctx_.note_damage(im.object_number, *drawable->damage);
    const core::Matrix m = core::concat(im.ctm, o_.matrix);
    // Inline images write /I for /Interpolate.
    const bool interpolate = dict_flag(im.dict, "Interpolate") || dict_flag(im.dict, "I");
    if (drawable->stencil) {
      const image::DecodedImage& s = *drawable->stencil;
      // The spec only views the samples; the local `drawable` pointer keeps them alive through the
      // device calls below.
      const StencilSpec stencil{
          s.samples, s.width, s.height, static_cast<std::uint8_t>(drawable->invert ? 1 : 0), m, home, interpolate};
      // The `this->` below is needed because the local variable `drawable` hides the member
      // function of that name.
      if (im.pattern && !o_.uncoloured) {
        // A mask in a pattern colour: the pattern painted through it.
        if (!this->drawable(*im.pattern)) return {};
        if (auto ok = device_.save(); !ok) return ok;
        if (auto ok = device_.clip_stencil(stencil); !ok) return ok;
        // The area leaves out the override's matrix, as the other pattern areas do, because
        // paint_pattern receives the override itself. A matrix scaling by 200 and 100 and moving
        // by 50, 50 gives the box 50, 50 to 250, 150.
        const core::Rect area = content::interp::transformed_rect_bounds(core::Rect{0, 0, 1, 1}, im.ctm);
        if (auto ok = paint_pattern(device_, store_, *im.pattern, im.alpha, area, o_, ctx_); !ok) return ok;
        return device_.restore();
      }
      // The fill colour made opaque; the operation's alpha is the opacity.
      return device_.draw_stencil(stencil, paint(im.fill_color & 0xFFFFFF, im.alpha));
    }
    if (drawable->pixmap) return device_.draw_image(ImageSpec{*drawable->pixmap, m, home, interpolate}, im.alpha);
    return {};
  }
  Status on(const display::Shading& s) { return device_.shading_op(store_, s, o_.matrix); }

  // Patterns that paint nothing need no clip.
  bool drawable(const content::interp::PatternPaint& p) const {
    // A depth equal to the limit still paints. Handlers ask this before saving, so a refused
    // pattern leaves the device untouched.
    return p.kind != content::interp::PatternPaint::Kind::Unusable && o_.depth <= kMaxPatternDepth;
  }

  // Page-space bounds of a stroke: its path grown by the widest the pen
  // reaches (half the width through the stroke's matrix, times the miter
  // limit for sharp joins).
  static core::Rect stroke_bounds(const display::Stroke& s) {
    const core::Rect r = content::interp::path_rect(s.items);
    // The sum deliberately overestimates: a uniform scale of 2 gives 2 + 2 = 4. With width 3 and
    // miter limit 10 the growth is 3 * 4 * 10 / 2 + 1 = 61.
    const double scale = std::sqrt(std::fabs(s.ctm.a * s.ctm.d - s.ctm.b * s.ctm.c)) +
                         std::max(std::hypot(s.ctm.a, s.ctm.b), std::hypot(s.ctm.c, s.ctm.d));
    // The floor of 1.5 covers square cap corners, which reach about 1.414 half-widths, when the
    // miter limit is small. The added 1 leaves room around strokes of zero width.
    double grow = s.line_width * scale * std::max(s.miter_limit, 1.5) / 2 + 1;
    if (!std::isfinite(grow)) grow = 0.0;
    return core::Rect{r.x0 - grow, r.y0 - grow, r.x1 + grow, r.y1 + grow};
  }

  Device& device_;
  core::DocumentStore& store_;
  const PaintOverride& o_;
  DrawContext& ctx_;
};

}  // namespace

// Adds no save or restore around the walk, so whatever the operations leave open stays open on the
// device.
Status draw_ops(Device& device, core::DocumentStore& store, std::span<const DisplayOp> ops,
                const PaintOverride& override, DrawContext& context) {
  Walker w(device, store, override, context);
  for (const DisplayOp& op : ops) {
    if (auto ok = w.draw(op); !ok) return ok;
  }
  return {};
}

Status draw_selected_ops(Device& device, core::DocumentStore& store, std::span<const DisplayOp> ops,
                         std::span<const std::uint64_t> selection, const PaintOverride& override,
                         DrawContext& context) {
  Walker w(device, store, override, context);
  for (std::uint64_t i : selection) {
    // With three operations, the selection 2, 0, 9 draws the third, then the first, and passes
    // over 9. A repeated index is drawn again.
    if (i >= ops.size()) continue;
    if (auto ok = w.draw(ops[i]); !ok) return ok;
  }
  return {};
}

Status draw_ops(Canvas& canvas, core::DocumentStore& store, std::span<const DisplayOp> ops,
                const PaintOverride& override, DrawContext& context) {
  RasterDevice device(canvas, store);
  return draw_ops(device, store, ops, override, context);
}

// Wraps the bytes in a made-up page dictionary so the ordinary page interpreter can run them; the
// body is marked as already decoded.
std::vector<DisplayOp> record_content(const core::StoreHandle& store, core::Bytes content,
                                      const core::Dictionary& resources, std::uint32_t fill_colour,
                                      std::uint32_t stroke_colour) {
  if (!store) return {};
  core::Dictionary page;
  core::PdfStream contents;
  contents.body = core::StreamDecoded{core::make_shared_bytes(std::move(content))};
  page.set("Contents", core::PdfObject(std::move(contents)));
  page.set("Resources", core::PdfObject(resources));
  content::interp::GraphicsState initial;
  initial.fill_color = fill_colour;
  initial.stroke_color = stroke_colour;
  return content::interp::capture_display_ops(store, page, initial);
}

canvas::StrokeStyle stroke_style(std::string_view dashes, double width, float scale) {
  canvas::StrokeStyle style;
  const auto open = dashes.find('[');
  const auto close = dashes.find(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    std::vector<float> values = canvas::dash_numbers(dashes.substr(open + 1, close - open - 1), scale);
    // An empty or all-zero array would never advance along the path, so the stroke stays solid and
    // its phase is not read.
    bool any = false;
    for (float v : values) any = any || v != 0.0f;
    if (any) {
      style.dash = std::move(values);
      // The phase: the first piece after "]".
      std::string_view rest = dashes.substr(close + 1);
      // Takes one blank-delimited piece: "[3 2] 1" at scale 2 gives dashes 6 and 4 and phase 2.
      std::size_t i = rest.find_first_not_of(" \t\n\r\f\v");
      if (i != std::string_view::npos) {
        std::size_t j = rest.find_first_of(" \t\n\r\f\v", i);
        std::vector<float> first = canvas::dash_numbers(rest.substr(i, j == std::string_view::npos ? j : j - i), scale);
        style.phase = first.empty() ? 0.0f : first[0];
      }
    }
  }
  if (width > 0.0) {
    const float w = static_cast<float>(width) * scale;
    // A tiny positive width can become 0 when narrowed or scaled; the floor keeps it positive.
    style.width = w > FLT_MIN ? w : FLT_MIN;
  } else {
    style.width = 1.0f;
  }
  return style;
}

}  // namespace pagewren::render
