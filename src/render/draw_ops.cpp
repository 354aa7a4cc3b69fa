#include "render/draw_ops.h"

#include <cfloat>
#include <charconv>
#include <variant>

#include "render/raster_device.h"

namespace pagewren::render {

namespace display = content::interp::display;

namespace {

class Walker {
 public:
  Walker(Device& device, core::DocumentStore& store, const PaintOverride& override, DrawContext& context)
      : device_(device), store_(store), o_(override), ctx_(context) {}

  Status draw(const DisplayOp& op) {
    return std::visit([this](const auto& v) { return this->on(v); }, op);
  }

 private:
  Paint paint(std::uint32_t rgb, std::uint8_t alpha) const { return Paint{o_.uncoloured ? o_.colour : rgb, alpha}; }

  Status on(const display::Save&) { return device_.save(); }
  Status on(const display::Restore&) { return device_.restore(); }
  Status on(const display::Fill& f) {
    return device_.fill_path(PathSpec{f.items, f.closed, f.even_odd, o_.matrix}, paint(f.color, f.alpha));
  }
  Status on(const display::Stroke& s) {
    StrokeSpec stroke{s.dashes, s.line_width, s.ctm, s.cap, s.join, s.miter_limit};
    return device_.stroke_path(PathSpec{s.items, s.closed, false, o_.matrix}, stroke, paint(s.color, s.alpha));
  }
  Status on(const display::Clip& c) { return device_.clip_path(PathSpec{c.items, true, c.rule == content::interp::kClipEvenOdd, o_.matrix}); }
  Status on(const display::Text& t) { return device_.draw_text(t, o_, ctx_); }
  Status on(const display::Image& im) {
    auto drawable = prepare_image(store_, im, ctx_.images);
    if (!drawable) return {};
    const core::Matrix m = content::interp::concat_matrix(im.ctm, o_.matrix);
    if (drawable->stencil) {
      const image::DecodedImage& s = *drawable->stencil;
      const StencilSpec stencil{s.samples, s.width, s.height, static_cast<std::uint8_t>(drawable->invert ? 1 : 0), m};
      // The fill colour made opaque; the operation's alpha is the opacity.
      return device_.draw_stencil(stencil, paint(im.fill_color & 0xFFFFFF, im.alpha));
    }
    if (drawable->pixmap) return device_.draw_image(ImageSpec{*drawable->pixmap, m}, im.alpha);
    return {};
  }
  Status on(const display::Shading& s) { return device_.shading_op(store_, s, o_.matrix); }

  Device& device_;
  core::DocumentStore& store_;
  const PaintOverride& o_;
  DrawContext& ctx_;
};

}  // namespace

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

canvas::StrokeStyle stroke_style(std::string_view dashes, double width, float scale) {
  canvas::StrokeStyle style;
  const auto open = dashes.find('[');
  const auto close = dashes.find(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    std::vector<float> values = canvas::dash_numbers(dashes.substr(open + 1, close - open - 1), scale);
    bool any = false;
    for (float v : values) any = any || v != 0.0f;
    if (any) {
      style.dash = std::move(values);
      // The phase: the first piece after "]".
      std::string_view rest = dashes.substr(close + 1);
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
    style.width = w > FLT_MIN ? w : FLT_MIN;
  } else {
    style.width = 1.0f;
  }
  return style;
}

}  // namespace pagewren::render
