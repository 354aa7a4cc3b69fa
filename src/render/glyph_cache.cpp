/*
 * Paints glyphs as fills, strokes or both, and keeps the coverage masks of small fills for reuse.
 * draw_glyph turns the render mode into a fill and a stroke; with a cache the fill goes to
 * fill_glyph, which splits the pen position into whole pixels and a phase, looks up the mask or
 * makes it, and hands it to blit. Masks hold coverage only, so one mask serves every colour and
 * opacity. A glyph that cannot have a mask is filled straight from its path. Hits and misses are
 * counted per cache and reach the process totals only through add_glyph_cache_totals.
 */
#include "render/glyph_cache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace pagewren::render {

namespace {

std::atomic<std::uint64_t> total_hits{0};
std::atomic<std::uint64_t> total_misses{0};

// Converting an out-of-range double or NaN to an integer is undefined in C++, so the limits are
// tested before the cast and NaN becomes 0.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Narrowing to float lets transforms that differ only beyond float precision share a mask.
// Comparing bits makes 0.0 and -0.0 different keys, which costs an extra mask but draws the same.
std::uint32_t bits(double v) { return std::bit_cast<std::uint32_t>(static_cast<float>(v)); }

// Integer position and quarter-pixel phase of one pen coordinate.
void split(double v, std::int32_t& whole, std::uint8_t& phase) {
  const double fl = std::floor(v);
  double q = std::round(4.0 * (v - fl));
  std::int32_t i = saturate(fl);
  if (!(q >= 0.0 && q <= 4.0)) q = 0.0;  // NaN
  // A fraction that rounds up to a full pixel moves to the next one: 10.9 gives 4 * 0.9 = 3.6,
  // rounded to 4, so whole 11 and phase 0. A negative -0.3 gives whole -1 and phase 3. The limit
  // test keeps the increment from overflowing.
  if (q == 4.0) {
    q = 0.0;
    if (i < std::numeric_limits<std::int32_t>::max()) ++i;
  }
  whole = i;
  phase = static_cast<std::uint8_t>(q);
}

canvas::Rgba rgba(std::uint32_t rgb, std::uint8_t alpha) {
  return canvas::Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                      static_cast<std::uint8_t>(rgb), alpha};
}

void direct_fill(Canvas& canvas, const GlyphPath& path, const core::Matrix& t, std::uint32_t rgb,
                 std::uint8_t alpha) {
  canvas::fill_transformed(canvas, path.path, t, rgba(rgb, alpha), false);
}

}  // namespace

std::size_t GlyphCacheKeyHash::operator()(const GlyphCacheKey& k) const noexcept {
  std::uint64_t h = k.font * 0x9E3779B97F4A7C15ULL;
  auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
  };
  mix(k.glyph);
  // Widened before the shift, so two 32-bit values fill one 64-bit word without loss.
  mix(std::uint64_t{k.transform[0]} << 32 | k.transform[1]);
  mix(std::uint64_t{k.transform[2]} << 32 | k.transform[3]);
  mix(k.subpixel);
  // Folds the high bits into the low ones, which also keeps their influence if size_t is narrower.
  // Collisions only cost time, since equality compares the whole key.
  return static_cast<std::size_t>(h ^ (h >> 31));
}

void GlyphCache::clear() {
  // Both must be reset together, because total_bytes stands for the masks held. The hit and miss
  // counts carry on.
  entries.clear();
  total_bytes = 0;
}

GlyphCacheTotals glyph_cache_totals() {
  // Relaxed order is enough because the counters guard no other data. The two loads are separate,
  // so the pair may straddle another render's update.
  return GlyphCacheTotals{total_hits.load(std::memory_order_relaxed), total_misses.load(std::memory_order_relaxed)};
}

void add_glyph_cache_totals(const GlyphCache& cache) {
  // Adds the cache's whole counts, so call it once per cache or its earlier use is counted twice.
  total_hits.fetch_add(cache.hits, std::memory_order_relaxed);
  total_misses.fetch_add(cache.misses, std::memory_order_relaxed);
}

