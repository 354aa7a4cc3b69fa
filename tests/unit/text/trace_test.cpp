// Bounding-box log and text trace of hand-built text pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text/subset_names.h"
#include "text/trace.h"

namespace pagewren::text::trace {
namespace {

// Builds small text pages by hand and checks the bounding-box log and the text trace derived from
// them. Helpers assemble the page bottom up: names and characters into spans, spans into lines,
// lines into blocks, with simple coordinates so that expected boxes can be worked out by hand. The
// tests then compare order, geometry and style, with runs either split by subset name or left
// whole. One test changes a process-wide switch and has to put it back.
SharedName name(const char* s) { return std::make_shared<const std::string>(s); }

// Each byte becomes a character in a cell 10 wide and 12 high, so "ab c" at x = 0 covers 0 to 40.
// The names list must be empty, which gives null subset names, or hold at least one entry per
// byte, since it is indexed without a check.
TextSpan make_span(const std::string& text, const std::vector<SharedName>& names, double x) {
  TextSpan span;
  span.font = "Base";
  span.text = text;
  span.declared_size = 11;
  span.ascender = 0.9;
  span.descender = -0.25;
  span.flags = FLAG_BOLD | FLAG_SERIF;
  // Packed as red, green, blue from the high byte down; divided by 255 these give the 0.2, 0.4 and
  // 0.6 expected in the trace.
  span.color = (51u << 16) | (102u << 8) | 153u;
  span.bbox = Rect{x, 0, x + 10 * static_cast<double>(text.size()), 12};
  for (std::size_t i = 0; i < text.size(); ++i) {
    CharValues ch;
    ch.c = static_cast<unsigned char>(text[i]);
    ch.subset_name = names.empty() ? nullptr : names[i];
    ch.synthetic = text[i] == ' ';
    const double cx = x + 10 * static_cast<double>(i);
    ch.bbox = Rect{cx, 0, cx + 10, 12};
    ch.origin = {cx, 10};
    push_char(span, ch);
  }
  return span;
}

// The box depends only on y and is always 100 wide; the spans keep their own boxes at y 0 to 12.
TextLine make_line(std::vector<TextSpan> spans, double y) {
  TextLine line;
  line.spans = std::move(spans);
  line.bbox = Rect{0, y, 100, y + 12};
  return line;
}

TextBlock text_block(std::vector<TextLine> lines) {
  TextBlock b;
  b.lines = std::move(lines);
  return b;
}

TextBlock image_block(Rect r) {
  TextBlock b;
  b.type = 1;
  b.image = TextImageRef{};
  b.bbox = r;
  return b;
}

TEST(BboxLog, LinesAndImagesInPageOrder) {
  TextPage page;
  // The block without lines must add no log entry, so five lines and one image give six.
  page.blocks = {text_block({make_line({}, 0), make_line({}, 20), make_line({}, 40)}),
                 image_block({1, 2, 3, 4}), text_block({}), text_block({make_line({}, 60), make_line({}, 80)})};
  const auto log = bbox_log(page);
  // The number is the top of each box, which for the image is the 2 in {1, 2, 3, 4}.
  const std::vector<std::pair<std::string, double>> want = {
      {"fill-text", 0},  {"fill-text", 20}, {"fill-text", 40},
      {"fill-image", 2}, {"fill-text", 60}, {"fill-text", 80}};
  ASSERT_EQ(log.size(), want.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].op, want[i].first) << i;
    EXPECT_EQ(log[i].bbox.y0, want[i].second) << i;
  }
  EXPECT_EQ(log[3].bbox, (Rect{1, 2, 3, 4}));
  EXPECT_TRUE(bbox_log(TextPage{}).empty());
  EXPECT_TRUE(text_trace(TextPage{}, true).empty());
}

