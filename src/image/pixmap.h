#pragma once
// The pixmap record: the one raster type of the system. A pixmap is a width
// x height grid of n bytes per pixel (the colour components of its space,
// then an alpha byte when it has alpha), rows top to bottom without padding,
// colour bytes never premultiplied.
//
// The samples live in a SampleBuffer: one reference-counted block with an
// atomic holder count. Copying a pixmap (or exporting a view of it) takes one
// more hold; nothing is copied until a holder writes, and writes go only
// through pixmap::samples_mut, which first makes the block exclusive. So a
// block shared between threads is never written.
//
// Hostile sizes: every constructor checks the sample count for 64-bit
// overflow, and new_blank refuses more than kMaxPixels pixels before it
// allocates. An allocation the system refuses is the OutOfMemory error; no
// constructor leaves a partly built pixmap behind.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image {

class SampleBuffer {
 public:
  SampleBuffer() = default;  // no bytes
  SampleBuffer(const SampleBuffer& o) noexcept;
  SampleBuffer(SampleBuffer&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  SampleBuffer& operator=(SampleBuffer o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~SampleBuffer();

  // `size` bytes, uninitialised.
  static Result<SampleBuffer> allocate(std::size_t size);
  // `size` bytes, each `fill` (zero pages come from the system already clear).
  static Result<SampleBuffer> filled(std::size_t size, std::uint8_t fill);
  // Takes over the vector's storage without copying it.
  static Result<SampleBuffer> adopt(std::vector<std::uint8_t>&& bytes);
  // A private copy of `bytes`.
  static Result<SampleBuffer> copy_of(std::span<const std::uint8_t> bytes);

  const std::uint8_t* data() const;
  std::size_t size() const;
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  // Whether this handle is the block's only holder (an empty buffer is).
  bool unique() const;
  // Writable bytes; only meaningful while unique().
  std::uint8_t* mutable_data();

  // One extra hold for an exporter that keeps the bytes alive outside any
  // pixmap (a Python buffer view). release_hold gives it back; the token may
  // be null for an empty buffer.
  void* retain_hold() const;
  static void release_hold(void* token);

 private:
  struct Block;
  explicit SampleBuffer(Block* b) : block_(b) {}
  // malloc'ed bytes (calloc'ed when zeroed); null when an allocation fails.
  static Block* make_block(std::size_t size, bool zeroed);
  Block* block_ = nullptr;
};

struct Pixmap {
  SampleBuffer samples;
  std::uint64_t stride = 0;  // n x width
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t n = 0;  // components(colorspace) + alpha
  PixmapColorspace colorspace = PixmapColorspace::Gray;
  bool alpha = false;

  std::span<const std::uint8_t> bytes() const { return samples.bytes(); }
  // Colour components per pixel (n without the alpha byte).
  std::uint8_t color_components() const { return components(colorspace); }
};

namespace pixmap {

// Every byte, alpha included, equal to `fill`. InvalidArgument "zero pixmap
// dimension"; Limit "pixmap sample size overflow"; Limit "image pixel count
// exceeds cap" past kMaxPixels; OutOfMemory.
Result<Pixmap> new_blank(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                         std::uint8_t fill);

// Wraps interleaved 8-bit samples (moved in, not copied). Limit "pixmap
// sample size overflow"; InvalidArgument "pixmap sample length mismatch".
// Width or height 0 with no bytes is a valid empty pixmap.
Result<Pixmap> from_samples8(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                             std::vector<std::uint8_t>&& samples);

// The same over a sample buffer (taken over, not copied), for a producer
// that writes every byte itself and so need not have them cleared first.
Result<Pixmap> from_buffer(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                           SampleBuffer&& samples);

// Packed samples of 1, 2, 4, 8 or 16 bits to one byte each (sub-byte values
// scaled to 0..255, 16-bit samples keep their high byte): exactly width x
// height x components bytes. Decode errors of filter "Pixmap": "unsupported
// bit depth", "8-bit sample buffer too short", "16-bit sample buffer too
// short", "sub-byte sample buffer too short"; Limit "pixmap sample size
// overflow".
Result<std::vector<std::uint8_t>> unpack_samples(std::span<const std::uint8_t> packed, std::uint32_t width,
                                                 std::uint32_t height, std::uint8_t components,
                                                 std::uint8_t bits);

// A pixmap without alpha from a decoded image by its component count alone
// (1 Gray, 3 RGB, 4 CMYK; else Decode "Pixmap" "unsupported component count").
Result<Pixmap> from_decoded(const DecodedImage& image);

// The samples, writable, after making the buffer exclusive to this pixmap
// (copying it when it is shared). OutOfMemory leaves the pixmap unchanged.
Result<std::span<std::uint8_t>> samples_mut(Pixmap& pixmap);

}  // namespace pixmap

// An owned byte vector of `size` bytes, or OutOfMemory (the vector's
// allocation failure does not escape as an exception).
Result<std::vector<std::uint8_t>> try_make_bytes(std::size_t size);

}  // namespace pagewren::image
