// Drop caps: a large initial letter beside the first lines of a paragraph
// becomes the first glyph of the topmost of those lines.
#include <gtest/gtest.h>

#include <limits>

#include "order_test_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {
namespace {

using ordertest::Pen;

struct CapCase {
  const char* name;
  std::string cap = "T";
  std::string cap_font = "Times";
  int lines = 3;           // body lines beside the cap
  double cap_size = 40;
  double spacing = 14;     // between their baselines
  double offset = 1.56;    // where the lines start, from the cap's right edge
  bool heading = false;    // a second large letter right after the cap
  bool drop = true;
};

LayoutGlyph layout_glyph(const std::string& text, double x, double y, double size, double advance,
                         const std::string& font = "Times") {
  LayoutGlyph g;
  g.text = text;
  g.own_run().font = font;
  g.origin = {x, y};
  g.bbox = Rect{x, y - 0.9 * size, x + advance, y + 0.2 * size};
  g.own_run().size = size;
  g.own_run().ascender = 0.9;
  g.own_run().descender = -0.2;
  return g;
}

// Text space: body lines of size 12 (glyphs 6 wide) with the first baseline
// at y = 100, then a cap (ascender 0.9, descender -0.2, 0.611 em wide) at
// x 72 on the baseline of the last of them. Its height covers the body
// baselines from its top + 6 down to its own baseline.
std::vector<LayoutGlyph> cap_glyphs(const CapCase& c) {
  std::vector<LayoutGlyph> g;
  const double right = 72 + 0.611 * c.cap_size;
  for (int k = 0; k < c.lines; ++k) {
    for (int i = 0; i < 8; ++i) g.push_back(layout_glyph("a", right + c.offset + 6 * i, 100 + k * c.spacing, 12, 6));
  }
  const double base = 100 + (c.lines - 1) * c.spacing;
  g.push_back(layout_glyph(c.cap, 72, base, c.cap_size, right - 72, c.cap_font));
  if (c.heading) g.push_back(layout_glyph("h", right, base, c.cap_size, 0.5 * c.cap_size));
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  return g;
}

TEST(DropCaps, Acceptance) {
  const CapCase cases[] = {
      {.name = "three lines"},
      {.name = "four lines", .lines = 4, .cap_size = 56},
      {.name = "accented capital", .cap = "\xC3\x89"},
      {.name = "lines start 3 points left of the cap's edge", .offset = -2.9},
      {.name = "lines start 6 points right of the cap's edge", .offset = 5.9},
      {.name = "two lines", .lines = 2, .drop = false},
      {.name = "five lines", .lines = 5, .cap_size = 72, .drop = false},
      {.name = "lines 2 M apart", .cap_size = 64, .spacing = 24, .drop = false},
      {.name = "heading Th", .heading = true, .drop = false},
      {.name = "digit", .cap = "4", .drop = false},
      {.name = "quotation mark", .cap = "\"", .drop = false},
      {.name = "two letters", .cap = "Th", .drop = false},
      {.name = "decorative font", .cap_font = "Zapfino"},
      {.name = "lines too far right", .offset = 6.1, .drop = false},
      {.name = "too small", .cap_size = 29, .drop = false},
  };
  for (const CapCase& c : cases) {
    const std::vector<LayoutGlyph> g = cap_glyphs(c);
    const std::vector<DropCap> caps = find_drop_caps(g, 12);
    if (!c.drop) {
      EXPECT_TRUE(caps.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(caps.size(), 1u) << c.name;
    EXPECT_EQ(caps[0].glyph, static_cast<std::uint64_t>(8 * c.lines)) << c.name;
    EXPECT_EQ(caps[0].first, 0u) << c.name;  // the start of the line at y = 100
  }
}

// The example of a size-40 T beside three lines of size 12 on a whole page:
// the T is the first glyph of the line at y = 100, not part of the line whose
// baseline it shares.
TEST(DropCaps, PageLineStartsWithCap) {
  std::vector<content::interp::GlyphRecord> g;
  Pen body{&g};
  for (int k = 0; k < 3; ++k) body.show(98, 792 - 100 - 14 * k, "body line " + std::to_string(k));
  for (int k = 0; k < 4; ++k) body.show(72, 500 - 14 * k, "the rest of the paragraph");
  Pen big{&g, "Helvetica", 40, 0.9, -0.2, 611};
  big.show(72, 792 - 128, "T");
  const TextPage p = ordertest::build_page(g);
  std::vector<std::string> lines;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) lines.push_back(ordertest::line_text(l));
  }
  ASSERT_GE(lines.size(), 3u) << ordertest::page_lines(p);
  EXPECT_EQ(lines[0], "Tbody line 0");
  EXPECT_EQ(lines[1], "body line 1");
  EXPECT_EQ(lines[2], "body line 2");
}

TEST(DropCaps, RecordsCapAndStartOfTopLine) {
  std::vector<LayoutGlyph> g;
  for (double y : {128.0, 114.0, 100.0}) {
    for (int k = 0; k < 5; ++k) g.push_back(layout_glyph("a", 100 + 6 * k, y, 12, 6));
  }
  g.push_back(layout_glyph("T", 72, 128, 40, 24.44));
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  const std::vector<DropCap> caps = find_drop_caps(g, 12);
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].glyph, 15u);
  EXPECT_EQ(caps[0].first, 10u);  // the leftmost glyph on y = 100

  // Put back into the line holding that glyph, ordered along it; a cap
  // whose line is gone stands on a line of its own.
  std::vector<GlyphIndices> lines{{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}};
  const DropCap lost{15, 99};
  place_drop_caps(lines, std::span(&caps[0], 1), g);
  place_drop_caps(lines, std::span(&lost, 1), g);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], (GlyphIndices{15, 10, 11, 12, 13, 14}));
  EXPECT_EQ(lines[2], (GlyphIndices{15}));

  // Sizes that are not finite find nothing.
  EXPECT_TRUE(find_drop_caps(g, std::numeric_limits<double>::quiet_NaN()).empty());
  EXPECT_TRUE(find_drop_caps(g, std::numeric_limits<double>::infinity()).empty());
  // Rotated, vertical: never a candidate.
  for (auto change : {+[](LayoutGlyph& c) { c.own_run().dir = {0.0, 1.0}; }, +[](LayoutGlyph& c) { c.own_run().wmode = 1; }}) {
    std::vector<LayoutGlyph> h = g;
    change(h.back());
    EXPECT_TRUE(find_drop_caps(h, 12).empty());
  }
}

// Thousands of huge letters on one baseline above a page of body text: every
// one is a candidate, each scanning the others; the search stops early.
TEST(DropCaps, ManyCandidates) {
  std::vector<LayoutGlyph> g;
  for (int k = 0; k < 40000; ++k) g.push_back(layout_glyph("a", 6 * (k % 80), 200 + 14 * (k / 80), 12, 6));
  for (int k = 0; k < 30000; ++k) g.push_back(layout_glyph("W", 200.0 * k, 100, 40, 30));
  for (std::size_t i = 0; i < g.size(); ++i) g[i].seq = i;
  EXPECT_TRUE(find_drop_caps(g, 12).empty());
}

}  // namespace
}  // namespace pagewren::text::layout
