// Font runs of hand-built spans: whole spans with subset names off, splits
// where the subset name changes, and the geometry of split runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "text/font_runs.h"

namespace pagewren::text::font_display {
namespace {

// Checks how font_runs cuts a text span into runs by the font name shown for each char. The
// helpers build spans whose own fields differ from anything their chars hold, so an expected value
// shows whether a run took it from the span or worked it out from the chars. The tests pass such
// spans through collect, or step a FontRunIter by hand, and compare names, texts, boxes, quads and
// matrices. With splitting off, or when one name covers the span, a run is the whole span;
// otherwise its text and geometry come from its chars.
SharedName name(const char* s) { return std::make_shared<const std::string>(s); }

// A span of base font "Base" whose chars carry the given subset names (null
// for untagged), each char 10 wide at x = 10 * i, its seq counting down so the
// smallest seq is the last char's.
TextSpan make_span(const std::vector<SharedName>& names, const std::string& letters) {
  TextSpan span;
  span.font = "Base";
  span.text = letters + "!";  // differs from the chars' text so whole-span runs are recognisable
  // No char built below has any of these values: char x starts at 0, matrices scale by 12, sizes
  // start at 12 and seq stays at 100 or less.
  span.bbox = Rect{-1, -1, -1, -1};
  span.shape().quad = Quad{{-2, -2}, {-2, -2}, {-2, -2}, {-2, -2}};
  span.origin = {-3, -3};
  span.shape().matrix = Matrix{9, 0, 0, 9, 0, 0};
  span.rendered_size = 99;
  span.seq = 1000;
  span.shape().text_matrix = Matrix{1, 0, 0, 1, 5, 5};
  span.shape().ctm = Matrix{2, 0, 0, 2, 0, 0};
  for (std::size_t i = 0; i < names.size(); ++i) {
    CharValues ch;
    ch.subset_name = names[i];
    // One letter is read per name, so `letters` must be at least as long as `names`. The cast
    // keeps bytes above 0x7F from turning negative.
    ch.c = static_cast<unsigned char>(letters[i]);
    const double x = 10.0 * static_cast<double>(i);
    // Neighbouring boxes share an edge, so the union over chars 1 and 2 is exactly x 10 to 30.
    ch.bbox = Rect{x, 0, x + 10, 12};
    ch.quad = Quad{{x, 0}, {x + 10, 0}, {x, 12}, {x + 10, 12}};
    ch.origin = {x, 10};
    ch.matrix = Matrix{12, 0, 0, 12, x, 10};
    ch.rendered_size = 12 + static_cast<double>(i);
    ch.seq = 100 - i;
    push_char(span, ch);
  }
  return span;
}

// Gives char i of the span another quad.
void set_quad(TextSpan& span, std::size_t i, const Quad& q) {
  // A char is not edited in place here: its values are read out, the quad is replaced, and a new
  // char is made against the same span. The other values carry over unchanged.
  CharValues v = char_values(span.chars[i]);
  v.quad = q;
  span.chars[i] = make_char(span, v);
}

// The runs point back into `spans` through their span and chars members. A caller that passes a
// temporary may afterwards read only what a run holds itself, such as the owned text, box or quad
// of a split run.
std::vector<FontRun> collect(const std::vector<TextSpan>& spans, bool split) {
  std::vector<FontRun> out;
  for (const FontRun& r : font_runs(spans, split)) out.push_back(r);
  return out;
}

// What a run should look like. `whole` says that it stands for the entire span, so its text ends
// in the span's extra "!" and it owns no text of its own.
struct RunShape {
  std::string font;
  std::string text;
  std::size_t first;  // index of the run's first char in its span
  std::size_t count;
  bool whole;
};

// Runs follow char order and are cut at each change of name; equal names further along are not
// merged. A A B A therefore gives three runs, "ab", "c" and "d", the first and last under the same
// font.
TEST(FontRuns, SplittingByDisplayedName) {
  const SharedName a = name("AAAAAA+Sans"), b = name("BBBBBB+Sans");
  struct Case {
    const char* label;
    std::vector<SharedName> names;
    bool split;
    std::vector<RunShape> want;
  };
  const std::vector<Case> cases = {
      {"off: one run per span", {a, a, b, a}, false, {{"Base", "abcd!", 0, 4, true}}},
      {"on: A A B A", {a, a, b, a}, true, {{"AAAAAA+Sans", "ab", 0, 2, false},
                                          {"BBBBBB+Sans", "c", 2, 1, false},
                                          {"AAAAAA+Sans", "d", 3, 1, false}}},
      {"on: no subset names", {nullptr, nullptr, nullptr, nullptr}, true, {{"Base", "abcd!", 0, 4, true}}},
      {"on: one shared subset", {b, b, b, b}, true, {{"BBBBBB+Sans", "abcd!", 0, 4, true}}},
      // An untagged char is keyed by the span font, which differs from a tag.
      {"on: tagged then untagged", {a, nullptr, nullptr, a}, true, {{"AAAAAA+Sans", "a", 0, 1, false},
                                                                  {"Base", "bc", 1, 2, false},
                                                                  {"AAAAAA+Sans", "d", 3, 1, false}}},
      {"off: empty span", {}, false, {{"Base", "!", 0, 0, true}}},
      {"on: empty span", {}, true, {{"Base", "!", 0, 0, true}}},
  };
  for (const Case& c : cases) {
    // The letters are cut to the number of names. The empty span thus has no chars and only "!" as
    // text, and it must still produce one run.
    const std::vector<TextSpan> spans = {make_span(c.names, std::string("abcd").substr(0, c.names.size()))};
    const auto runs = collect(spans, c.split);
    // Fatal on purpose: the loop indexes `runs` and `c.want` with the same i, so unequal lengths
    // would read past the end of one of them.
    ASSERT_EQ(runs.size(), c.want.size()) << c.label;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const FontRun& r = runs[i];
      const RunShape& w = c.want[i];
      SCOPED_TRACE(std::string(c.label) + " run " + std::to_string(i));
      EXPECT_EQ(r.font, w.font);
      EXPECT_EQ(r.text(), w.text);
      EXPECT_EQ(r.span, &spans[0]);
      EXPECT_EQ(r.chars.size(), w.count);
      // Compares addresses, not contents: a run views the span's own chars from its first index
      // on. A span without chars has no such address to check.
      if (w.count > 0) {
        EXPECT_EQ(r.chars.data(), spans[0].chars.data() + w.first);
      }
      EXPECT_EQ(r.owned_text.has_value(), !w.whole);
      // Only the run starting at the span's first char carries its matrices.
      EXPECT_EQ(r.text_matrix.has_value(), w.first == 0);
      EXPECT_EQ(r.ctm.has_value(), w.first == 0);
      if (w.first == 0) {
        EXPECT_EQ(*r.text_matrix, spans[0].text_matrix());
        EXPECT_EQ(*r.ctm, spans[0].ctm());
      }
      if (w.whole) {
        EXPECT_EQ(r.bbox, spans[0].bbox);
        EXPECT_EQ(r.quad, spans[0].quad());
        EXPECT_EQ(r.origin, spans[0].origin);
        EXPECT_EQ(r.matrix, spans[0].matrix());
        EXPECT_EQ(r.rendered_size, spans[0].rendered_size);
        EXPECT_EQ(r.seq, spans[0].seq);
      } else {
        // For the run "c" at index 2 with one char this gives x 20 to 30.
        const double x0 = 10.0 * static_cast<double>(w.first), x1 = x0 + 10.0 * static_cast<double>(w.count);
        EXPECT_EQ(r.bbox, (Rect{x0, 0, x1, 12}));
        EXPECT_EQ(r.quad, (Quad{{x0, 0}, {x1, 0}, {x0, 12}, {x1, 12}}));
        // Origin, matrix and size come from the run's first char. The run "d" at index 3 therefore
        // has rendered size 15, not the span's 99.
        EXPECT_EQ(r.origin, spans[0].chars[w.first].origin);
        EXPECT_EQ(r.matrix, spans[0].chars[w.first].matrix());
        EXPECT_EQ(r.rendered_size, spans[0].chars[w.first].rendered_size());
        // For "ab" the chars have seq 100 and 99, so the run gets 99.
        EXPECT_EQ(r.seq, spans[0].chars[w.first + w.count - 1].seq);  // smallest of the run
      }
    }
  }
}

TEST(FontRuns, SpansFollowInOrderAndCursorStaysExhausted) {
  const SharedName a = name("AAAAAA+Sans"), b = name("BBBBBB+Sans");
  // The spans give two, one and one runs. The middle one has no chars but is not skipped, and the
  // last has a single name throughout, so it comes out whole as "z!".
  const std::vector<TextSpan> spans = {make_span({a, b}, "xy"), make_span({}, ""), make_span({b}, "z")};
  const auto runs = collect(spans, true);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].text(), "x");
  EXPECT_EQ(runs[1].text(), "y");
  EXPECT_EQ(runs[2].span, &spans[1]);
  EXPECT_EQ(runs[3].text(), "z!");
  EXPECT_EQ(runs[3].span, &spans[2]);
  EXPECT_TRUE(collect({}, true).empty());

  // Two names make two runs; the calls after them must go on returning false instead of starting
  // again.
  FontRunIter it(spans[0], true);
  EXPECT_TRUE(it.next());
  EXPECT_TRUE(it.next());
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next());
}