namespace glyph_cache {

void blit(Canvas& canvas, const GlyphCacheEntry& e, std::int32_t x, std::int32_t y, std::uint32_t rgb,
          std::uint8_t alpha) {
  // Computed in 64 bits because a saturated pen position plus the mask offset can pass the 32-bit
  // range.
  const std::int64_t X = std::int64_t{x} + e.left;
  const std::int64_t Y = std::int64_t{y} + e.top;
  const std::int64_t W = canvas.width;
  const std::int64_t H = canvas.height;
  // The loops cover only the part of the mask on the canvas: with X = -3 and a width of 8 the
  // columns run from 3 to 7.
  const std::int64_t r0 = std::max<std::int64_t>(0, -Y);
  const std::int64_t r1 = std::min<std::int64_t>(e.height, H - Y);
  const std::int64_t k0 = std::max<std::int64_t>(0, -X);
  const std::int64_t k1 = std::min<std::int64_t>(e.width, W - X);
  if (r0 >= r1 || k0 >= k1) return;
  const unsigned src[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
  const ClipMask* clip = canvas.clip.get();
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::int32_t dy = static_cast<std::int32_t>(Y + r);
    const std::uint8_t* mrow = e.mask.data() + static_cast<std::size_t>(r) * e.width;
    std::uint8_t* drow = canvas.row(static_cast<std::uint32_t>(dy));
    // The clip's coverage of this row: none (no clip), a box of full
    // coverage, or a row of bytes over the box.
    const std::uint8_t* crow = nullptr;
    std::int64_t cx0 = 0, cx1 = W;
    if (clip != nullptr) {
      const PixelBox& box = clip->box();
      if (dy < box.y0 || dy >= box.y1) continue;
      cx0 = box.x0;
      cx1 = box.x1;
      if (clip->has_coverage()) crow = clip->row(dy);
    }
    for (std::int64_t k = k0; k < k1; ++k) {
      unsigned m = mrow[k];
      if (m == 0) continue;
      // Rounds to nearest: coverage 200 at alpha 128 gives 25727 / 255 = 100. Faint coverage can
      // fall to 0, hence the second test.
      if (alpha != 255) m = (m * alpha + 127) / 255;
      if (m == 0) continue;
      const std::int64_t dx = X + k;
      std::uint8_t* px = drow + dx * 4;
      if (clip == nullptr) {
        // Adding 255 before the shift keeps the ends exact: at full coverage a source of 200 gives
        // (51000 + 255) >> 8 = 200.
        for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((src[c] * m + px[c] * (255 - m) + 255) >> 8);
        px[3] = static_cast<std::uint8_t>((255 * m + px[3] * (255 - m) + 255) >> 8);
        continue;
      }
      if (dx < cx0 || dx >= cx1) continue;
      const unsigned a = crow ? crow[dx - cx0] : 255u;
      if (a == 0) continue;
      // The clip's coverage scales the glyph's: 128 and 128 give (16384 + 255) >> 8 = 64. With a
      // at 255, b equals m.
      const unsigned b = (a * m + 255) >> 8;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>(((((src[c] * a + 255) >> 8) * m + 255) >> 8) +
                                          ((px[c] * (255 - b) + 255) >> 8));
      }
      px[3] = static_cast<std::uint8_t>(b + (((255 - b) * px[3] + 255) >> 8));
    }
  }
}

