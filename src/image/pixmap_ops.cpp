/*
 * Edits pixmaps in place and answers questions about their colours. Editors that keep the size get
 * their bytes from samples_mut, after the checks that may end the call early, so a call that stops
 * there does not copy a shared buffer. shrink and reorient fill a fresh buffer instead and put it
 * in place when done, which leaves the pixmap unchanged on failure. Colour statistics go through
 * for_each_color, which picks a counting method by component count and number of colours. Gamma,
 * tint, inversion and the statistics leave alpha out.
 */
#include "image/pixmap_ops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace pagewren::image::pixmap {

namespace {

std::uint64_t pixel_count(const Pixmap& p) { return std::uint64_t{p.width} * p.height; }

// Applies table[] to the first c bytes of every pixel of `bytes`.
void map_color_bytes(std::span<std::uint8_t> bytes, unsigned n, unsigned c, const std::uint8_t (&table)[256]) {
  std::uint8_t* d = bytes.data();
  const std::size_t size = bytes.size();
  if (n == c) {
    for (std::size_t i = 0; i < size; ++i) d[i] = table[d[i]];
    return;
  }
  for (std::size_t i = 0; i + n <= size; i += n)
    for (unsigned k = 0; k < c; ++k) d[i + k] = table[d[i + k]];
}

// Colour bytes of a pixel packed into one number (at most four of them).
inline std::uint32_t pack(const std::uint8_t* px, unsigned c) {
  std::uint32_t v = 0;
  // The first component ends up in the highest byte used: RGB (1, 2, 3) packs to 0x010203.
  // color_topusage undoes this order.
  for (unsigned k = 0; k < c; ++k) v = (v << 8) | px[k];
  return v;
}

// Counts of packed colours in an open-addressing table; `full()` once it
// would grow past its fixed bound.
class ColorCounter {
 public:
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 20;  // 8 MiB of keys and counts

  // Counts one key, or returns false when a new colour would need more than kMaxSlots slots. That
  // key is then not counted, so the caller must drop the whole table.
  bool add(std::uint32_t key) {
    if (keys_.empty()) {
      keys_.assign(1024, 0);
      counts_.assign(1024, 0);
    }
    std::size_t mask = keys_.size() - 1;
    // The slot count is a power of two, so the mask wraps the probe. The table stays at most half
    // full, so the search meets an empty slot.
    std::size_t i = slot(key, mask);
    while (counts_[i] != 0 && keys_[i] != key) i = (i + 1) & mask;
    if (counts_[i] == 0) {
      // At 1024 slots 512 colours fit; the 513th gives 1026 > 1024 and doubles the table. At the
      // limit of 2^20 slots the 524289th colour is refused.
      if ((used_ + 1) * 2 > keys_.size()) {
        if (keys_.size() * 2 > kMaxSlots) return false;
        grow();
        return add(key);
      }
      keys_[i] = key;
      ++used_;
    }
    ++counts_[i];
    return true;
  }

  template <class F>
  void each(F&& f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (counts_[i] != 0) f(keys_[i], counts_[i]);
  }
  std::size_t distinct() const { return used_; }

 private:
  static std::size_t slot(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  }
  void grow() {
    std::vector<std::uint32_t> keys(keys_.size() * 2, 0), counts(keys_.size() * 2, 0);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (counts_[i] == 0) continue;
      std::size_t j = slot(keys_[i], mask);
      while (counts[j] != 0) j = (j + 1) & mask;
      keys[j] = keys_[i];
      counts[j] = counts_[i];
    }
    keys_.swap(keys);
    counts_.swap(counts);
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> counts_;  // 0: empty slot; a pixmap holds at most 2^28 pixels
  std::size_t used_ = 0;
};

// Calls f(key, count) once per distinct colour. Gray uses a direct table;
// other spaces a bounded hash table, and when that fills up, RGB a direct
// table of all 2^24 colours (64 MiB) and CMYK a sorted list of every pixel's
// packed colour (four bytes per pixel).
template <class F>
void for_each_color(const Pixmap& p, F&& f) {
  const unsigned n = p.n, c = p.color_components();
  const std::uint8_t* d = p.bytes().data();
  const std::size_t size = p.bytes().size();
  if (c == 1) {
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i + n <= size; i += n) ++counts[d[i]];
    for (unsigned k = 0; k < 256; ++k)
      if (counts[k]) f(static_cast<std::uint32_t>(k), counts[k]);
    return;
  }
  {
    // Kept in its own block so that the table is freed before a fallback allocates its larger
    // storage. f is called only once all pixels fit, so a fallback can start counting from zero.
    ColorCounter counter;
    bool fits = true;
    for (std::size_t i = 0; fits && i + n <= size; i += n) fits = counter.add(pack(d + i, c));
    if (fits) {
      counter.each([&](std::uint32_t key, std::uint32_t count) { f(key, std::uint64_t{count}); });
      return;
    }
  }
  if (c == 3) {
    std::vector<std::uint32_t> counts(std::size_t{1} << 24, 0);
    for (std::size_t i = 0; i + n <= size; i += n) ++counts[pack(d + i, 3)];
    for (std::uint32_t k = 0; k < counts.size(); ++k)
      if (counts[k]) f(k, std::uint64_t{counts[k]});
    return;
  }
  std::vector<std::uint32_t> all;
  all.reserve(size / n);
  for (std::size_t i = 0; i + n <= size; i += n) all.push_back(pack(d + i, c));
  // Sorting puts equal colours side by side, so the length of a run is its count.
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    f(all[i], std::uint64_t{j - i});
    i = j;
  }
}