TEST(FontRuns, SplitRunTextKeepsSyntheticSpacesAndEncodesUtf8) {
  const SharedName a = name("AAAAAA+Sans"), b = name("BBBBBB+Sans");
  TextSpan span = make_span({a, a, a, b}, "a b!");
  // The space is marked synthetic and the third char becomes a code point of three UTF-8 bytes.
  // The first run must keep both, while the "!" under the other name falls into the second run.
  span.chars[1].synthetic = true;
  span.chars[2].c = 0x20AC;  // euro sign
  const auto runs = collect({span}, true);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text(), "a \xe2\x82\xac");
  std::string out = "x";
  // Appends to what `out` already holds, so the "x" stays in front, and covers all four chars
  // whatever their subset name.
  push_chars_utf8(span.chars, out);
  EXPECT_EQ(out, "xa \xe2\x82\xac!");
}

TEST(FontRuns, SplitRunBoxSkipsEmptyCharBoxes) {
  const SharedName a = name("AAAAAA+Sans"), b = name("BBBBBB+Sans");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    std::vector<Rect> boxes;  // of the first three chars; the fourth starts another run
    Rect want;
  };
  // In the first case the middle box has no width; counting it would stretch the result to x 50.
  // In the NaN case comparisons with NaN are false, so the box is not taken as empty: its 30
  // widens the right edge, while its NaN members leave the running 0 and 12 alone.
  const std::vector<Case> cases = {
      {"empty middle box ignored", {{0, 0, 10, 12}, {50, 50, 50, 60}, {20, 0, 30, 12}}, {0, 0, 30, 12}},
      {"all empty: first box normalised", {{10, 12, 0, 0}, {5, 5, 5, 5}, {7, 7, 7, 7}}, {0, 0, 10, 12}},
      {"empty first box replaced", {{3, 3, 3, 3}, {20, 0, 30, 12}, {40, 0, 50, 12}}, {20, 0, 50, 12}},
      {"swapped corners count as empty", {{0, 0, 10, 12}, {30, 12, 20, -4}, {0, 0, 1, 1}}, {0, 0, 10, 12}},
      {"NaN keeps the running value", {{0, 0, 10, 12}, {nan, 0, 30, nan}, {0, 0, 1, 1}}, {0, 0, 30, 12}},
  };
  for (const Case& c : cases) {
    TextSpan span = make_span({a, a, a, b}, "abcd");
    for (std::size_t i = 0; i < c.boxes.size(); ++i) span.chars[i].bbox = c.boxes[i];
    const auto runs = collect({span}, true);
    ASSERT_EQ(runs.size(), 2u) << c.label;
    EXPECT_EQ(runs[0].bbox, c.want) << c.label;
  }
  // A one-char run takes its box as stored.
  TextSpan single = make_span({a, b}, "ab");
  // The same box with swapped corners is normalised in the three-char case above; here there is
  // nothing to unite, so the corners stay swapped.
  single.chars[0].bbox = Rect{10, 12, 0, 0};
  EXPECT_EQ(collect({single}, true)[0].bbox, (Rect{10, 12, 0, 0}));
}

