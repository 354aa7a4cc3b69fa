#include "render/canvas_state.h"

namespace pagewren::render {

Result<Canvas> Canvas::blank(std::uint32_t width, std::uint32_t height, const core::Matrix& transform) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
    return fail(RenderError::limit(kTargetTooLarge));
  }
  auto* p = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (p == nullptr) return fail(RenderError::limit(kTargetTooLarge));
  Canvas c;
  c.pixels.reset(p);
  c.width = width;
  c.height = height;
  c.transform = transform;
  return c;
}

}  // namespace pagewren::render
