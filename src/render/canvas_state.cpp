#include "render/canvas_state.h"

#include <cstring>

namespace pagewren::render {

namespace {

// Buffers up to this size are kept for reuse: a letter page at 200 dpi is
// 15 MB. Larger canvases are rare and are given back at once.
constexpr std::size_t kMaxSpareBytes = std::size_t{16} << 20;

// One spare buffer a thread, freed when the thread ends.
struct SpareBuffer {
  std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  SpareBuffer() = default;
  SpareBuffer(const SpareBuffer&) = delete;
  SpareBuffer& operator=(const SpareBuffer&) = delete;
  ~SpareBuffer() { std::free(data); }
};

thread_local SpareBuffer spare;

// A buffer of exactly `bytes` bytes, uninitialised: the spare when it has
// that size, else a new allocation.
std::uint8_t* take_buffer(std::size_t bytes) {
  if (spare.data != nullptr && spare.bytes == bytes) {
    std::uint8_t* p = spare.data;
    spare.data = nullptr;
    spare.bytes = 0;
    return p;
  }
  return static_cast<std::uint8_t*>(std::malloc(bytes));
}

}  // namespace

void RecyclingDeleter::operator()(std::uint8_t* p) const {
  if (p == nullptr) return;
  if (bytes == 0 || bytes > kMaxSpareBytes) {
    std::free(p);
    return;
  }
  std::free(spare.data);
  spare.data = p;
  spare.bytes = bytes;
}

Result<Canvas> Canvas::blank(std::uint32_t width, std::uint32_t height, const core::Matrix& transform,
                             std::uint8_t fill) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
    return fail(RenderError::limit(kTargetTooLarge));
  }
  std::uint8_t* p = fill == 0 && bytes > kMaxSpareBytes ? static_cast<std::uint8_t*>(std::calloc(bytes, 1))
                                                        : take_buffer(bytes);
  if (p == nullptr) return fail(RenderError::limit(kTargetTooLarge));
  if (fill != 0 || bytes <= kMaxSpareBytes) std::memset(p, fill, bytes);
  Canvas c;
  c.pixels = PixelBuffer(p, RecyclingDeleter{bytes});
  c.width = width;
  c.height = height;
  c.transform = transform;
  return c;
}

}  // namespace pagewren::render