TEST(FontRuns, SplitRunQuadFollowsDirection) {
  const SharedName a = name("AAAAAA+Sans"), b = name("BBBBBB+Sans");
  TextSpan span = make_span({a, a, b}, "abc");
  // Vertical text direction (0, 1): u runs along y, v along -x.
  span.dir = {0, 1};
  // Corners are listed upper left, upper right, lower left, lower right as seen along the text.
  // The two quads cover y 0 to 10 and 10 to 20, so the merged one runs from 0 to 20 with its lower
  // side at x -12.
  set_quad(span, 0, Quad{{0, 0}, {0, 10}, {-12, 0}, {-12, 10}});
  set_quad(span, 1, Quad{{0, 10}, {0, 20}, {-12, 10}, {-12, 20}});
  auto runs = collect({span}, true);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].quad, (Quad{{0, 0}, {0, 20}, {-12, 0}, {-12, 20}}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  span.dir = {1, 0};
  // With no finite corner in the run there is nothing to span, and the result is a default quad
  // instead of one holding NaN.
  for (int i = 0; i < 2; ++i) set_quad(span, i, Quad{{nan, nan}, {nan, nan}, {nan, nan}, {nan, nan}});
  EXPECT_EQ(collect({span}, true)[0].quad, Quad{});
  Quad q = span.chars[0].quad();
  // Only this corner changes; the others are still NaN. An infinite extent must also end in the
  // default quad.
  q.ul = {std::numeric_limits<double>::infinity(), 0};
  set_quad(span, 0, q);
  EXPECT_EQ(collect({span}, true)[0].quad, Quad{});
}

}  // namespace
}  // namespace pagewren::text::font_display
