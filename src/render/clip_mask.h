#pragma once
// Clip masks of a render target: the coverage (0 clipped away .. 255 fully
// visible) of the current clip, kept only over the box of device pixels the
// clip can reach. Outside its box a mask is 0; a mask without coverage bytes
// is 255 all over its box (a pixel-aligned rectangle), and a mask with an
// empty box clips everything.
//
// Masks are shared, immutable values: the current clip of a target and the
// clips saved by its open saves hold the same mask until one of them
// changes, which builds a new mask. Every mask of one render draws its bytes
// from one MaskBudget; a mask that would take the live total past
// kMaxClipMaskBytes is refused with LimitExceeded "clip masks too large", so
// deeply nested clips on a large target end the render instead of
// exhausting memory. Single-threaded, like the target that owns them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/error.h"

namespace pagewren::render {

// Columns x0 .. x1 - 1, rows y0 .. y1 - 1 of device pixels.
struct PixelBox {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  std::int64_t width() const { return empty() ? 0 : std::int64_t{x1} - x0; }
  std::int64_t height() const { return empty() ? 0 : std::int64_t{y1} - y0; }
  bool contains(const PixelBox& o) const {
    return o.empty() || (x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1);
  }
  PixelBox intersect(const PixelBox& o) const {
    PixelBox r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return r.empty() ? PixelBox{} : r;
  }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Live clip-mask bytes are bounded per render.
inline constexpr std::uint64_t kMaxClipMaskBytes = std::uint64_t{1} << 30;

class MaskBudget {
 public:
  // Takes `bytes` from the budget, or fails with "clip masks too large".
  Status take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes) { live_ -= std::min(live_, bytes); }
  std::uint64_t live() const { return live_; }

 private:
  std::uint64_t live_ = 0;
};

class ClipMask {
 public:
  // A mask over `box` whose coverage is 255 everywhere in it (no bytes).
  static std::shared_ptr<const ClipMask> full(PixelBox box, std::uint64_t source = 0);
  // A mask over `box` with zeroed coverage bytes to fill in, charged to the
  // budget. LimitExceeded "clip masks too large" past the budget or when
  // the allocation fails.
  static Result<std::shared_ptr<ClipMask>> with_coverage(PixelBox box, std::shared_ptr<MaskBudget> budget);

  ClipMask(const ClipMask&) = delete;
  ClipMask& operator=(const ClipMask&) = delete;
  ~ClipMask();

  const PixelBox& box() const { return box_; }
  bool has_coverage() const { return !coverage_.empty(); }
  // The coverage of row y over the box's columns; only with has_coverage().
  const std::uint8_t* row(std::int32_t y) const {
    return coverage_.data() + static_cast<std::size_t>(y - box_.y0) * static_cast<std::size_t>(box_.width());
  }
  std::uint8_t* row_mut(std::int32_t y) {
    return coverage_.data() + static_cast<std::size_t>(y - box_.y0) * static_cast<std::size_t>(box_.width());
  }
  // The coverage of one device pixel.
  std::uint8_t at(std::int32_t x, std::int32_t y) const;

  // A fingerprint of the clip path that made this mask (0: none), so that
  // the same path clipped again inside it changes nothing and costs nothing.
  std::uint64_t source() const { return source_; }
  void set_source(std::uint64_t s) { source_ = s; }

  // Multiplies `len` covers of row y starting at column x by the mask (the
  // scanline hook of the rasteriser).
  void combine_hspan(int x, int y, std::uint8_t* covers, int len) const;

 private:
  ClipMask() = default;
  PixelBox box_;
  std::vector<std::uint8_t> coverage_;
  std::shared_ptr<MaskBudget> budget_;
  std::uint64_t source_ = 0;
};

using SharedClip = std::shared_ptr<const ClipMask>;

// a x b / 255 rounded to nearest, exactly, for bytes.
inline std::uint8_t mul_255(unsigned a, unsigned b) {
  const unsigned p = a * b + 128;
  return static_cast<std::uint8_t>((p + (p >> 8)) >> 8);
}

}  // namespace pagewren::render
