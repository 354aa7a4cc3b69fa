// Header merges and figure captions: the two passes over a page's blocks
// after block formation.
#include <gtest/gtest.h>

#include "order_test_util.h"
#include "text/layout_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {
namespace {

using ordertest::line_text;
using ordertest::make_line;

TextBlock block_of(std::vector<TextLine> lines) {
  TextBlock b;
  b.seq = std::numeric_limits<std::uint64_t>::max();
  bool any = false;
  for (const TextLine& l : lines) {
    b.bbox = any ? rect_union(b.bbox, l.bbox) : l.bbox;
    any = true;
    b.seq = std::min(b.seq, l.seq);
  }
  b.lines = std::move(lines);
  return b;
}

// First line of each block, the blocks' names.
std::vector<std::string> names(const std::vector<TextBlock>& blocks) {
  std::vector<std::string> out;
  for (const TextBlock& b : blocks) out.push_back(b.lines.empty() ? "" : line_text(b.lines.front()));
  return out;
}

// ---- header merges ----

// "Head" "ing" "Row" drawn as pieces with seqs 0, 10, 20: each char gets
// its own seq.
TextLine piece(const std::string& text, double x, std::uint64_t seq) {
  TextLine l = make_line(text, x, 50, 10, 5, seq);
  for (std::size_t k = 0; k < l.spans[0].chars.size(); ++k) l.spans[0].chars[k].seq = seq + k;
  return l;
}

TextLine whole(const std::vector<TextLine>& pieces) {
  TextLine l = pieces.front();
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    TextChar space;
    space.c = ' ';
    space.synthetic = true;
    space.seq = 99;
    l.spans[0].chars.push_back(space);
    l.spans[0].text += " ";
    for (const TextChar& c : pieces[p].spans[0].chars) l.spans[0].chars.push_back(c);
    l.spans[0].text += pieces[p].spans[0].text;
    l.bbox = rect_union(l.bbox, pieces[p].bbox);
  }
  return l;
}

TEST(HeaderMerges, ReplacePiecesOnlyWhenTheyMatch) {
  const std::vector<TextLine> pieces{piece("Head", 100, 0), piece("ing", 200, 10), piece("Row", 300, 20)};
  const TextLine body = make_line("body text", 100, 100, 10, 5, 30);
  const HeaderMerge merge{{0, 10, 20}, {0, 10, 20}, whole(pieces)};

  struct Case {
    const char* name;
    std::vector<TextBlock> blocks;
    HeaderMerge merge;
    std::vector<std::string> expect;
  };
  HeaderMerge extra = merge;  // the whole line shows a char the pieces lack
  TextChar x;
  x.seq = 23;
  x.c = 'x';
  extra.line.spans[0].chars.push_back(x);
  HeaderMerge missing = merge;  // ... or lacks one of theirs
  missing.line.spans[0].chars.pop_back();
  HeaderMerge unknown = merge;  // names a line no block holds
  unknown.segment_seqs = {0, 10, 20, 25};
  const Case cases[] = {
      {"three one-line blocks",
       {block_of({body}), block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2]})},
       merge,
       {"body text", "Head ing Row"}},
      {"pieces in one block",
       {block_of({pieces[0], pieces[1], pieces[2]}), block_of({body})},
       merge,
       {"Head ing Row", "body text"}},
      {"a piece shares its block with a body line",
       {block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2], body})},
       merge,
       {"Head", "ing", "Row"}},
      {"extra char", {block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2]})}, extra, {"Head", "ing", "Row"}},
      {"missing char",
       {block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2]})},
       missing,
       {"Head", "ing", "Row"}},
      {"unknown piece",
       {block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2]})},
       unknown,
       {"Head", "ing", "Row"}},
  };
  for (const Case& c : cases) {
    std::vector<TextBlock> blocks = c.blocks;
    apply_header_merges(blocks, std::span(&c.merge, 1));
    EXPECT_EQ(names(blocks), c.expect) << c.name;
  }

  std::vector<TextBlock> blocks{block_of({pieces[0]}), block_of({pieces[1]}), block_of({pieces[2]})};
  apply_header_merges(blocks, std::span(&merge, 1));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].seq, 0u);
  EXPECT_EQ(blocks[0].bbox.x0, 100);
  EXPECT_EQ(blocks[0].bbox.x1, 315);

  // The pieces helpers.
  std::vector<TextLine> lines{pieces[0], body, pieces[1]};
  EXPECT_EQ(header_chars(lines, {10, 30}).size(), 12u);  // "body text" and "ing"
  remove_lines(lines, {0, 10});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(line_text(lines[0]), "body text");
  EXPECT_EQ(split_once_colon("Fig: 3.2: x"), (std::pair<std::string_view, std::string_view>{"Fig", " 3.2: x"}));
  EXPECT_FALSE(split_once_colon("Fig 3.2"));
}

// ---- figure captions ----

// Text space. An image from x 150 to 550, y 100 to 300, a body block of
// four lines to its left (the lines, 120 wide, set the page's line width),
// a caption block under the image whose bold label of size 8 starts the
// first line, and a wide body paragraph further down. Body text is size 10.
enum class Variant {
  kPlain,
  kOneLineCaption,
  kOneLineAlone,
  kWideContinuation,
  kNoTextBeside,
  kLabelAbove,
  kLevelWithSideLine,  // the one-line continuation is level with a one-line block right of the image
};

