/*
 * Holds pixel samples in reference-counted buffers and builds pixmaps on top of them. Copies of a
 * SampleBuffer share one Block, which is freed when its last hold is released; code about to write
 * goes through samples_mut, which first gives a shared pixmap its own copy. Decoded images pass
 * from from_decoded through unpack_samples, which widens or narrows samples to 8 bits, to
 * from_samples8, which adopts the bytes without copying them. Sample counts are computed with
 * overflow checks before they are used to allocate or compare.
 */
#include "image/pixmap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "core/memory.h"

namespace pagewren::image {

// The shared block: its holder count, and the bytes either from malloc or
// from an adopted vector.
struct SampleBuffer::Block {
  // Starts at 1 for the first holder, so a single release_hold frees a block that was never
  // shared.
  std::atomic<std::size_t> holders{1};
  // Points either at malloc'ed memory or into adopted, which must therefore not be resized once
  // this is set.
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Stays false for adopted bytes, which the vector frees itself; calling free on them would
  // release them twice.
  bool malloced = false;
  std::vector<std::uint8_t> adopted;

  ~Block() {
    if (malloced) std::free(data);
  }
};

// Shares the bytes instead of copying them. Relaxed order is enough, because the hold of the
// source keeps the block alive during the increment.
SampleBuffer::SampleBuffer(const SampleBuffer& o) noexcept : block_(o.block_) {
  if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

SampleBuffer::~SampleBuffer() { release_hold(block_); }

// fetch_sub returns the count before the decrement, so 1 means this was the last hold. The
// acquire-release order makes the other holders' accesses happen before the delete. A null token,
// as an empty buffer gives, is ignored.
void SampleBuffer::release_hold(void* token) {
  auto* b = static_cast<Block*>(token);
  if (b && b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

// Takes an extra hold as an opaque pointer, to be given back once through release_hold. Until then
// the bytes stay alive and unique() is false for the buffer.
void* SampleBuffer::retain_hold() const {
  if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  return block_;
}

// The bytes are uninitialised, so the caller must write them before reading. Size 0 yields a
// buffer without a block.
Result<SampleBuffer> SampleBuffer::allocate(std::size_t size) {
  if (size == 0) return SampleBuffer();
  Block* b = make_block(size, false);
  if (!b) return fail(ImageError::out_of_memory(size));
  return SampleBuffer(b);
}

Result<SampleBuffer> SampleBuffer::filled(std::size_t size, std::uint8_t fill) {
  if (size == 0) return SampleBuffer();
  // Zero filling is left to calloc, which can hand out memory that is already zero and so spare
  // the memset below.
  Block* b = make_block(size, fill == 0);
  if (!b) return fail(ImageError::out_of_memory(size));
  if (fill != 0) std::memset(b->data, fill, size);
  return SampleBuffer(b);
}

SampleBuffer::Block* SampleBuffer::make_block(std::size_t size, bool zeroed) {
  auto* b = new (std::nothrow) Block;
  if (!b) return nullptr;
  b->data = static_cast<std::uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
  if (!b->data) {
    // malloced is still false here, so the destructor frees only the Block itself.
    delete b;
    return nullptr;
  }
  // The hint is given before anyone writes to the memory, since pages already touched profit less
  // from it.
  if (!zeroed) core::advise_huge_pages(b->data, size);
  b->malloced = true;
  b->size = size;
  return b;
}

Result<SampleBuffer> SampleBuffer::adopt(std::vector<std::uint8_t>&& bytes) {
  if (bytes.empty()) {
    // Swapping with a temporary gives back any capacity an empty vector still has; clear() would
    // keep it.
    std::vector<std::uint8_t>().swap(bytes);
    return SampleBuffer();
  }
  auto* b = new (std::nothrow) Block;
  if (!b) return fail(ImageError::out_of_memory(sizeof(Block)));
  // Pointer and size are taken from adopted after the move, because bytes no longer describes the
  // data by then.
  b->adopted = std::move(bytes);
  b->data = b->adopted.data();
  b->size = b->adopted.size();
  return SampleBuffer(b);
}

Result<SampleBuffer> SampleBuffer::copy_of(std::span<const std::uint8_t> bytes) {
  auto buf = allocate(bytes.size());
  // An empty buffer has no block to dereference, hence the second test.
  if (buf && !bytes.empty()) std::memcpy(buf->block_->data, bytes.data(), bytes.size());
  return buf;
}

const std::uint8_t* SampleBuffer::data() const { return block_ ? block_->data : nullptr; }
std::size_t SampleBuffer::size() const { return block_ ? block_->size : 0; }
// Having no block counts as unique, as there is nothing to share. The acquire load pairs with the
// decrement in release_hold, so a writer that sees 1 also sees what former holders did.
bool SampleBuffer::unique() const {
  return !block_ || block_->holders.load(std::memory_order_acquire) == 1;
}
// Does not check for sharing: writing through it while other holders exist changes their bytes
// too. samples_mut does that check first.
std::uint8_t* SampleBuffer::mutable_data() { return block_ ? block_->data : nullptr; }

// A size beyond the vector's maximum throws length_error rather than bad_alloc; both are reported
// as out of memory. The bytes come back zeroed.
Result<std::vector<std::uint8_t>> try_make_bytes(std::size_t size) {
  try {
    std::vector<std::uint8_t> v;
    core::reserve_large(v, size);
    v.resize(size);
    return v;
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(size));
  } catch (const std::length_error&) {
    return fail(ImageError::out_of_memory(size));
  }
}

namespace pixmap {

namespace {

// width x height x n in 64 bits, or none on overflow.
std::optional<std::uint64_t> sample_count(std::uint64_t width, std::uint64_t height, std::uint64_t n) {
  // Both products need the check: width and height of 2^32 - 1 still fit in 64 bits when
  // multiplied, but not once multiplied again by 3.
  std::uint64_t wh = 0, total = 0;
  if (__builtin_mul_overflow(width, height, &wh) || __builtin_mul_overflow(wh, n, &total)) return std::nullopt;
  return total;
}

// Checks nothing, so callers must have matched the buffer to the dimensions. Rows are packed
// without padding: RGB with alpha at width 100 has n = 4 and a stride of 400.
Pixmap record(SampleBuffer samples, std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha) {
  Pixmap p;
  p.n = static_cast<std::uint8_t>(components(cs) + (alpha ? 1 : 0));
  p.samples = std::move(samples);
  p.stride = std::uint64_t{p.n} * width;
  p.width = width;
  p.height = height;
  p.colorspace = cs;
  p.alpha = alpha;
  return p;
}

ImageError pixmap_decode(std::string_view message) { return ImageError::decode("Pixmap", message); }

}  // namespace

// The fill byte goes into all channels, alpha included, so 255 with alpha gives opaque pixels and
// 0 gives transparent ones.
Result<Pixmap> new_blank(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                         std::uint8_t fill) {
  if (width == 0 || height == 0) return fail(ImageError::invalid_argument("zero pixmap dimension"));
  const std::uint8_t n = static_cast<std::uint8_t>(components(cs) + (alpha ? 1 : 0));
  auto size = sample_count(width, height, n);
  if (!size) return fail(ImageError::limit(kSampleOverflowText));
  if (std::uint64_t{width} * height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  auto buf = SampleBuffer::filled(static_cast<std::size_t>(*size), fill);
  if (!buf) return fail(std::move(buf.error()));
  return record(std::move(*buf), width, height, cs, alpha);
}

Result<Pixmap> from_samples8(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                             std::vector<std::uint8_t>&& samples) {
  const std::uint8_t n = static_cast<std::uint8_t>(components(cs) + (alpha ? 1 : 0));
  auto size = sample_count(width, height, n);
  if (!size) {
    std::vector<std::uint8_t>().swap(samples);
    return fail(ImageError::limit(kSampleOverflowText));
  }
  // The length must match exactly; 10 x 10 RGB without alpha takes 300 bytes, no more and no
  // fewer. A refusal also empties the caller's vector, so its memory is returned at once.
  if (samples.size() != *size) {
    std::vector<std::uint8_t>().swap(samples);
    return fail(ImageError::invalid_argument("pixmap sample length mismatch"));
  }
  auto buf = SampleBuffer::adopt(std::move(samples));
  if (!buf) return fail(std::move(buf.error()));
  return record(std::move(*buf), width, height, cs, alpha);
}

Result<Pixmap> from_buffer(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha,
                           SampleBuffer&& samples) {
  const std::uint8_t n = static_cast<std::uint8_t>(components(cs) + (alpha ? 1 : 0));
  auto size = sample_count(width, height, n);
  // Moved before the checks, so the hold passes to this function and ends with it when the buffer
  // is refused.
  SampleBuffer taken = std::move(samples);
  if (!size) return fail(ImageError::limit(kSampleOverflowText));
  if (taken.size() != *size) return fail(ImageError::invalid_argument("pixmap sample length mismatch"));
  return record(std::move(taken), width, height, cs, alpha);
}

// Returns one byte per sample, in the input's order. Input longer than needed is accepted and its
// tail ignored; shorter input is an error.
Result<std::vector<std::uint8_t>> unpack_samples(std::span<const std::uint8_t> packed, std::uint32_t width,
                                                 std::uint32_t height, std::uint8_t comps, std::uint8_t bits) {
  auto total = sample_count(width, height, comps);
  if (!total) return fail(ImageError::limit(kSampleOverflowText));
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    return fail(pixmap_decode("unsupported bit depth"));
  if (bits == 8) {
    if (packed.size() < *total) return fail(pixmap_decode("8-bit sample buffer too short"));
    try {
      std::vector<std::uint8_t> v;
      core::reserve_large(v, static_cast<std::size_t>(*total));
      v.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(*total));
      return v;
    } catch (const std::bad_alloc&) {
      return fail(ImageError::out_of_memory(*total));
    }
  }
  if (bits == 16) {
    std::uint64_t need = 0;
    if (__builtin_mul_overflow(*total, std::uint64_t{2}, &need)) return fail(ImageError::limit(kSampleOverflowText));
    if (packed.size() < need) return fail(pixmap_decode("16-bit sample buffer too short"));
    auto out = try_make_bytes(static_cast<std::size_t>(*total));
    if (!out) return out;
    const std::uint8_t* src = packed.data();
    std::uint8_t* dst = out->data();
    // Keeps the first byte of each pair, the high one in big-endian data: 0x12 0x34 becomes 0x12.
    for (std::uint64_t i = 0; i < *total; ++i) dst[i] = src[2 * i];
    return out;
  }
  // 1, 2 or 4 bits: rows start on byte boundaries.
  const std::uint64_t row_values = std::uint64_t{comps} * width;
  // Rounded up to whole bytes: 10 one-bit values take (10 + 7) / 8 = 2 bytes. An overflow of need
  // is reported as a short buffer, since no buffer could be that long.
  const std::uint64_t row_bytes = (row_values * bits + 7) / 8;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(row_bytes, std::uint64_t{height}, &need) || packed.size() < need)
    return fail(pixmap_decode("sub-byte sample buffer too short"));
  auto out = try_make_bytes(static_cast<std::size_t>(*total));
  if (!out) return out;
  // Chosen so that the largest value reaches 255: 1 * 255, 3 * 85 and 15 * 17.
  const unsigned scale = bits == 1 ? 255 : bits == 2 ? 85 : 17;
  const unsigned mask = (1u << bits) - 1;
  const unsigned per_byte = 8 / bits;
  std::uint8_t* dst = out->data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = packed.data() + y * row_bytes;
    std::uint64_t i = 0;
    // Whole bytes first, then the values of a last partial byte.
    const std::uint64_t whole = row_values / per_byte;
    // The leftmost value sits in the highest bits. At 2 bits, the byte 0xB4 holds 2, 3, 1, 0 and
    // comes out as 170, 255, 85, 0.
    for (std::uint64_t b = 0; b < whole; ++b) {
      const unsigned byte = row[b];
      for (unsigned k = 0; k < per_byte; ++k) {
        const unsigned shift = 8 - bits * (k + 1);
        *dst++ = static_cast<std::uint8_t>(((byte >> shift) & mask) * scale);
      }
      i += per_byte;
    }
    // With 10 one-bit values, one whole byte covers eight and this loop takes the top two bits of
    // the next, ignoring the padding. When the values fill their bytes exactly it does not run, so
    // row[whole] is not read past the row.
    for (unsigned k = 0; i < row_values; ++i, ++k) {
      const unsigned byte = row[whole];
      const unsigned shift = 8 - bits * (k + 1);
      *dst++ = static_cast<std::uint8_t>(((byte >> shift) & mask) * scale);
    }
  }
  return out;
}

// The colour space follows from the component count alone; image.color is not looked at. The
// source image is left unchanged.
Result<Pixmap> from_decoded(const DecodedImage& image) {
  auto cs = colorspace_for_components(image.components);
  if (!cs) return fail(pixmap_decode("unsupported component count"));
  auto bytes = unpack_samples(image.samples, image.width, image.height, image.components,
                              image.bits_per_component);
  if (!bytes) return fail(std::move(bytes.error()));
  return from_samples8(image.width, image.height, *cs, false, std::move(*bytes));
}

// Call this before each round of writing and do not keep the span: a later copy of the pixmap
// shares the same bytes again. If the private copy cannot be made, the pixmap keeps its shared
// samples.
Result<std::span<std::uint8_t>> samples_mut(Pixmap& pixmap) {
  if (!pixmap.samples.unique()) {
    auto copy = SampleBuffer::copy_of(pixmap.samples.bytes());
    if (!copy) return fail(std::move(copy.error()));
    pixmap.samples = std::move(*copy);
  }
  return std::span<std::uint8_t>(pixmap.samples.mutable_data(), pixmap.samples.size());
}

}  // namespace pixmap

}  // namespace pagewren::image
