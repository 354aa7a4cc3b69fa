/*
 * Stores decoded images, derived products and resampled placements in one byte-bounded store,
 * keyed by kind, image and, for samples, placement. Costly items go through a routine that looks
 * in the store, waits at the item's own gate, looks again and only then runs the maker with the
 * store's lock released. Samples have no gate: a lookup notes the placement, and the painter hands
 * in the samples later. Values are shared pointers, so a caller's item survives its removal from
 * the store.
 */
#include "render/kept_images.h"

#include <bit>
#include <utility>

#include "core/seeded_hash.h"

namespace pagewren::render {

std::size_t KeptImages::ItemKeyHash::operator()(const ItemKey& k) const noexcept {
  // The kind fills the two low bits, so one image's items hash apart: image 5 with kind Samples
  // gives 22. Placement fields are mixed in for samples only, since the other kinds leave them at
  // their defaults.
  std::uint64_t h = k.image * 4 + static_cast<std::uint64_t>(k.kind);
  if (k.kind == Kind::Samples) {
    const SamplesKey& s = k.samples;
    for (double v : {s.transform.a, s.transform.b, s.transform.c, s.transform.d, s.transform.e, s.transform.f}) {
      h = h * 0x100000001B3ULL ^ std::bit_cast<std::uint64_t>(v);
    }
    for (std::int32_t v : {s.box.x0, s.box.y0, s.box.x1, s.box.y1}) h = h * 0x100000001B3ULL ^ std::uint32_t(v);
    h = h * 0x100000001B3ULL ^ s.paint;
  }
  return core::SeededHash{}(h);
}

// Inline images are found by address, so a copy of the operation has no key. No lock is taken,
// which relies on all naming being done beforehand.
std::optional<KeptImages::Key> KeptImages::key_of(const content::interp::display::Image& op) const {
  if (op.object_number) return xobject_key(*op.object_number);
  auto it = inline_keys_.find(&op);
  if (it == inline_keys_.end()) return std::nullopt;
  return it->second;
}

// The caller must hold the lock. A found value may itself hold a null pointer, for a failed decode
// or a noted placement, which differs from not found.
std::optional<KeptImages::Value> KeptImages::find_locked(const ItemKey& key) {
  const Value* kept = items_.find(key);
  if (kept == nullptr) return std::nullopt;
  return *kept;
}

void KeptImages::keep_locked(const ItemKey& key, Value value, std::size_t bytes) {
  const std::size_t cost = bytes + kItemCost;
  // Both conditions must hold: with a 64 MiB budget a 100 MiB item is still passed on, a 300 MiB
  // one is not, and a budget large enough for it lifts the limit.
  if (cost > items_.budget() && bytes > kMaxLargeItemBytes) return;
  items_.keep(key, std::move(value), cost);
}

KeptImages::Value KeptImages::get_or_make(const ItemKey& key, std::uint64_t expected_bytes,
                                          const std::function<std::pair<Value, std::size_t>()>& make) {
  std::shared_ptr<std::mutex> gate;
  {
    std::lock_guard hold(lock_);
    if (auto kept = find_locked(key)) return std::move(*kept);
    auto& g = gates_[key];
    if (!g) g = std::make_shared<std::mutex>();
    // Sharing ownership keeps the mutex alive for waiting threads after its map entry is erased.
    gate = g;
  }
  std::lock_guard decoding(*gate);
  {
    std::lock_guard hold(lock_);
    // Whoever held the gate before may have made the item, so a second look avoids making it
    // twice.
    if (auto kept = find_locked(key)) return std::move(*kept);
    // An item that may not fit the budget first releases the large slot,
    // so that two huge items are never held at once.
    if (expected_bytes > items_.budget()) items_.drop_large();
  }
  auto [value, bytes] = make();
  std::lock_guard hold(lock_);
  keep_locked(key, value, bytes);
  // An item too large to keep is made again by the next waiter, and by then the map may hold a
  // newer gate for the key. Only this call's own gate is removed.
  if (auto it = gates_.find(key); it != gates_.end() && it->second == gate) gates_.erase(it);
  return value;
}

std::shared_ptr<const DrawableImage> KeptImages::drawable(Key key, const std::function<DrawableImage()>& decode,
                                                          std::uint64_t expected_bytes) {
  auto held = get_or_make(ItemKey{Kind::Drawable, key, {}}, expected_bytes, [&]() -> std::pair<Value, std::size_t> {
    decodes_.fetch_add(1, std::memory_order_relaxed);
    auto made = std::make_shared<const DrawableImage>(decode());
    // Measured before the pointer is moved into the result.
    const std::size_t bytes = made->bytes();
    return {std::move(made), bytes};
  });
  return std::get<std::shared_ptr<const DrawableImage>>(held);
}

std::shared_ptr<const image::Pixmap> KeptImages::page_image(
    bool alpha, const std::function<std::optional<image::Pixmap>()>& decode, std::uint64_t expected_bytes) {
  // The alpha choice stands in for the image key, so the two forms are kept as separate items.
  auto held = get_or_make(ItemKey{Kind::PageImage, alpha ? 1u : 0u, {}}, expected_bytes,
                          [&]() -> std::pair<Value, std::size_t> {
                            auto made = decode();
                            // A failed decode is stored as a null pointer, so it is not tried
                            // again while that entry stays.
                            if (!made) return {std::shared_ptr<const image::Pixmap>(), 0};
                            const std::size_t bytes = made->bytes().size();
                            return {std::make_shared<const image::Pixmap>(std::move(*made)), bytes};
                          });
  return std::get<std::shared_ptr<const image::Pixmap>>(held);
}

KeptImages::FoundSamples KeptImages::find_samples(Key key, const SamplesKey& samples) {
  const ItemKey item{Kind::Samples, key, samples};
  std::lock_guard hold(lock_);
  if (auto kept = find_locked(item)) return {std::get<std::shared_ptr<const DeviceSamples>>(*kept), true};
  // Notes the placement with an empty item. The first request thus returns not seen, the second
  // seen but without samples, and after the painter keeps some, the third returns them.
  keep_locked(item, std::shared_ptr<const DeviceSamples>(), 0);
  return {};
}

// Takes the place of the empty note under the same key. The pointer must not be null, as its size
// is read at once.
void KeptImages::keep_samples(Key key, const SamplesKey& samples, std::shared_ptr<const DeviceSamples> kept) {
  const std::size_t bytes = kept->rgba.size();
  // Samples never take the large slot: they are only worth keeping small.
  if (bytes + kItemCost > items_.budget()) return;
  std::lock_guard hold(lock_);
  keep_locked(ItemKey{Kind::Samples, key, samples}, std::move(kept), bytes);
}

std::size_t KeptImages::held_bytes() const {
  std::lock_guard hold(lock_);
  return items_.held();
}

}  // namespace pagewren::render
