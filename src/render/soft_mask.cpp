/*
 * Turns a soft mask into a clip mask. apply_soft_mask finds the box the clip paths leave visible,
 * has draw_group render the mask's group into a canvas of that size, then reduces each pixel to
 * one byte, maps it through transfer_table and multiplies it by the clip paths' coverage. The
 * canvas carries two clips, the one in force and the one without a mask, and each call starts from
 * the latter so that masks do not pile up.
 */
#include "render/soft_mask.h"

#include <array>
#include <cmath>

#include "core/function.h"
#include "render/raster_device.h"

namespace pagewren::render {

namespace {

namespace interp = content::interp;
using core::Matrix;

// /TR as a table of the 256 mask values; the identity without a usable
// function.
std::array<std::uint8_t, 256> transfer_table(core::DocumentStore& store, const interp::SoftMask& mask) {
  // Starts as the identity, which both early returns hand back.
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  if (!mask.transfer) return table;
  auto fn = core::colorspace::parse_function(store, *mask.transfer);
  if (!fn) return table;
  for (int i = 0; i < 256; ++i) {
    const float in[1] = {static_cast<float>(i) / 255.0f};
    float out[1] = {0.0f};
    core::colorspace::eval_function_into(*fn, in, out);
    // NaN is caught first because clamp would let it through to lround.
    const float v = std::isnan(out[0]) ? 0.0f : std::clamp(out[0], 0.0f, 1.0f);
    table[i] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
  }
  return table;
}

// The group drawn on a canvas over `box` of the target; none when the
// canvas cannot be had.
std::optional<Canvas> draw_group(const Canvas& target, const PixelBox& box, core::DocumentStore& store,
                                 const interp::SoftMask& mask, const PaintOverride& o, DrawContext& ctx) {
  // Moves the box's corner to the origin: for a box at (100, 40), target pixel (100, 40) is group
  // pixel (0, 0).
  const Matrix shifted = core::concat(target.transform, Matrix{1, 0, 0, 1, -double(box.x0), -double(box.y0)});
  auto canvas = Canvas::blank(static_cast<std::uint32_t>(box.width()), static_cast<std::uint32_t>(box.height()),
                              shifted, 0);
  if (!canvas) return std::nullopt;
  if (mask.luminosity) {
    // The backdrop is packed as 0xRRGGBB; narrowing to eight bits drops the higher channels.
    const std::uint8_t r = mask.backdrop >> 16, g = mask.backdrop >> 8, b = mask.backdrop;
    const std::size_t n = std::size_t{canvas->width} * canvas->height;
    std::uint8_t* p = canvas->pixels.get();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  auto data = store.stream_data(mask.group);
  // With no stream data, or an image instead of content, the canvas goes back as prepared, so the
  // mask is uniform.
  if (!data || data->is_image()) return std::move(*canvas);
  const std::vector<DisplayOp> ops = record_content(ctx.store, std::move(data->data), mask.resources);
  PaintOverride nested;
  nested.matrix = core::concat(mask.matrix, o.matrix);
  // Carries the nesting level into the group's own drawing, where the limit in apply_soft_mask is
  // compared with it.
  nested.depth = o.depth + 1;
  RasterDevice device(*canvas, store);
  if (mask.bbox) {
    const interp::PathItem box_item{
        interp::kItemRect, {core::Point{mask.bbox->x0, mask.bbox->y0}, core::Point{mask.bbox->x1, mask.bbox->y1}}};
    if (!device.clip_path(PathSpec{std::span(&box_item, 1), true, false, nested.matrix})) return std::nullopt;
  }
  if (!draw_ops(device, store, ops, nested, ctx)) return std::nullopt;
  return std::move(*canvas);
}

}  // namespace

// The canvas's clips are replaced only at the very end, so each early exit for a mask that cannot
// be applied leaves them as they were.
Status apply_soft_mask(Canvas& canvas, core::DocumentStore& store, const interp::SoftMask* mask,
                       const PaintOverride& override, DrawContext& context) {
  // The clip paths alone, without the mask in force.
  SharedClip base = canvas.unmasked_clip ? *canvas.unmasked_clip : canvas.clip;
  if (mask == nullptr || override.depth >= kMaxSoftMaskDepth) {
    if (mask == nullptr && canvas.unmasked_clip) {
      canvas.clip = std::move(base);
      canvas.unmasked_clip.reset();
    }
    return {};
  }
  // Uses the clip paths alone, so a mask being replaced does not shrink the box of the new one.
  const PixelBox box = base ? canvas.bounds().intersect(base->box()) : canvas.bounds();
  if (box.empty()) return {};
  auto group = draw_group(canvas, box, store, *mask, override, context);
  if (!group) return {};
  auto made = ClipMask::with_coverage(box, canvas.masks);
  if (!made) return fail(made.error());
  std::shared_ptr<ClipMask> coverage = std::move(*made);
  const std::array<std::uint8_t, 256> transfer = transfer_table(store, *mask);
  for (std::int32_t y = box.y0; y < box.y1; ++y) {
    const std::uint8_t* src = group->row(static_cast<std::uint32_t>(y - box.y0));
    std::uint8_t* out = coverage->row_mut(y);
    for (std::int32_t x = box.x0; x < box.x1; ++x, src += 4, ++out) {
      // Luminosity of the group over its opaque backdrop, or its alpha.
      const unsigned v = mask->luminosity ? (src[0] * 77u + src[1] * 151u + src[2] * 28u + 128u) >> 8 : src[3];
      const std::uint8_t m = transfer[v];
      *out = base ? mul_255(m, base->at(x, y)) : m;
    }
  }
  // Done after the loop, which still reads base. The optional is set even when base is null, which
  // records a mask in force over no clip paths.
  canvas.unmasked_clip = std::move(base);
  canvas.clip = std::move(coverage);
  return {};
}

}  // namespace pagewren::render