struct Figure {
  std::vector<TextBlock> blocks;
  std::vector<Rect> images{Rect{150, 100, 550, 300}};
};

TextLine styled(const std::string& text, double x, double y, double size, const std::string& font,
                std::uint32_t flags = 0) {
  TextLine l = make_line(text, x, y, size, 0.5 * size);
  l.spans[0].font = font;
  l.spans[0].flags = flags;
  return l;
}

Figure figure(const std::string& label, bool bold, Variant v) {
  Figure f;
  std::vector<TextLine> side;
  const double side_y = v == Variant::kNoTextBeside ? 600 : 110;
  for (int k = 0; k < 4; ++k) side.push_back(make_line("side text of the page " + std::to_string(k), 20, side_y + 12 * k, 10, 5));
  f.blocks.push_back(block_of(side));

  if (v == Variant::kLabelAbove) f.blocks.push_back(block_of({styled("Fig: 3.2", 150, 309, 7, "Helvetica")}));
  TextLine first = styled(label, 150, 318, 8, "Helvetica-Bold", bold ? FLAG_BOLD : 0);
  TextLine rest = styled(" A wide caption", 190, 318, 8, "Helvetica");
  first.spans.push_back(rest.spans[0]);
  first.bbox = rect_union(first.bbox, rest.bbox);
  if (v == Variant::kOneLineCaption || v == Variant::kOneLineAlone || v == Variant::kWideContinuation ||
      v == Variant::kLevelWithSideLine) {
    f.blocks.push_back(block_of({first}));
    if (v == Variant::kOneLineCaption || v == Variant::kLevelWithSideLine) {
      f.blocks.push_back(block_of({styled("caption goes on", 150, 330, 8, "Helvetica")}));
    }
    if (v == Variant::kLevelWithSideLine) f.blocks.push_back(block_of({styled("side", 555, 330, 8, "Helvetica")}));
    if (v == Variant::kWideContinuation) f.blocks.push_back(block_of({styled(std::string(110, 'w'), 150, 330, 8, "Helvetica")}));
  } else {
    f.blocks.push_back(block_of({first, styled("caption goes on", 150, 330, 8, "Helvetica")}));
  }
  std::vector<TextLine> para;
  for (int k = 0; k < 3; ++k) para.push_back(make_line("a paragraph running across the page " + std::to_string(k), 20, 400 + 12 * k, 10, 5));
  f.blocks.push_back(block_of(para));
  return f;
}

TEST(FigureCaptions, CaptionsMoveBehindTheText) {
  struct Case {
    const char* label;
    bool bold;
    Variant v;
    bool moved;
  };
  const Case cases[] = {
      {"Figure 1.", true, Variant::kPlain, true},
      {"Figure 12", true, Variant::kPlain, true},
      {"Figure 1:.", true, Variant::kPlain, true},
      {"Table 2:", true, Variant::kPlain, true},
      {"Figure 1.", false, Variant::kPlain, false},
      {"Fig. 1", true, Variant::kPlain, false},
      {"Table IV", true, Variant::kPlain, false},
      {"Figure .", true, Variant::kPlain, false},
      {"Figure 1 2", true, Variant::kPlain, false},
      {"Figure 1.", true, Variant::kNoTextBeside, false},
      {"Figure 1.", true, Variant::kOneLineCaption, true},
      {"Figure 1.", true, Variant::kOneLineAlone, false},
      {"Figure 1.", true, Variant::kWideContinuation, false},
      {"Figure 1.", true, Variant::kLabelAbove, true},
      {"Figure 1.", true, Variant::kLevelWithSideLine, false},
  };
  for (const Case& c : cases) {
    Figure f = figure(c.label, c.bold, c.v);
    std::vector<std::string> before = names(f.blocks);
    group_figure_captions(f.blocks, f.images);
    std::vector<std::string> expect = before;
    if (c.moved) {
      // The caption blocks (and the label above) go behind the paragraph.
      const std::size_t n = c.v == Variant::kOneLineCaption || c.v == Variant::kLabelAbove ? 2 : 1;
      std::rotate(expect.begin() + 1, expect.begin() + 1 + static_cast<std::ptrdiff_t>(n), expect.end());
    }
    EXPECT_EQ(names(f.blocks), expect) << c.label << " " << static_cast<int>(c.v);
  }
}

TEST(FigureCaptions, NothingWithoutLongLinesOrNarrowImages) {
  // No line of more than 19 chars: no line width to measure images by.
  Figure f = figure("Figure 1.", true, Variant::kPlain);
  for (TextBlock& b : f.blocks) {
    for (TextLine& l : b.lines) {
      for (TextSpan& s : l.spans) s.chars.resize(std::min<std::size_t>(s.chars.size(), 5));
    }
  }
  const std::vector<std::string> before = names(f.blocks);
  group_figure_captions(f.blocks, f.images);
  EXPECT_EQ(names(f.blocks), before);
  // An image narrower than 1.5 x the line width (120).
  Figure g = figure("Figure 1.", true, Variant::kPlain);
  g.images = {Rect{150, 100, 310, 300}};
  const std::vector<std::string> before_g = names(g.blocks);
  group_figure_captions(g.blocks, g.images);
  EXPECT_EQ(names(g.blocks), before_g);
}

}  // namespace
}  // namespace pagewren::text::layout