std::uint64_t fnv1a(std::uint64_t h, const std::uint8_t* d, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) h = (h ^ d[i]) * 0x100000001b3ULL;
  return h;
}

}  // namespace

Status gamma_with(Pixmap& p, double gamma) {
  if (gamma == 1.0) return {};
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i) {
    // With gamma 2, i = 128 gives 0.502^2 * 255 = 64.25, stored as 64. A negative gamma makes 0
    // infinite, which the clamp turns into 255.
    double v = std::round(std::pow(i / 255.0, gamma) * 255.0);
    // NaN, which a NaN gamma produces, would pass through the clamp, and casting it is undefined.
    if (std::isnan(v)) v = 0;
    table[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  map_color_bytes(*bytes, p.n, p.color_components(), table);
  return {};
}

Status tint_with(Pixmap& p, std::uint32_t black, std::uint32_t white) {
  if (p.colorspace == PixmapColorspace::CMYK) return {};
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  const unsigned c = p.color_components(), n = p.n;
  // One table per channel: red, green, blue (gray uses red).
  std::uint8_t tables[3][256];
  for (unsigned ch = 0; ch < 3; ++ch) {
    const unsigned shift = 16 - 8 * ch;
    const int b = static_cast<int>((black >> shift) & 255), w = static_cast<int>((white >> shift) & 255);
    // Both arguments are read as 0xRRGGBB. With b = 32, w = 224 and v = 128 the result is 32 + 192
    // * 128 / 255 = 32 + 96 = 128; b above w reverses the ramp.
    for (int v = 0; v < 256; ++v) tables[ch][v] = static_cast<std::uint8_t>(std::clamp(b + ((w - b) * v) / 255, 0, 255));
  }
  std::uint8_t* d = bytes->data();
  const std::size_t size = bytes->size();
  for (std::size_t i = 0; i + n <= size; i += n)
    for (unsigned k = 0; k < c; ++k) d[i + k] = tables[k][d[i + k]];
  return {};
}

Status shrink(Pixmap& p, std::uint8_t factor) {
  Pixmap cur = p;  // shares the buffer; p changes only at the end
  bool changed = false;
  // factor counts halvings and is not a ratio: 2 turns 100 x 80 into 25 x 20. A pass drops an odd
  // last column or row, and the loop stops once a side is below 2.
  for (unsigned pass = 0; pass < factor && cur.width >= 2 && cur.height >= 2; ++pass) {
    const std::uint32_t w = cur.width / 2, h = cur.height / 2;
    const std::size_t n = cur.n, out_stride = std::size_t{w} * n, in_stride = cur.stride;
    auto buf = SampleBuffer::allocate(out_stride * h);
    if (!buf) return fail(std::move(buf.error()));
    const std::uint8_t* src = cur.samples.data();
    std::uint8_t* dst = buf->mutable_data();
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* r0 = src + (2 * std::size_t{y}) * in_stride;
      const std::uint8_t* r1 = r0 + in_stride;
      std::uint8_t* o = dst + std::size_t{y} * out_stride;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t a = 2 * std::size_t{x} * n;
        // Each byte, alpha included, is the mean of a 2 x 2 block rounded down: 1, 2, 2, 2 sum to
        // 7 and give 1.
        for (std::size_t k = 0; k < n; ++k)
          o[k] = static_cast<std::uint8_t>((r0[a + k] + r0[a + n + k] + r1[a + k] + r1[a + n + k]) >> 2);
        o += n;
      }
    }
    cur.samples = std::move(*buf);
    cur.width = w;
    cur.height = h;
    cur.stride = out_stride;
    changed = true;
  }
  if (changed) p = std::move(cur);
  return {};
}

