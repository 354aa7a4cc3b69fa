// Clipped text pages, text in a rectangle and selections.
#include <gtest/gtest.h>

#include <cmath>

#include "output_test_page.h"
#include "text/output/region.h"

namespace pagewren::text {
namespace {

using namespace testpage;

std::string page_text(const TextPage& p) {
  std::string s;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) {
      for (const TextSpan& sp : l.spans) s += sp.text + "|";
      s += "\n";
    }
  }
  return s;
}

// Characters 5 wide from x = 100, baseline 150 (boxes y 142..152), size 10.
TextPage clip_fixture() {
  return page({text_block(U"far away", 400, 500, 0), image_block({250, 120, 350, 180}, 1, 10, 10, "Im1"),
               image_block({400, 400, 500, 500}, 2),
               block({line({span(chars(U"abcdef", 100, 150)), span(chars(U"gh", 130, 150))}, 7),
                      line({span(chars(U"ij", 100, 170))}, 8)},
                     3)});
}

TEST(OutputClip, EmptyClipGivesEmptyPage) {
  for (const Rect& clip : {Rect{10, 10, 10, 50}, Rect{50, 10, 10, 50}, Rect{10, 50, 50, 10}}) {
    const TextPage c = serialize::clip_text_page(clip_fixture(), clip);
    EXPECT_TRUE(c.blocks.empty());
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
  }
}

TEST(OutputClip, KeepsOverlappingCharactersAndRenumbers) {
  const TextPage src = clip_fixture();
  // x 110..300 keeps "cdef" (c starts at 110: touching at 110 is b's right edge) and "gh"; y cuts line 2.
  const TextPage c = serialize::clip_text_page(src, Rect{110, 100, 300, 160});
  EXPECT_EQ(c.width, 190);
  EXPECT_EQ(c.height, 60);
  ASSERT_EQ(c.blocks.size(), 2u);
  // The image block half inside keeps the intersection and takes number 0.
  EXPECT_EQ(c.blocks[0].type, 1);
  EXPECT_EQ(c.blocks[0].number, 0u);
  EXPECT_EQ(c.blocks[0].bbox, (Rect{250, 120, 300, 160}));
  ASSERT_TRUE(c.blocks[0].image && c.blocks[0].image->key);
  EXPECT_EQ(*c.blocks[0].image->key, "Im1");

  const TextBlock& b = c.blocks[1];
  EXPECT_EQ(b.number, 1u);
  EXPECT_EQ(page_text(c), "cdef|gh|\n");
  ASSERT_EQ(b.lines.size(), 1u);
  const TextLine& l = b.lines[0];
  EXPECT_EQ(l.number, 0u);  // renumbered across the page
  EXPECT_EQ(l.bbox, (Rect{110, 142, 140, 152}));
  EXPECT_EQ(b.bbox, l.bbox);
  const TextSpan& s = l.spans[0];
  EXPECT_EQ(s.chars.size(), 4u);
  EXPECT_EQ(s.origin, (Point{110, 150}));
  EXPECT_EQ(s.bbox, (Rect{110, 142, 130, 152}));
  EXPECT_EQ(s.quad().ul, (Point{110, 142}));
  EXPECT_EQ(s.quad().lr, (Point{130, 152}));
  EXPECT_EQ(s.font, "Helvetica");
  // Characters keep their page coordinates.
  EXPECT_EQ(s.chars[0].bbox, (Rect{110, 142, 115, 152}));
  // The source is not changed.
  EXPECT_EQ(src.blocks[3].lines[0].spans[0].text, "abcdef");

  // The kept characters' shapes stay readable after the source is gone.
  const TextPage alone = serialize::clip_text_page(clip_fixture(), Rect{110, 100, 300, 160});
  const TextChar& ch = alone.blocks[1].lines[0].spans[0].chars[0];
  EXPECT_EQ(ch.quad(), (Quad{{110, 142}, {115, 142}, {110, 152}, {115, 152}}));
  EXPECT_EQ(ch.matrix(), (Matrix{10, 0, 0, 10, 110, 150}));
  EXPECT_EQ(ch.rendered_size(), 10);
}

