// Glyph outlines into paths, glyph transforms, and the glyph cache: pen
// phases, which masks are cached, exact blending, transparency, clipping
// and the byte limit.
#include "render/glyph_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "render/glyph_font.h"
#include "render/glyph_outline.h"

namespace pagewren::render {
namespace {

using core::Matrix;

std::string verbs(const canvas::Path& p) {
  std::string s;
  for (canvas::Verb v : p.verbs) s += "MLCZ"[static_cast<int>(v)];
  return s;
}

TEST(GlyphOutline, PathSinkAndOffset) {
  PathSink sink;
  sink.move(1, 1);
  sink.move(0, 0);  // replaces the first move
  sink.line(10, 0);
  sink.quad(10, 10, 0, 10);
  sink.close();
  sink.close();     // nothing more
  sink.line(5, 5);  // starts again at the last move point
  OffsetSink shifted(sink, 100, 200);
  shifted.move(1, 2);
  shifted.curve(1, 1, 2, 2, 3, 3);
  auto path = std::move(sink).finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(verbs(path->path), "MLCZMLMC");
  // The quadratic through (10,10) as a cubic: controls two thirds of the way.
  EXPECT_NEAR(path->path.points[2].x, 10, 1e-9);
  EXPECT_NEAR(path->path.points[2].y, 20.0 / 3, 1e-6);
  EXPECT_NEAR(path->path.points[3].x, 20.0 / 3, 1e-6);
  EXPECT_EQ(path->path.points[5], (core::Point{0, 0}));
  EXPECT_EQ(path->path.points.back(), (core::Point{103, 203}));
  EXPECT_EQ(path->bounds.x1, 103);
  EXPECT_EQ(path->bounds.y1, 203);

  PathSink lone;
  lone.move(3, 3);
  EXPECT_FALSE(std::move(lone).finish());
}

TEST(GlyphOutline, Transform) {
  const struct {
    const char* name;
    double units;
    Matrix glyph;
    bool some;
    double a;
  } cases[] = {
      {"1000 units at size 12", 1000, Matrix{12, 0, 0, 12, 50, 60}, true, 0.012},
      {"2048 units", 2048, Matrix{2048, 0, 0, 2048, 0, 0}, true, 1},
      {"zero units", 0, Matrix{12, 0, 0, 12, 0, 0}, false, 0},
      {"singular glyph matrix", 1000, Matrix{12, 0, 12, 0, 0, 0}, false, 0},
      {"NaN", 1000, Matrix{std::nan(""), 0, 0, 12, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = glyph_transform(c.units, c.glyph, Matrix{});
    ASSERT_EQ(t.has_value(), c.some);
    if (t) {
      EXPECT_FLOAT_EQ(static_cast<float>(t->a), static_cast<float>(c.a));
    }
  }
}

// A w x h unit rectangle at the glyph origin.
GlyphPath box(float w, float h) {
  PathSink sink;
  sink.move(0, 0);
  sink.line(w, 0);
  sink.line(w, h);
  sink.line(0, h);
  sink.close();
  return *std::move(sink).finish();
}

Canvas white(std::uint32_t w, std::uint32_t h) {
  auto c = Canvas::blank(w, h, Matrix{});
  EXPECT_TRUE(c);
  for (std::uint32_t y = 0; y < h; ++y) std::fill(c->row(y), c->row(y) + w * 4, 255);
  return std::move(*c);
}

std::array<std::uint8_t, 4> pixel(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = c.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

Matrix at(double x, double y) { return Matrix{1, 0, 0, 1, x, y}; }

TEST(GlyphCache, PenPhases) {
  const GlyphPath glyph = box(6, 6);
  const struct {
    const char* name;
    double x1;
    double x2;
    std::size_t entries;
  } cases[] = {
      {"10.25 and 20.25 share", 10.25, 20.25, 1},
      {"10.25 and 10.30 share phase 1", 10.25, 10.30, 1},
      {"10.25 and 10.40 do not", 10.25, 10.40, 2},
      {"10.9 is phase 0 at 11", 10.9, 11.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphCache cache;
    Canvas canvas = white(40, 20);
    glyph_cache::fill_glyph(cache, canvas, glyph, at(c.x1, 5), 0, 7, 0, 255);
    glyph_cache::fill_glyph(cache, canvas, glyph, at(c.x2, 5), 0, 7, 0, 255);
    EXPECT_EQ(cache.entries.size(), c.entries);
    EXPECT_EQ(cache.hits, 2 - c.entries);
  }
  // A glyph at 10.9 lands exactly where one at 11 does.
  GlyphCache cache;
  Canvas a = white(40, 20), b = white(40, 20);
  glyph_cache::fill_glyph(cache, a, glyph, at(10.9, 5), 0, 7, 0, 255);
  glyph_cache::fill_glyph(cache, b, glyph, at(11, 5), 0, 7, 0, 255);
  EXPECT_EQ(std::vector<std::uint8_t>(a.row(0), a.row(0) + 40 * 20 * 4),
            std::vector<std::uint8_t>(b.row(0), b.row(0) + 40 * 20 * 4));
  // Other transforms, fonts and glyphs are other entries.
  glyph_cache::fill_glyph(cache, a, glyph, Matrix{1, 0, 0, 1.5, 11, 5}, 0, 7, 0, 255);
  glyph_cache::fill_glyph(cache, a, glyph, at(11, 5), 1, 7, 0, 255);
  glyph_cache::fill_glyph(cache, a, glyph, at(11, 5), 0, 8, 0, 255);
  EXPECT_EQ(cache.entries.size(), 4u);
  // The pen's row is the pixel row it falls in: no vertical phases.
  Canvas c = white(40, 20);
  glyph_cache::fill_glyph(cache, c, glyph, at(11, 5.3), 0, 7, 0, 255);
  glyph_cache::fill_glyph(cache, c, glyph, at(11, 5.9), 0, 7, 0, 255);
  EXPECT_EQ(cache.entries.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(c.row(0), c.row(0) + 40 * 20 * 4),
            std::vector<std::uint8_t>(b.row(0), b.row(0) + 40 * 20 * 4));
}

TEST(GlyphCache, LargeMasksAreNotCached) {
  const struct {
    float w;
    float h;
    std::size_t entries;
  } cases[] = {{127, 126, 0}, {126, 126, 1}};  // with margins 129 x 128 and 128 x 128
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    GlyphCache cache;
    Canvas canvas = white(200, 200);
    glyph_cache::fill_glyph(cache, canvas, box(c.w, c.h), at(10, 10), 0, 1, 0, 255);
    EXPECT_EQ(cache.entries.size(), c.entries);
    EXPECT_EQ(pixel(canvas, 60, 60), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));  // drawn either way
  }
  // A glyph billions of pixels wide and high (a huge font size) is drawn
  // directly; its box's area does not fit 64 bits.
  GlyphCache cache;
  Canvas canvas = white(200, 200);
  glyph_cache::fill_glyph(cache, canvas, box(4e9f, 4e9f), Matrix{1, 0, -1, 1, 10, 10}, 0, 1, 0, 255);
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(pixel(canvas, 60, 60), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(GlyphCache, Blending) {
  const GlyphPath glyph = box(10, 10);
  GlyphCache cache;
  // Full coverage over an opaque pixel gives exactly the colour.
  Canvas canvas = white(30, 30);
  glyph_cache::fill_glyph(cache, canvas, glyph, at(5, 5), 0, 1, 0xC86432, 255);
  EXPECT_EQ(pixel(canvas, 10, 10), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
  EXPECT_EQ(pixel(canvas, 20, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // Half-transparent black over white: 127 or 128, not 0, from the cache
  // and drawn directly alike.
  Canvas half = white(30, 30);
  glyph_cache::fill_glyph(cache, half, glyph, at(5, 5), 0, 1, 0, 128);
  EXPECT_NEAR(pixel(half, 10, 10)[0], 127.5, 0.5);
  EXPECT_EQ(cache.hits, 1u);
  Canvas direct = white(30, 30);
  GlyphPaint paint;
  paint.alpha = 128;
  draw_glyph(direct, paint, glyph, at(5, 5), nullptr, 0, 1);
  EXPECT_NEAR(pixel(direct, 10, 10)[0], 127.5, 0.5);
  // A glyph partly off the canvas is blended where it overlaps.
  Canvas edge = white(30, 30);
  glyph_cache::fill_glyph(cache, edge, glyph, at(-5, 25), 0, 1, 0, 255);
  EXPECT_EQ(pixel(edge, 2, 28)[0], 0);
  EXPECT_EQ(pixel(edge, 8, 28)[0], 255);
}

TEST(GlyphCache, ClipCoverage) {
  const GlyphPath glyph = box(10, 10);
  GlyphCache cache;
  Canvas canvas = white(30, 30);
  ASSERT_TRUE(canvas::clip_path(
      canvas, std::vector<canvas::PathItem>{canvas::PathItem{content::interp::kItemRect, {core::Point{0, 0}, core::Point{10, 30}}}},
      Matrix{}, false));
  glyph_cache::fill_glyph(cache, canvas, glyph, at(5, 5), 0, 1, 0, 255);
  EXPECT_EQ(pixel(canvas, 7, 10)[0], 0);     // inside the clip
  EXPECT_EQ(pixel(canvas, 12, 10)[0], 255);  // clip coverage 0: unchanged
}

TEST(GlyphCache, ByteLimitEmptiesTheCache) {
  GlyphCache cache;
  Canvas canvas = white(30, 30);
  glyph_cache::fill_glyph(cache, canvas, box(4, 4), at(5, 5), 0, 1, 0, 255);
  glyph_cache::fill_glyph(cache, canvas, box(4, 4), at(5, 5), 0, 2, 0, 255);
  ASSERT_EQ(cache.entries.size(), 2u);
  cache.total_bytes = kGlyphCacheBytes - 10;
  glyph_cache::fill_glyph(cache, canvas, box(4, 4), at(5, 5), 0, 3, 0, 255);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.total_bytes, 36u);  // 6 x 6 with the margins
}

TEST(GlyphPainting, RenderModes) {
  const GlyphPath glyph = box(10, 10);
  const struct {
    std::uint8_t mode;
    bool inside;  // the interior is painted
    bool edge;    // the outline is painted
  } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, false, false},
               {4, true, false}, {5, false, true}, {6, true, true}, {7, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mode});
    GlyphCache cache;
    Canvas canvas = white(30, 30);
    GlyphPaint paint;
    paint.render_mode = c.mode;
    paint.fill_rgb = 0xFF0000;
    paint.stroke_rgb = 0x0000FF;
    paint.stroke_width = 2;
    draw_glyph(canvas, paint, glyph, at(10, 10), &cache, 0, 1);
    EXPECT_EQ(pixel(canvas, 15, 15)[1] == 0, c.inside);
    EXPECT_EQ(pixel(canvas, 10, 15)[2] == 255 && pixel(canvas, 10, 15)[0] < 255, c.edge);
  }
}

}  // namespace
}  // namespace pagewren::render
