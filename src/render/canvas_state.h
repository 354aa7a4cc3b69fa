#pragma once
// The drawing surface of a render target: premultiplied RGBA pixels, the
// transform from page space to device pixels and the clip state. Every
// drawing primitive works on a Canvas; what the result is converted into
// (colour space, alpha) belongs to the RenderTarget around it.
//
// The pixel buffer is at most 2^28 pixels (1 GiB); the clip masks of one
// canvas draw from one budget (see clip_mask.h). A canvas belongs to one
// render call on one thread.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "render/clip_mask.h"
#include "render/error.h"

namespace pagewren::render {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

struct Canvas {
  // width x height x 4 bytes: red, green, blue, alpha, colour premultiplied.
  PixelBuffer pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One entry per open save: the clip to restore (null: no clip).
  std::vector<SharedClip> clip_stack;
  // Page space (y up) to device pixels (y down).
  core::Matrix transform;
  // The current clip; null when nothing is clipped.
  SharedClip clip;
  // While a soft mask is in force, the clip without it (`clip` holds both),
  // so that a new mask, or none, starts again from the clip paths; one
  // entry per open save beside clip_stack.
  std::optional<SharedClip> unmasked_clip;
  std::vector<std::optional<SharedClip>> unmasked_stack;
  std::shared_ptr<MaskBudget> masks = std::make_shared<MaskBudget>();

  // A canvas with every byte set to `fill` (0: transparent black; 255:
  // opaque white). LimitExceeded "render target too large" when the buffer
  // cannot be had.
  static Result<Canvas> blank(std::uint32_t width, std::uint32_t height, const core::Matrix& transform,
                              std::uint8_t fill = 0);

  std::uint8_t* row(std::uint32_t y) { return pixels.get() + std::size_t{y} * width * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.get() + std::size_t{y} * width * 4; }
  // The whole canvas as a box.
  PixelBox bounds() const {
    return PixelBox{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  }
  // The pixels drawing can reach: the bounds, cut to the clip's box.
  PixelBox visible() const { return clip ? bounds().intersect(clip->box()) : bounds(); }

  // Save and restore of the clip.
  void save() {
    clip_stack.push_back(clip);
    unmasked_stack.push_back(unmasked_clip);
  }
  void restore() {
    if (clip_stack.empty()) return;
    clip = std::move(clip_stack.back());
    clip_stack.pop_back();
    if (!unmasked_stack.empty()) {
      unmasked_clip = std::move(unmasked_stack.back());
      unmasked_stack.pop_back();
    }
  }
  // Drops every saved clip and the current one.
  void reset_clip() {
    clip_stack.clear();
    clip.reset();
    unmasked_stack.clear();
    unmasked_clip.reset();
  }
};

// The largest side the rasteriser's fixed-point coordinates can address.
inline constexpr std::uint32_t kMaxCanvasSide = 8388607;

}  // namespace pagewren::render
