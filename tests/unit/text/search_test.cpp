// Text search over hand-built text pages: normalisation of case, white space
// and composition, occurrences across lines and blocks, clip and hit limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "text/layout_util.h"
#include "text/search.h"

namespace pagewren::core {
static void PrintTo(const Quad& v, std::ostream* os) {
  *os << "[(" << v.ul.x << "," << v.ul.y << ") (" << v.ur.x << "," << v.ur.y << ") (" << v.ll.x << "," << v.ll.y
      << ") (" << v.lr.x << "," << v.lr.y << ")]";
}
}  // namespace pagewren::core

namespace pagewren::text::search {
namespace {

constexpr double kW = 10.0;  // advance of every test char
constexpr double kH = 12.0;  // height of every test line

// One line of text whose chars are kW wide starting at x, top at y. Every
// scalar of `text` becomes one char; `split` starts a new span at that char.
TextLine make_line(const std::string& text, double x, double y, std::size_t split = 0) {
  TextLine line;
  line.spans.emplace_back();
  std::size_t i = 0;
  for (std::uint32_t c : layout::code_points(text)) {
    if (split != 0 && i == split) line.spans.emplace_back();
    TextChar ch;
    ch.c = c;
    ch.bbox = Rect{x + kW * static_cast<double>(i), y, x + kW * static_cast<double>(i + 1), y + kH};
    line.spans.back().chars.push_back(ch);
    ++i;
  }
  return line;
}

TextBlock make_block(std::vector<TextLine> lines) {
  TextBlock b;
  b.lines = std::move(lines);
  return b;
}

TextPage make_page(std::vector<TextBlock> blocks) {
  TextPage p;
  p.blocks = std::move(blocks);
  p.width = 612;
  p.height = 792;
  return p;
}

Quad q(double x0, double y0, double x1, double y1) { return Quad{{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}; }

// The quad of chars [from, to) on a line made by make_line at (x, y).
Quad chars_quad(double x, double y, int from, int to) { return q(x + kW * from, y, x + kW * to, y + kH); }

TEST(Search, QuadCornersFollowAnnotationOrder) {
  const TextPage page = make_page({make_block({make_line("abc", 100, 200)})});
  const auto quads = search_text_page(page, "b");
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].ul, (Point{110, 200}));
  EXPECT_EQ(quads[0].ur, (Point{120, 200}));
  EXPECT_EQ(quads[0].ll, (Point{110, 212}));
  EXPECT_EQ(quads[0].lr, (Point{120, 212}));
}

struct Case {
  const char* name;
  std::string page_line;
  std::string needle;
  std::vector<Quad> want;
};

TEST(Search, SingleLineMatching) {
  const double x = 0, y = 0;
  const std::vector<Case> cases = {
      {"case and space runs", "HELLO   WORLD", "hello world", {chars_quad(x, y, 0, 13)}},
      {"tabs and no-break space count as space", "Hello\t\u00a0 World", "hello world", {chars_quad(x, y, 0, 13)}},
      {"needle white space collapses", "a b", "a \t\n b", {chars_quad(x, y, 0, 3)}},
      {"occurrences never overlap", "aaaa", "aa", {chars_quad(x, y, 0, 2), chars_quad(x, y, 2, 4)}},
      {"odd run leaves a tail", "aaa", "aa", {chars_quad(x, y, 0, 2)}},
      {"needle longer than page", "abc", "abcd", {}},
      {"empty needle", "abc", "", {}},
      {"no match", "abc", "x", {}},
      {"precomposed on page and in needle", "caf\u00e9", "CAF\u00c9", {chars_quad(x, y, 0, 4)}},
      {"decomposed needle is composed", "caf\u00e9", "cafe\u0301", {chars_quad(x, y, 0, 4)}},
      {"page chars compose one by one", "cafe\u0301", "caf\u00e9", {}},
      {"dotted capital I lowercases to two scalars", "\u0130x", "i\u0307x", {chars_quad(x, y, 0, 2)}},
      {"dotted capital I in the needle too", "\u0130x", "\u0130X", {chars_quad(x, y, 0, 2)}},
      {"prefix of a multi-scalar fold", "\u0130x", "i", {chars_quad(x, y, 0, 1)}},
      {"non-ASCII case fold", "\u0394\u0399\u0391", "\u03b4\u03b9\u03b1", {chars_quad(x, y, 0, 3)}},
      // Only the first char of a white-space run is in the search text.
      {"needle of spaces finds the page's space", "a  b", " ", {chars_quad(x, y, 1, 2)}},
  };
  for (const Case& c : cases) {
    const TextPage page = make_page({make_block({make_line(c.page_line, x, y)})});
    EXPECT_EQ(search_text_page(page, c.needle), c.want) << c.name;
  }
}

TEST(Search, MatchAcrossLinesGivesOneQuadPerLine) {
  // Line break inserted as a space between "hello" and "world".
  const TextPage page = make_page({make_block({make_line("say hello", 0, 0), make_line("World now", 0, 20)})});
  const auto quads = search_text_page(page, "Hello  WORLD");
  EXPECT_EQ(quads, (std::vector<Quad>{chars_quad(0, 0, 4, 9), chars_quad(0, 20, 0, 5)}));
  // A trailing space char on the first line absorbs the line break.
  const TextPage trailing = make_page({make_block({make_line("hello ", 0, 0), make_line("world", 0, 20)})});
  EXPECT_EQ(search_text_page(trailing, "hello world"),
            (std::vector<Quad>{chars_quad(0, 0, 0, 6), chars_quad(0, 20, 0, 5)}));
}

TEST(Search, BlocksFollowEachOtherAfterOneSpace) {
  TextBlock image;
  image.type = 1;
  image.image = TextImageRef{};
  const TextPage page = make_page(
      {make_block({make_line("left", 0, 0)}), image, make_block({make_line("right", 300, 0)})});
  EXPECT_EQ(search_text_page(page, "left right"),
            (std::vector<Quad>{chars_quad(0, 0, 0, 4), chars_quad(300, 0, 0, 5)}));
  EXPECT_TRUE(search_text_page(page, "leftright").empty());
}

TEST(Search, SpansOfOneLineJoinIntoOneRectangle) {
  const TextPage page = make_page({make_block({make_line("foobar", 0, 0, 3)})});
  EXPECT_EQ(search_text_page(page, "obar"), (std::vector<Quad>{chars_quad(0, 0, 2, 6)}));
}

TEST(Search, LineBreakSpaceAloneReportsNothing) {
  const TextPage page = make_page({make_block({make_line("ab", 0, 0), make_line("c d", 0, 20)})});
  // The first run of white space is the inserted line break (no char): it is
  // skipped and does not count; the second is the real space on line two.
  EXPECT_EQ(search_text_page(page, " ", SearchOptions{std::nullopt, 1}),
            (std::vector<Quad>{chars_quad(0, 20, 1, 2)}));
}

TEST(Search, HitMaxAndClip) {
  // "ab" three times: two on the first line, one on the second.
  const TextPage page = make_page({make_block({make_line("ab ab", 0, 0), make_line("ab", 0, 100)})});
  const Quad first = chars_quad(0, 0, 0, 2), second = chars_quad(0, 0, 3, 5), third = chars_quad(0, 100, 0, 2);
  struct ClipCase {
    const char* name;
    std::optional<Rect> clip;
    std::uint64_t hit_max;
    std::vector<Quad> want;
  };
  const std::vector<ClipCase> cases = {
      {"no limit", std::nullopt, 0, {first, second, third}},
      {"first hit only", std::nullopt, 1, {first}},
      {"limit above count", std::nullopt, 9, {first, second, third}},
      {"clip keeps second line", Rect{0, 50, 612, 792}, 0, {third}},
      {"skipped hits do not use up the limit", Rect{0, 50, 612, 792}, 1, {third}},
      {"clip given with corners swapped", Rect{612, 792, 0, 50}, 0, {third}},
      {"clip overlapping part of a rectangle keeps it whole", Rect{15, 0, 35, 5}, 0, {first, second}},
      {"touching the edge is no overlap", Rect{0, 12, 612, 100}, 0, {}},
      {"zero-width clip", Rect{5, 0, 5, 200}, 0, {}},
  };
  for (const ClipCase& c : cases) {
    EXPECT_EQ(search_text_page(page, "ab", SearchOptions{c.clip, c.hit_max}), c.want) << c.name;
  }
}

TEST(Search, EmptyCharBoxesAndNaN) {
  TextPage page = make_page({make_block({make_line("abc", 0, 0)})});
  auto& chars = page.blocks[0].lines[0].spans[0].chars;
  // An empty middle box leaves the rectangle as it was.
  chars[1].bbox = Rect{50, 0, 50, 0};
  EXPECT_EQ(search_text_page(page, "abc"), (std::vector<Quad>{q(0, 0, 30, 12)}));
  // A first box given with swapped corners is normalised when closed.
  chars[0].bbox = Rect{10, 12, 0, 0};
  chars[1].bbox = Rect{10, 0, 20, 12};
  EXPECT_EQ(search_text_page(page, "a"), (std::vector<Quad>{q(0, 0, 10, 12)}));
  // A degenerate start is replaced by the next real box.
  EXPECT_EQ(search_text_page(page, "ab"), (std::vector<Quad>{q(10, 0, 20, 12)}));
  // NaN coordinates are ignored in the union and never crash.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  chars[0].bbox = Rect{0, 0, 10, 12};
  chars[2].bbox = Rect{nan, 0, 30, nan};
  EXPECT_EQ(search_text_page(page, "abc"), (std::vector<Quad>{q(0, 0, 30, 12)}));
}

TEST(Search, EmptyPagesAndIllFormedNeedles) {
  EXPECT_TRUE(search_text_page(make_page({}), "a").empty());
  TextBlock empty_line_block = make_block({TextLine{}});
  EXPECT_TRUE(search_text_page(make_page({empty_line_block}), " ").empty());
  const TextPage page = make_page({make_block({make_line("a\xef\xbf\xbd", 0, 0)})});
  // A malformed byte in the needle stands for U+FFFD.
  EXPECT_EQ(search_text_page(page, "A\xff"), (std::vector<Quad>{chars_quad(0, 0, 0, 2)}));
}

}  // namespace
}  // namespace pagewren::text::search