void fill_glyph(GlyphCache& cache, Canvas& canvas, const GlyphPath& path, const core::Matrix& t, std::uint64_t font,
                std::uint16_t glyph, std::uint32_t rgb, std::uint8_t alpha) {
  std::int32_t ix = 0, iy = 0;
  std::uint8_t px = 0, py = 0;
  split(t.e, ix, px);
  // Rows are not split: the pen's device row is the one it falls in, so a
  // line of text sits on whole pixel rows (sharp baselines, one mask per
  // glyph and x phase), as the common page renderers draw it.
  iy = saturate(std::floor(t.f));
  // The whole-pixel position is left out of the key, which is why the same glyph elsewhere on the
  // page finds the same mask.
  const GlyphCacheKey key{font, glyph, {bits(t.a), bits(t.b), bits(t.c), bits(t.d)},
                          static_cast<std::uint8_t>(4 * px + py)};
  if (auto it = cache.entries.find(key); it != cache.entries.end()) {
    ++cache.hits;
    blit(canvas, it->second, ix, iy, rgb, alpha);
    return;
  }
  ++cache.misses;
  // The device box of the glyph at this phase.
  const double fx = px / 4.0, fy = py / 4.0;
  const core::Rect& b = path.bounds;
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  // All four corners are needed, since a rotated or mirrored transform can make any of them the
  // extreme one.
  for (const core::Point p : {core::Point{b.x0, b.y0}, core::Point{b.x1, b.y0}, core::Point{b.x0, b.y1},
                              core::Point{b.x1, b.y1}}) {
    const double x = t.a * p.x + t.c * p.y + fx;
    const double y = t.b * p.x + t.d * p.y + fy;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  if (!(std::isfinite(min_x) && std::isfinite(max_x) && std::isfinite(min_y) && std::isfinite(max_y))) {
    direct_fill(canvas, path, t, rgb, alpha);
    return;
  }
  // One spare pixel on each side: 0.25 to 5.5 gives -1 to 7, a width of 8.
  const std::int64_t x0 = std::int64_t{saturate(std::floor(min_x))} - 1;
  const std::int64_t y0 = std::int64_t{saturate(std::floor(min_y))} - 1;
  const std::int64_t x1 = std::int64_t{saturate(std::ceil(max_x))} + 1;
  const std::int64_t y1 = std::int64_t{saturate(std::ceil(max_y))} + 1;
  const std::int64_t w = x1 - x0, h = y1 - y0;
  // Each side is checked before the product, so w * h cannot overflow. The margin can push x0 or
  // y0 one below the 32-bit minimum, which the last tests catch before the cast.
  if (x0 >= x1 || y0 >= y1 || w > kMaxCachedGlyphPixels || h > kMaxCachedGlyphPixels ||
      w * h > kMaxCachedGlyphPixels || x0 < std::numeric_limits<std::int32_t>::min() ||
      y0 < std::numeric_limits<std::int32_t>::min()) {
    direct_fill(canvas, path, t, rgb, alpha);
    return;
  }
  GlyphCacheEntry entry;
  entry.width = static_cast<std::uint32_t>(w);
  entry.height = static_cast<std::uint32_t>(h);
  entry.left = static_cast<std::int32_t>(x0);
  entry.top = static_cast<std::int32_t>(y0);
  entry.mask.resize(static_cast<std::size_t>(w * h));
  // Shifts the outline so that device pixel (x0, y0) becomes the mask's first pixel; left and top
  // undo this in blit.
  const core::Matrix local{t.a, t.b, t.c, t.d, fx - static_cast<double>(x0), fy - static_cast<double>(y0)};
  if (!canvas::coverage_mask(path.path, local, entry.width, entry.height, entry.mask.data())) {
    direct_fill(canvas, path, t, rgb, alpha);
    return;
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(w * h);
  // Clearing comes before the insertion, so the new mask survives and can be blended below. One
  // mask is at most 16384 bytes, so it fits once the cache is empty.
  if (cache.total_bytes + bytes > kGlyphCacheBytes) cache.clear();
  cache.total_bytes += bytes;
  auto [it, _] = cache.entries.insert_or_assign(key, std::move(entry));
  blit(canvas, it->second, ix, iy, rgb, alpha);
}

}  // namespace glyph_cache

void draw_glyph(Canvas& canvas, const GlyphPaint& paint, const GlyphPath& path, const core::Matrix& t,
                GlyphCache* cache, std::uint64_t font, std::uint16_t glyph) {
  const std::uint8_t mode = paint.render_mode;
  const bool fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
  const bool stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
  // Leaves before the cache is touched, so invisible text neither makes masks nor counts as a
  // miss.
  if (paint.alpha == 0) return;
  if (fill) {
    if (cache != nullptr) {
      glyph_cache::fill_glyph(*cache, canvas, path, t, font, glyph, paint.fill_rgb, paint.alpha);
    } else {
      direct_fill(canvas, path, t, paint.fill_rgb, paint.alpha);
    }
  }
  // Runs after the fill, so in modes 2 and 6 the stroke lies on top.
  if (stroke) {
    canvas::StrokeStyle style;
    // A width of zero or less is raised to the smallest normal float, so the stroker gets a
    // positive width.
    style.width = std::max(paint.stroke_width, FLT_MIN);
    style.miter_limit = 4.0f;
    canvas::stroke_transformed(canvas, path.path, t, rgba(paint.stroke_rgb, paint.alpha), style);
  }
}

}  // namespace pagewren::render