// Finds for each output pixel the input pixel it comes from. Transposing comes first and the
// mirrors act on the result, so transpose with mirror_x is a quarter turn clockwise: a 3 x 2 input
// gives a 2 x 3 output whose top-left pixel has sx = 1, sy = 0 and reads input row 1, column 0.
Status reorient(Pixmap& p, bool transpose, bool mirror_x, bool mirror_y) {
  if (!transpose && !mirror_x && !mirror_y) return {};
  const std::uint32_t w = transpose ? p.height : p.width, h = transpose ? p.width : p.height;
  const std::size_t n = p.n, out_stride = std::size_t{w} * n, in_stride = p.stride;
  auto buf = SampleBuffer::allocate(out_stride * h);
  if (!buf) return fail(std::move(buf.error()));
  const std::uint8_t* src = p.samples.data();
  std::uint8_t* dst = buf->mutable_data();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t sy = mirror_y ? h - 1 - y : y;
    std::uint8_t* o = dst + std::size_t{y} * out_stride;
    for (std::uint32_t x = 0; x < w; ++x, o += n) {
      const std::uint32_t sx = mirror_x ? w - 1 - x : x;
      // Output (sx, sy) in the unmirrored frame; transposed, it is input (sy, sx).
      const std::uint8_t* i = transpose ? src + std::size_t{sx} * in_stride + std::size_t{sy} * n
                                        : src + std::size_t{sy} * in_stride + std::size_t{sx} * n;
      std::memcpy(o, i, n);
    }
  }
  p.samples = std::move(*buf);
  p.width = w;
  p.height = h;
  p.stride = out_stride;
  return {};
}

// Pixels that differ only in alpha count as one colour; an empty pixmap has 0.
std::uint64_t color_count(const Pixmap& p) {
  std::uint64_t distinct = 0;
  for_each_color(p, [&](std::uint32_t, std::uint64_t) { ++distinct; });
  return distinct;
}

std::pair<double, std::vector<std::uint8_t>> color_topusage(const Pixmap& p) {
  const unsigned c = p.color_components();
  std::vector<std::uint8_t> color(c, 0);
  const std::uint64_t pixels = pixel_count(p);
  if (pixels == 0) return {1.0, std::move(color)};
  std::uint32_t best = 0;
  std::uint64_t best_count = 0;
  for_each_color(p, [&](std::uint32_t key, std::uint64_t count) {
    // On a tie the colour visited later wins: gray levels come in ascending order, so 10 and 200
    // equally often give 200. From the hash table colours come in slot order.
    if (count >= best_count) {
      best = key;
      best_count = count;
    }
  });
  for (unsigned k = 0; k < c; ++k) color[k] = static_cast<std::uint8_t>(best >> (8 * (c - 1 - k)));
  return {static_cast<double>(best_count) / static_cast<double>(pixels), std::move(color)};
}

Status set_alpha(Pixmap& p, std::uint8_t value) {
  if (!p.alpha) return {};
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  const std::size_t n = p.n;
  for (std::size_t i = n - 1; i < bytes->size(); i += n) (*bytes)[i] = value;
  return {};
}

Status clear_with(Pixmap& p, std::uint8_t value) {
  if (p.bytes().empty()) return {};
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  std::memset(bytes->data(), value, bytes->size());
  return {};
}

// Cuts r to the pixmap in place and tells whether pixels remain; x1 and y1 are exclusive. At width
// 100, -5..120 becomes 0..100, while 150..200 becomes 150..100 and returns false. A true result
// guarantees the coordinates that each_pixel casts and indexes with.
bool clip_rect(const Pixmap& p, PixelRect& r) {
  r.x0 = std::max<std::int64_t>(r.x0, 0);
  r.y0 = std::max<std::int64_t>(r.y0, 0);
  r.x1 = std::clamp<std::int64_t>(r.x1, 0, p.width);
  r.y1 = std::clamp<std::int64_t>(r.y1, 0, p.height);
  return r.x0 < r.x1 && r.y0 < r.y1;
}

