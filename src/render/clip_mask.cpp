/*
 * Holds clip coverage as a box plus optional bytes, and multiplies it into spans of coverage
 * values. An empty coverage array means every pixel inside the box counts as 255; outside the box
 * coverage is 0. Masks with bytes draw on a shared budget, charged before allocation and repaid by
 * the destructor.
 */
#include "render/clip_mask.h"

#include <cstring>
#include <new>

namespace pagewren::render {

Status MaskBudget::take(std::uint64_t bytes) {
  // Subtracting from the limit, after checking that bytes fits in it, keeps a huge request from
  // wrapping the sum.
  if (bytes > kMaxClipMaskBytes || live_ > kMaxClipMaskBytes - bytes) {
    return fail(RenderError::limit(kClipMasksTooLarge));
  }
  live_ += bytes;
  return {};
}

std::shared_ptr<const ClipMask> ClipMask::full(PixelBox box, std::uint64_t source) {
  std::shared_ptr<ClipMask> m(new ClipMask());
  m->box_ = box.empty() ? PixelBox{} : box;
  m->source_ = source;
  return m;
}

Result<std::shared_ptr<ClipMask>> ClipMask::with_coverage(PixelBox box, std::shared_ptr<MaskBudget> budget) {
  const auto bytes = static_cast<std::uint64_t>(box.width()) * static_cast<std::uint64_t>(box.height());
  if (bytes == 0) return std::shared_ptr<ClipMask>(new ClipMask());
  if (auto ok = budget->take(bytes); !ok) return fail(ok.error());
  std::shared_ptr<ClipMask> m(new (std::nothrow) ClipMask());
  if (!m) {
    budget->give_back(bytes);
    return fail(RenderError::limit(kClipMasksTooLarge));
  }
  try {
    m->coverage_.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    // The mask has no budget_ yet, so its destructor repays nothing and this is the only refund.
    budget->give_back(bytes);
    return fail(RenderError::limit(kClipMasksTooLarge));
  }
  m->box_ = box;
  m->budget_ = std::move(budget);
  return m;
}

ClipMask::~ClipMask() {
  if (budget_) budget_->give_back(coverage_.size());
}

std::uint8_t ClipMask::at(std::int32_t x, std::int32_t y) const {
  if (x < box_.x0 || x >= box_.x1 || y < box_.y0 || y >= box_.y1) return 0;
  if (coverage_.empty()) return 255;
  return row(y)[x - box_.x0];
}

void ClipMask::combine_hspan(int x, int y, std::uint8_t* covers, int len) const {
  if (len <= 0) return;
  if (y < box_.y0 || y >= box_.y1 || x >= box_.x1 || x + len <= box_.x0) {
    std::memset(covers, 0, static_cast<std::size_t>(len));
    return;
  }
  if (x < box_.x0) {
    const int cut = box_.x0 - x;
    std::memset(covers, 0, static_cast<std::size_t>(cut));
    covers += cut;
    len -= cut;
    x = box_.x0;
  }
  // With a box from x 10 to 20, a span at 8 of length 15 loses 2 on the left, then keeps 10 and
  // zeroes the last 3.
  if (x + len > box_.x1) {
    const int keep = box_.x1 - x;
    std::memset(covers + keep, 0, static_cast<std::size_t>(len - keep));
    len = keep;
  }
  if (coverage_.empty()) return;
  const std::uint8_t* m = row(y) + (x - box_.x0);
  for (int i = 0; i < len; ++i) covers[i] = mul_255(covers[i], m[i]);
}

}  // namespace pagewren::render