TEST(TextTrace, RecordsPerRunWithPageWideSeqno) {
  const SharedName a = name("AAAAAA+Serif"), b = name("BBBBBB+Serif");
  TextPage page;
  TextLine vertical = make_line({make_span("xy", {}, 0)}, 40);
  vertical.dir = {0, 1};
  vertical.wmode = 1;
  // Splitting cuts "ab c" where the name changes from a to b, giving "ab " and "c". The "d" also
  // carries b but stays a run of its own because it is a separate span. "xy" has no subset names,
  // so it reports "Base" in both modes.
  page.blocks = {text_block({make_line({make_span("ab c", {a, a, a, b}, 0), make_span("d", {b}, 50)}, 0)}),
                 image_block({0, 0, 5, 5}), text_block({vertical})};

  struct Case {
    bool split;
    std::vector<std::string> fonts;
    std::vector<std::string> glyphs;  // the run's ucs values as text
  };
  const std::vector<Case> cases = {
      {false, {"Base", "Base", "Base"}, {"ab c", "d", "xy"}},
      {true, {"AAAAAA+Serif", "BBBBBB+Serif", "BBBBBB+Serif", "Base"}, {"ab ", "c", "d", "xy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.split ? "split" : "whole");
    const auto trace = text_trace(page, c.split);
    ASSERT_EQ(trace.size(), c.fonts.size());
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const TraceSpan& t = trace[i];
      EXPECT_EQ(t.font, c.fonts[i]);
      // Numbering runs on across lines and blocks, and the image between them uses up no number.
      EXPECT_EQ(t.seqno, i);
      std::string glyphs;
      for (const TraceGlyph& g : t.chars) {
        EXPECT_EQ(g.gid, g.ucs);
        glyphs.push_back(static_cast<char>(g.ucs));
      }
      EXPECT_EQ(glyphs, c.glyphs[i]);
      EXPECT_DOUBLE_EQ(t.color[0], 0.2);
      EXPECT_DOUBLE_EQ(t.color[1], 0.4);
      EXPECT_DOUBLE_EQ(t.color[2], 0.6);
      EXPECT_EQ(t.size, 11);
      EXPECT_EQ(t.ascender, 0.9);
      EXPECT_EQ(t.descender, -0.25);
      EXPECT_EQ(t.flags, FLAG_BOLD | FLAG_SERIF);
      EXPECT_EQ(t.opacity, 1.0);
      EXPECT_EQ(t.colorspace, 3u);
      EXPECT_EQ(t.type, 0u);
    }
    const TraceSpan& last = trace.back();
    EXPECT_EQ(last.wmode, 1u);
    EXPECT_EQ(last.dir, (Point{0, 1}));
    EXPECT_EQ(trace.front().wmode, 0u);
  }

  // A split run's box covers only its chars; glyphs keep their own boxes.
  const auto split = text_trace(page, true);
  // Three characters of width 10 end at 30, while the whole span reaches 40.
  EXPECT_EQ(split[0].bbox, (Rect{0, 0, 30, 12}));
  EXPECT_EQ(split[0].chars[2].bbox, (Rect{20, 0, 30, 12}));
  EXPECT_EQ(split[0].chars[2].origin, (Point{20, 10}));
  EXPECT_EQ(text_trace(page, false)[0].bbox, (Rect{0, 0, 40, 12}));
}

TEST(TextTrace, FollowsTheProcessWideSwitch) {
  const SharedName a = name("AAAAAA+Serif"), b = name("BBBBBB+Serif");
  TextPage page;
  page.blocks = {text_block({make_line({make_span("ab", {a, b}, 0)}, 0)})};
  // The switch is shared by the whole process, so its value is restored at the end. The checks
  // between use EXPECT, which carries on after a failure and so still reaches the restore.
  const bool saved = subset_fontnames.load();
  subset_fontnames.store(true);
  EXPECT_EQ(text_trace(page).size(), 2u);
  subset_fontnames.store(false);
  EXPECT_EQ(text_trace(page).size(), 1u);
  subset_fontnames.store(saved);
}

}  // namespace
}  // namespace pagewren::text::trace