namespace {
// Calls f(pixel) for every pixel of a clipped, non-empty rectangle.
template <class F>
void each_pixel(std::span<std::uint8_t> bytes, const Pixmap& p, const PixelRect& r, F&& f) {
  for (std::int64_t y = r.y0; y < r.y1; ++y) {
    std::uint8_t* px = bytes.data() + static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(r.x0) * p.n;
    for (std::int64_t x = r.x0; x < r.x1; ++x, px += p.n) f(px);
  }
}
}  // namespace

Status invert_rect(Pixmap& p, PixelRect r) {
  if (!clip_rect(p, r)) return {};
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  const unsigned c = p.color_components();
  each_pixel(*bytes, p, r, [&](std::uint8_t* px) {
    for (unsigned k = 0; k < c; ++k) px[k] = static_cast<std::uint8_t>(255 - px[k]);
  });
  return {};
}

Result<bool> set_rect(Pixmap& p, PixelRect r, std::span<const std::uint8_t> color) {
  if (!clip_rect(p, r)) return false;
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  const unsigned c = p.color_components();
  // Missing components become 0 and surplus ones are ignored; four slots hold the largest colour,
  // CMYK. Alpha keeps its value.
  std::uint8_t value[4] = {};
  for (unsigned k = 0; k < c && k < color.size(); ++k) value[k] = color[k];
  each_pixel(*bytes, p, r, [&](std::uint8_t* px) { std::memcpy(px, value, c); });
  return true;
}

Status set_pixel(Pixmap& p, std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t> value) {
  // The value covers the whole pixel, alpha included. Unlike in the rectangle calls, a position
  // outside is an error, and both checks come before samples_mut so that a refused call copies
  // nothing.
  if (value.size() != p.n) return fail(ImageError::invalid_argument("pixel value length != n"));
  if (x >= p.width || y >= p.height) return fail(ImageError::invalid_argument("pixel coordinate out of range"));
  auto bytes = samples_mut(p);
  if (!bytes) return fail(std::move(bytes.error()));
  std::memcpy(bytes->data() + std::size_t{y} * p.stride + std::size_t{x} * p.n, value.data(), p.n);
  return {};
}

// Tests each pixel by itself: its colour bytes must all be 0 or all be 255, so black and white may
// mix. An empty pixmap passes.
bool is_monochrome(const Pixmap& p) {
  const unsigned n = p.n, c = p.color_components();
  const std::uint8_t* d = p.bytes().data();
  const std::size_t size = p.bytes().size();
  for (std::size_t i = 0; i + n <= size; i += n) {
    const std::uint8_t first = d[i];
    if (first != 0 && first != 255) return false;
    for (unsigned k = 1; k < c; ++k)
      if (d[i + k] != first) return false;
  }
  return true;
}

bool is_unicolor(const Pixmap& p) {
  const unsigned n = p.n, c = p.color_components();
  const std::uint8_t* d = p.bytes().data();
  const std::size_t size = p.bytes().size();
  // Starts at the second pixel and compares with the first, so pixmaps of no or one pixel pass.
  for (std::size_t i = n; i + n <= size; i += n)
    if (std::memcmp(d + i, d, c) != 0) return false;
  return true;
}

// Joins two 64-bit hashes, low byte first. The first half is FNV-1a over the samples alone; the
// second starts from the dimensions and n, so the shape enters only there.
std::array<std::uint8_t, 16> digest(const Pixmap& p) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint8_t dims[8];
  for (int k = 0; k < 4; ++k) {
    dims[k] = static_cast<std::uint8_t>(p.width >> (8 * k));
    dims[4 + k] = static_cast<std::uint8_t>(p.height >> (8 * k));
  }
  const std::uint64_t h = fnv1a(kBasis, dims, 8);
  std::uint64_t b = (h ^ p.n) * 0x9ffaac085635bc91ULL;
  const std::uint8_t* d = p.bytes().data();
  const std::size_t size = p.bytes().size();
  const std::uint64_t a = fnv1a(kBasis, d, size);
  // Rotating by the position makes this half mix differently from the first: a byte of 1 enters as
  // 1 at i = 0 and as 256 at i = 8.
  for (std::size_t i = 0; i < size; ++i) b = (b ^ std::rotl(std::uint64_t{d[i]}, static_cast<int>(i % 64))) * kPrime;
  std::array<std::uint8_t, 16> out{};
  for (int k = 0; k < 8; ++k) {
    out[k] = static_cast<std::uint8_t>(a >> (8 * k));
    out[8 + k] = static_cast<std::uint8_t>(b >> (8 * k));
  }
  return out;
}

}  // namespace pagewren::image::pixmap
