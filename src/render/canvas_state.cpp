#include "render/canvas_state.h"

#include <cstring>

namespace pagewren::render {

Result<Canvas> Canvas::blank(std::uint32_t width, std::uint32_t height, const core::Matrix& transform,
                             std::uint8_t fill) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
    return fail(RenderError::limit(kTargetTooLarge));
  }
  // Cleared once: calloc's fresh pages are zero already, other fills are
  // written over uncleared memory.
  auto* p = static_cast<std::uint8_t*>(fill == 0 ? std::calloc(bytes, 1) : std::malloc(bytes));
  if (p == nullptr) return fail(RenderError::limit(kTargetTooLarge));
  if (fill != 0) std::memset(p, fill, bytes);
  Canvas c;
  c.pixels.reset(p);
  c.width = width;
  c.height = height;
  c.transform = transform;
  return c;
}

}  // namespace pagewren::render