TEST(OutputClip, PartialOverlapAndNaN) {
  TextPage p = page({text_block(U"ab", 100, 150)});
  p.blocks[0].lines[0].spans[0].chars[1].bbox.x0 = std::nan("");
  // Overlapping "a" by 0.5 keeps it; the NaN character never overlaps.
  const TextPage c = serialize::clip_text_page(p, Rect{104.5, 0, 200, 200});
  EXPECT_EQ(page_text(c), "a|\n");
}

TEST(OutputClip, SyntheticOnlySpanStillGetsAQuad) {
  TextPage p = page({block({line({span(chars(U"a b", 100, 150, 10, 5, true))})})});
  const TextPage c = serialize::clip_text_page(p, Rect{105.5, 0, 109, 200});
  ASSERT_EQ(c.blocks.size(), 1u);
  const TextSpan& s = c.blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.text, " ");
  EXPECT_EQ(s.quad().ul, (Point{105, 142}));
  EXPECT_EQ(s.quad().lr, (Point{110, 152}));
  // With a drawn character kept too, the synthetic space does not widen the quad.
  const TextPage c2 = serialize::clip_text_page(p, Rect{101, 0, 109, 200});
  EXPECT_EQ(c2.blocks[0].lines[0].spans[0].text, "a ");
  EXPECT_EQ(c2.blocks[0].lines[0].spans[0].quad().lr, (Point{105, 152}));
}

// Two lines "hello world" (y 100) and "second line" (y 120), then an image
// block, then a block "third" (y 200). Characters 5 wide from x = 0.
TextPage select_fixture() {
  return page({block({line({span(chars(U"hello world", 0, 100, 10, 5, true))}),
                      line({span(chars(U"second line", 0, 120, 10, 5, true))})}),
               image_block({0, 150, 50, 180}, 1), text_block(U"third", 0, 200, 2)});
}

TEST(OutputTextInRect, Cases) {
  const TextPage p = select_fixture();
  const struct {
    Rect r;
    std::string text;
  } cases[] = {
      {{0, 90, 55, 101}, "hello world"},
      {{55, 101, 0, 90}, "hello world"},  // corners in any order
      {{10, 95, 45, 96}, "llo wor"},
      {{0, 95, 25, 205}, "hello\nsecon\nthird"},
      {{0, 95, 10, 96}, "he"},
      {{10.5, 95, 11, 96}, "l"},
      {{0, 102, 55, 112}, ""},  // touches line 1 at y 102 and line 2 at 112 only
      {{300, 0, 400, 800}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize::text_in_rect(p, c.r), c.text) << c.r.x0 << "," << c.r.y0;
  }
}

TEST(OutputSelection, Cases) {
  const TextPage p = select_fixture();
  const struct {
    Point a, b;
    std::string text;
  } cases[] = {
      {{-10, 95}, {100, 95}, "hello world"},                      // whole line
      {{10, -50}, {20, 99}, "hell"},                              // start above the first line: its first char
      {{0, 95}, {3, 500}, "hello world\nsecond line\nthird"},     // end below the last line: its last char
      {{3, 500}, {0, 95}, "hello world\nsecond line\nth"},        // swapped: each point by the other rule
      {{12, 115}, {8, 195}, "cond line\nth"},                     // across an image block
      {{30, 95}, {30, 95}, " w"},  // between two middles: the characters on both sides
  };
  for (const auto& c : cases) EXPECT_EQ(serialize::selection_text(p, c.a, c.b), c.text);
  EXPECT_EQ(serialize::selection_text(page({}), {0, 0}, {10, 10}), "");
}

TEST(OutputSelection, EntriesCountImageBlocksInPosition) {
  const auto entries = serialize::selection_entries(select_fixture());
  ASSERT_EQ(entries.size(), 27u);
  EXPECT_EQ(entries.back().block, 2u);
  EXPECT_EQ(entries[11].line, 1u);
  EXPECT_EQ(entries[0].size, 10);
}

}  // namespace
}  // namespace pagewren::text
