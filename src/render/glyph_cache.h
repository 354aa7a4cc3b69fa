#pragma once
// Painting glyph outlines on a canvas by text render mode, and the glyph
// cache: a small glyph is rasterised once per font, glyph, transform and
// quarter-pixel horizontal phase into a coverage mask, and every later
// occurrence is blended from the mask at an integer pixel position. The
// pen's row is the pixel row it falls in (no vertical phase), so lines of
// text sit on whole rows. Glyphs whose mask
// would exceed kMaxCachedGlyphPixels, and all strokes, are drawn as paths.
//
// Memory: the masks of one cache stay below kGlyphCacheBytes; a mask that
// would pass it empties the cache first. A cache belongs to one render (the
// DrawContext), so a key always names the same font program. Transparent
// text: fills and strokes take the run's fill alpha; a cached blend scales
// the coverage first. Single-threaded.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "render/canvas.h"
#include "render/canvas_state.h"
#include "render/glyph_outline.h"

namespace pagewren::render {

inline constexpr std::uint64_t kGlyphCacheBytes = 25165824;  // 24 MiB
inline constexpr std::int64_t kMaxCachedGlyphPixels = 16384;

struct GlyphCacheKey {
  std::uint64_t font = 0;  // the font's index in the render's list of programs
  std::uint16_t glyph = 0;
  std::array<std::uint32_t, 4> transform{};  // bits of a, b, c, d as 32-bit floats
  std::uint8_t subpixel = 0;                 // 4 * x phase (the y phase is always 0)
  friend bool operator==(const GlyphCacheKey&, const GlyphCacheKey&) = default;
};

struct GlyphCacheKeyHash {
  std::size_t operator()(const GlyphCacheKey& k) const noexcept;
};

struct GlyphCacheEntry {
  std::vector<std::uint8_t> mask;  // coverage, width x height, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;  // device offset of the mask from the integer pen position
  std::int32_t top = 0;
};

struct GlyphCache {
  std::unordered_map<GlyphCacheKey, GlyphCacheEntry, GlyphCacheKeyHash> entries;
  std::uint64_t total_bytes = 0;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;

  // Removes every entry; the table keeps its allocation.
  void clear();
};

// Cache use summed over every render of the process (for benchmarks).
struct GlyphCacheTotals {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};
GlyphCacheTotals glyph_cache_totals();
void add_glyph_cache_totals(const GlyphCache& cache);

namespace glyph_cache {

// The cached fill of a glyph in colour `rgb` at opacity `alpha`.
void fill_glyph(GlyphCache& cache, Canvas& canvas, const GlyphPath& path, const core::Matrix& transform,
                std::uint64_t font, std::uint16_t glyph, std::uint32_t rgb, std::uint8_t alpha);

// Blends an entry at integer device position (x, y) through the canvas
// clip.
void blit(Canvas& canvas, const GlyphCacheEntry& entry, std::int32_t x, std::int32_t y, std::uint32_t rgb,
          std::uint8_t alpha);

}  // namespace glyph_cache

struct GlyphPaint {
  std::uint8_t render_mode = 0;
  std::uint32_t fill_rgb = 0;
  std::uint32_t stroke_rgb = 0;
  std::uint8_t alpha = 255;         // the run's fill alpha, for fills and strokes
  float stroke_width = 1.0f;        // device pixels
};

// Fills (modes 0, 2, 4, 6) and then strokes (modes 1, 2, 5, 6) one glyph;
// modes 3 and 7 paint nothing. With a cache, fills go through it under
// (font, glyph).
void draw_glyph(Canvas& canvas, const GlyphPaint& paint, const GlyphPath& path, const core::Matrix& transform,
                GlyphCache* cache, std::uint64_t font, std::uint16_t glyph);

}  // namespace pagewren::render
