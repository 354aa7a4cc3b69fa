#pragma once
// Recorded image operations made drawable: an image XObject or inline image
// decoded into what the device paints, either one-bit stencil samples (an
// image mask, painted in the fill colour) or a pixmap in its own device
// space (gray, RGB or CMYK) whose alpha, when it has one, is the soft mask
// of its /SMask reference. /Decode and the colour space are applied by the
// image decoder; /Interpolate is not read (placement and resampling are the
// painter's, image_paint.h).
//
// A render keeps the drawables of image XObjects in an ImageCache, so an
// image placed many times (a logo on every tile, a form drawn in a loop) is
// decoded once. The cache is bounded by bytes (64 MiB for a render): least
// recently used entries leave first. A drawable larger than the whole budget
// is kept alone in a slot of its own until another image that may be as
// large is decoded (it is released before that decode starts), so a huge
// image placed repeatedly is not decoded again for every placement while
// the peak stays one huge image. Inline images are decoded where they stand.
//
// Hostile input: decoding is bounded by the image decoders' own limits
// (pixel cap, memory caps of the codec libraries); an image that does not
// decode draws nothing, a soft mask that does not decode leaves the image
// opaque, and neither is an error. An image with more pixels than the cap is
// read reduced to the resolution it is drawn at instead of being skipped,
// and is a LimitExceeded error only when it cannot be read that way. A cache belongs to one render on one
// thread and takes no lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "image/samples.h"
#include "render/byte_lru.h"
#include "render/error.h"

namespace pagewren::render {

// What an image operation draws. Neither member set: nothing (it did not
// decode).
struct DrawableImage {
  std::optional<image::Pixmap> pixmap;        // a colour image, soft mask as alpha
  std::optional<image::DecodedImage> stencil;  // one-bit samples of an image mask
  bool invert = false;  // the stencil paints its 1-bits (/Decode [1 0])
  bool soft_masked = false;  // the pixmap's alpha is its /SMask (added by decoding)
  // Set when the image decoded only in part: what the decoder said.
  std::optional<std::string> damage;

  std::size_t bytes() const;
};

inline constexpr std::size_t kImageCacheBytes = std::size_t{64} << 20;

class ImageCache {
 public:
  explicit ImageCache(std::size_t budget = kImageCacheBytes) : kept_(budget) {}

  // The drawable of image XObject `number`, if kept; it becomes the most
  // recently used.
  std::shared_ptr<const DrawableImage> find(std::uint32_t number) {
    const auto* kept = kept_.find(number);
    return kept ? *kept : nullptr;
  }
  // Keeps a drawable, dropping the least recently used ones beyond the
  // budget; one larger than the budget replaces the one in the large slot
  // (and drops nothing else).
  void keep(std::uint32_t number, std::shared_ptr<const DrawableImage> drawable);
  // Releases the large slot.
  void drop_large() { kept_.drop_large(); }
  std::size_t budget() const { return kept_.budget(); }

  std::size_t held_bytes() const { return kept_.held(); }
  // How many images the render decoded (cache hits not counted).
  std::uint64_t decodes() const { return decodes_; }
  void count_decode() { ++decodes_; }

 private:
  // Every entry also costs this much, so that many images that do not
  // decode still fill the budget.
  static constexpr std::size_t kEntryCost = 64;
  ByteLru<std::uint32_t, std::shared_ptr<const DrawableImage>> kept_;
  std::uint64_t decodes_ = 0;
};

// Whether a stencil paints its 1-bits: /Decode (else /D) is an array whose
// first item is a number of at least 0.5 and whose second is one below 0.5.
bool stencil_inverted(const core::Dictionary& dict);

// Decodes the image the operation recorded (whatever its alpha); what does
// not decode gives a drawable with neither member set.
DrawableImage decode_drawable(core::DocumentStore& store, const content::interp::display::Image& op);

// The bytes an image dictionary's /Width and /Height promise at 4 bytes a
// pixel; the largest value when either is missing or not positive.
std::uint64_t expected_bytes(core::DocumentStore& store, const core::Dictionary& dict);

// Whether the image declares more pixels than a decoded image may hold
// (kMaxPixels): it cannot be decoded whole.
bool beyond_pixel_cap(core::DocumentStore& store, const core::Dictionary& dict);

// An image beyond the pixel cap, decoded at the resolution `placement`
// shows it at (its unit square in device pixels), and never above the cap:
// averaged over blocks of its pixels (image/reduced.h). Its soft mask is not
// read (it is drawn opaque). LimitExceeded "image of {w} x {h} pixels is too
// large to draw ({why})" when it cannot be read that way; a stream that
// does not read draws nothing, as for any image.
Result<std::shared_ptr<const DrawableImage>> decode_reduced_drawable(core::DocumentStore& store,
                                                                     const content::interp::display::Image& op,
                                                                     const core::Matrix& placement);

// Decodes what the operation recorded. An alpha of 0 decodes nothing (and
// gives null); an XObject goes through the cache.
std::shared_ptr<const DrawableImage> prepare_image(core::DocumentStore& store,
                                                   const content::interp::display::Image& op, ImageCache& cache);

}  // namespace pagewren::render
