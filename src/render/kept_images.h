#pragma once
// The decoded images of one recording (a display list) and what is derived
// from them, kept for every later use of the recording: its renders and
// replays, and the owner's own derived forms (the images as text pages hand
// them out). One image is decoded once while it stays kept, whichever use
// asks first, and every use draws from that decode.
//
// What is kept, by image (an image XObject by its object number, an inline
// image of the recording by the key its owner named it with):
//   - the drawable (image_draw.h);
//   - device-ready samples: the image resampled for one placement on one
//     target (image_paint.h), so replays at the same scale skip resampling
//     (the painter keeps those of a placement drawn a second time, of at
//     most a quarter of the budget);
//   - one derived product of the owner's, opaque here;
//   - and, for a page that is one image, the page's image decoded at full
//     size.
// One byte budget (kKeptImageBytes unless the owner picks another) bounds
// all of it together: the least recently used items leave first, and what
// left is made again on the next request. An item larger than the whole
// budget is kept alone in a slot of its own until another such item is made
// (the slot is released before a decode that may be as large starts), so a
// huge scan replayed again and again is not decoded for every replay while
// the peak stays one huge image; an item above kMaxLargeItemBytes is not
// kept at all. A failed decode is kept as "nothing" (a small cost) like any
// other item.
//
// Locking: every call may come from any thread. The bookkeeping is under
// one lock held only briefly; a decode runs outside it, under a gate of its
// own item, so concurrent requests for one item wait for the one decode
// while different images decode at once. A gate for a derived product may
// be held while its maker asks for the image's drawable (never the
// reverse), so gates never wait on each other in a cycle.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "content/interp.h"
#include "core/geometry.h"
#include "image/pixmap.h"
#include "render/byte_lru.h"
#include "render/clip_mask.h"
#include "render/image_draw.h"

namespace pagewren::render {

inline constexpr std::size_t kKeptImageBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxLargeItemBytes = std::size_t{256} << 20;

// An image resampled onto a target: premultiplied RGBA at full opacity for
// every device pixel of `box`, row by row.
struct DeviceSamples {
  PixelBox box;
  std::vector<std::uint8_t> rgba;
};

// What device-ready samples depend on besides the image: the image-to-device
// transform as painting rounds it, the box of device pixels sampled, and for
// a stencil its paint (colour and painting bit; 0 for a pixmap).
struct SamplesKey {
  core::Matrix transform;
  PixelBox box;
  std::uint32_t paint = 0;
  friend bool operator==(const SamplesKey& a, const SamplesKey& b) {
    return a.transform == b.transform && a.box.x0 == b.box.x0 && a.box.y0 == b.box.y0 && a.box.x1 == b.box.x1 &&
           a.box.y1 == b.box.y1 && a.paint == b.paint;
  }
};

class KeptImages {
 public:
  using Key = std::uint64_t;

  explicit KeptImages(std::size_t budget = kKeptImageBytes) : items_(budget) {}
  KeptImages(const KeptImages&) = delete;
  KeptImages& operator=(const KeptImages&) = delete;

  // Names an inline image operation of the recording (by its address, which
  // stays put while the recording lives). Only while the owner builds the
  // store, before any other call.
  void name_inline(const content::interp::display::Image* op, Key key) { inline_keys_[op] = key; }
  // The key of an image XObject; inline images are named above from this
  // value up, so the two never meet.
  static Key xobject_key(std::uint32_t number) { return number; }
  static constexpr Key kFirstInlineKey = Key{1} << 32;
  // The key of an operation: its XObject's, or the name of a named inline
  // image; none for an inline image the recording does not hold (one drawn
  // inside a pattern cell or a glyph procedure).
  std::optional<Key> key_of(const content::interp::display::Image& op) const;

  // The drawable of image `key`: kept, or made by `decode` (which the
  // caller gives as the image's bytes in whatever store it reads). An
  // `expected_bytes` beyond the budget releases the large slot first.
  std::shared_ptr<const DrawableImage> drawable(Key key, const std::function<DrawableImage()>& decode,
                                                std::uint64_t expected_bytes);

  // The owner's derived product of image `key`, kept or made by `make`
  // (which returns it with its cost in bytes).
  template <class T>
  std::shared_ptr<const T> derived(Key key, const std::function<std::pair<std::shared_ptr<const T>, std::size_t>()>& make) {
    auto held = get_or_make(ItemKey{Kind::Derived, key, {}}, 0, [&]() -> std::pair<Value, std::size_t> {
      auto [value, cost] = make();
      return {std::shared_ptr<const void>(std::move(value)), cost};
    });
    return std::static_pointer_cast<const T>(std::get<std::shared_ptr<const void>>(held));
  }

  // The full-size image of an image-only page, for `alpha`.
  std::shared_ptr<const image::Pixmap> page_image(bool alpha,
                                                  const std::function<std::optional<image::Pixmap>()>& decode,
                                                  std::uint64_t expected_bytes);

  // Device-ready samples of image `key`: those kept, else none. A placement
  // asked for the first time is noted (at the cost of an item that holds
  // nothing), and `seen_before` says so on later requests: samples are worth
  // making only for a placement drawn again.
  struct FoundSamples {
    std::shared_ptr<const DeviceSamples> samples;
    bool seen_before = false;
  };
  FoundSamples find_samples(Key key, const SamplesKey& samples);
  void keep_samples(Key key, const SamplesKey& samples, std::shared_ptr<const DeviceSamples> kept);

  std::size_t budget() const { return items_.budget(); }
  // Bytes held by the budgeted items (the large slot not counted).
  std::size_t held_bytes() const;
  // Drawables made so far (a decode each; requests answered from the store
  // not counted).
  std::uint64_t decodes() const { return decodes_.load(std::memory_order_relaxed); }

 private:
  enum class Kind : std::uint8_t { Drawable, Derived, Samples, PageImage };
  struct ItemKey {
    Kind kind = Kind::Drawable;
    Key image = 0;
    SamplesKey samples;
    friend bool operator==(const ItemKey&, const ItemKey&) = default;
  };
  struct ItemKeyHash {
    std::size_t operator()(const ItemKey& k) const noexcept;
  };
  using Value = std::variant<std::shared_ptr<const DrawableImage>, std::shared_ptr<const void>,
                             std::shared_ptr<const DeviceSamples>, std::shared_ptr<const image::Pixmap>>;
  // Every item also costs this much, so that many items that hold nothing
  // still fill the budget.
  static constexpr std::size_t kItemCost = 64;

  // The item under `key`, made by `make` (outside the lock, under the
  // item's gate) when it is not kept.
  Value get_or_make(const ItemKey& key, std::uint64_t expected_bytes,
                    const std::function<std::pair<Value, std::size_t>()>& make);
  std::optional<Value> find_locked(const ItemKey& key);
  void keep_locked(const ItemKey& key, Value value, std::size_t bytes);

  std::unordered_map<const content::interp::display::Image*, Key> inline_keys_;
  mutable std::mutex lock_;
  ByteLru<ItemKey, Value, ItemKeyHash> items_;
  std::unordered_map<ItemKey, std::shared_ptr<std::mutex>, ItemKeyHash> gates_;
  std::atomic<std::uint64_t> decodes_{0};
};

}  // namespace pagewren::render
