// Page layout: spacing, page breaks, code chunks, list markers, quote bars,
// table columns, image sizes and link areas.
#include "markdown/layout.h"

#include <gtest/gtest.h>

#include "markdown_test_support.h"

namespace pagewren::markdown::layout {
namespace {

using testing::plain;
using testing::style;

template <class T>
std::vector<T> items_of(const LaidOutPage& page) {
  std::vector<T> out;
  for (const PageItem& item : page.items) {
    if (const auto* t = std::get_if<T>(&item)) out.push_back(*t);
  }
  return out;
}

Block paragraph(std::string text) { return Block{ParagraphBlock{{plain(std::move(text))}}}; }
Block heading(std::string text, std::uint8_t level = 1) { return Block{HeadingBlock{{plain(std::move(text))}, {}, level}}; }

// 10-point body text on a page whose text area is `width` x `height` with
// 72-point margins.
Options page(double width = 400, double height = 600) {
  Options o;
  o.body_font_size = 10;
  o.page_width = width + 144;
  o.page_height = height + 144;
  return o;
}

LaidOutDocument lay(const std::vector<Block>& blocks, const Options& o = page(),
                    const std::vector<images::PreparedImage>& images = {}) {
  static const FontSet fonts = testing::font_set();
  return layout_document(blocks, fonts, o, images);
}

TEST(MarkdownLayout, EmptyDocumentIsOneEmptyPage) {
  const auto doc = lay({});
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(doc.pages[0].items.empty());
  EXPECT_TRUE(doc.headings.empty());
}

TEST(MarkdownLayout, SpaceBetweenBlocks) {
  // No space above the first block; 0.7 x B between paragraphs; a level-1
  // heading of 2 x B gets 1.4 x B.
  const auto doc = lay({paragraph("a"), paragraph("b"), heading("H"), paragraph("c")});
  const auto texts = items_of<PlacedText>(doc.pages[0]);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_DOUBLE_EQ(texts[0].y, 72 + 8);
  EXPECT_DOUBLE_EQ(texts[1].y, 72 + 14 + 7 + 8);
  const double heading_top = 72 + 14 + 7 + 14 + 14;
  ASSERT_EQ(doc.headings.size(), 1u);
  EXPECT_DOUBLE_EQ(doc.headings[0].y, heading_top);
  EXPECT_DOUBLE_EQ(texts[2].y, heading_top + 16);
  EXPECT_EQ(texts[2].role, FontRole::HelveticaBold);
  EXPECT_EQ(texts[2].size, 20);
  EXPECT_DOUBLE_EQ(texts[3].y, heading_top + 25 + 7 + 8);
}

TEST(MarkdownLayout, HeadingThatDoesNotFitStartsAPage) {
  std::vector<Block> blocks;
  for (int i = 0; i < 29; ++i) blocks.push_back(paragraph("p"));  // 29 x 14 + 28 x 7 = 602 > 600 - 25
  blocks.push_back(heading("H"));
  blocks.push_back(heading("empty heading keeps its mark", 7));
  const auto doc = lay(blocks, page(400, 610));
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.headings[0].page, 1u);
  EXPECT_DOUBLE_EQ(doc.headings[0].y, 72);
  EXPECT_EQ(items_of<PlacedText>(doc.pages[1])[0].size, 20);
  EXPECT_EQ(items_of<PlacedText>(doc.pages[1])[1].size, 9);  // level 7 counts as 6
}

TEST(MarkdownLayout, CodeBlocksSplitIntoChunksPerPage) {
  std::string code;
  for (int i = 0; i < 100; ++i) code += "line\n";
  code += "a\tb";
  // Code at 9 points, 11.7 per line: room for 10 lines and the 12-point
  // padding on a 130-point text area.
  const auto doc = lay({Block{CodeBlock{code}}}, page(400, 130));
  ASSERT_EQ(doc.pages.size(), 11u);
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    SCOPED_TRACE(p);
    const auto fills = items_of<FillRect>(doc.pages[p]);
    const auto texts = items_of<PlacedText>(doc.pages[p]);
    ASSERT_EQ(fills.size(), 1u);
    const std::size_t lines = p < 10 ? 10 : 1;
    EXPECT_EQ(texts.size(), lines);
    EXPECT_DOUBLE_EQ(fills[0].h, static_cast<double>(lines) * 11.7 + 12);
    EXPECT_EQ(fills[0].color, (Rgb{0.95, 0.95, 0.95}));
    EXPECT_DOUBLE_EQ(texts[0].x, 78);
    EXPECT_DOUBLE_EQ(texts[0].y, 72 + 6 + 7.2);
    EXPECT_EQ(texts[0].role, FontRole::Courier);
  }
  EXPECT_EQ(items_of<PlacedText>(doc.pages[10])[0].text, "a    b");  // a tab is four spaces
}

TEST(MarkdownLayout, CodeLinesWrapByCharacter) {
  // Courier at 9 points is 5.4 per character; 100 - 12 leaves room for 16.
  const auto doc = lay({Block{CodeBlock{std::string(40, 'x') + "\r\n" + "y"}}}, page(100, 600));
  const auto texts = items_of<PlacedText>(doc.pages[0]);
  std::vector<std::string> lines;
  for (const auto& t : texts) lines.push_back(t.text);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(16, 'x'), std::string(16, 'x'), std::string(8, 'x'), "y"}));
}

TEST(MarkdownLayout, ListMarkers) {
  ListBlock ordered{{}, 7, true};
  for (int i = 0; i < 2; ++i) ordered.items.push_back(ListItem{{paragraph("x")}, TaskState::NotTask});
  ordered.items.push_back(ListItem{{paragraph("done")}, TaskState::Checked});
  ListBlock bullets{{ListItem{{paragraph("y")}, TaskState::NotTask}, ListItem{{}, TaskState::Unchecked}}, 1, false};
  const auto doc = lay({Block{ordered}, Block{bullets}});
  const auto texts = items_of<PlacedText>(doc.pages[0]);
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0].text, "7.");
  EXPECT_DOUBLE_EQ(texts[0].x + 5.56 + 2.78, 72 + 15);  // right-aligned at left + 15
  EXPECT_DOUBLE_EQ(texts[1].x, 72 + 22);                // the item's text
  EXPECT_DOUBLE_EQ(texts[1].y, texts[0].y);             // on the marker's baseline
  EXPECT_EQ(texts[2].text, "8.");
  EXPECT_EQ(texts[4].text, "done");                      // a task shows no number
  const auto boxes = items_of<StrokeRect>(doc.pages[0]);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_DOUBLE_EQ(boxes[0].w, 7.5);
  EXPECT_DOUBLE_EQ(boxes[0].x, 72 + 15 - 7.5);
  EXPECT_DOUBLE_EQ(boxes[0].y, texts[4].y - 7.5);
  EXPECT_EQ(items_of<Segment>(doc.pages[0]).size(), 2u);  // the tick of the checked one only
  const auto discs = items_of<Disc>(doc.pages[0]);
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_DOUBLE_EQ(discs[0].radius, 1.1);
  EXPECT_DOUBLE_EQ(discs[0].cx, 72 + 15 - 1.1 - 1.5);
}

TEST(MarkdownLayout, QuoteBarsOnEveryPageItSpans) {
  QuoteBlock quote;
  for (int i = 0; i < 45; ++i) quote.blocks.push_back(paragraph("q"));
  const auto doc = lay({paragraph("before"), Block{quote}}, page(400, 400));
  ASSERT_EQ(doc.pages.size(), 3u);
  const double top = 72, bottom = 472;
  const auto bar = [&](std::size_t p) {
    const auto fills = items_of<FillRect>(doc.pages[p]);
    EXPECT_EQ(fills.size(), 1u);
    return fills.empty() ? FillRect{} : fills[0];
  };
  EXPECT_DOUBLE_EQ(bar(0).y, top + 14 + 7);
  EXPECT_DOUBLE_EQ(bar(0).y + bar(0).h, bottom);
  EXPECT_DOUBLE_EQ(bar(1).y, top);
  EXPECT_DOUBLE_EQ(bar(1).h, bottom - top);
  EXPECT_DOUBLE_EQ(bar(2).y, top);
  EXPECT_LT(bar(2).y + bar(2).h, bottom);
  EXPECT_EQ(bar(2).w, 3);
  EXPECT_DOUBLE_EQ(items_of<PlacedText>(doc.pages[1])[0].x, 72 + 14);
}

TEST(MarkdownLayout, PagesLeftWhileBlocksRun) {
  // A code block that fills its last page exactly ends there.
  std::string code = "line";
  for (int i = 1; i < 20; ++i) code += "\nline";
  const auto chunks = lay({Block{CodeBlock{code}}}, page(400, 130));
  ASSERT_EQ(chunks.pages.size(), 2u);
  EXPECT_EQ(items_of<PlacedText>(chunks.pages[1]).size(), 10u);

  // Nested quotes: a page left inside both gets the inner bar, then the
  // outer; the outer goes on past the inner's end.
  QuoteBlock inner;
  for (int i = 0; i < 45; ++i) inner.blocks.push_back(paragraph("q"));
  const QuoteBlock outer{{Block{inner}, paragraph("after")}};
  const auto doc = lay({Block{outer}}, page(400, 400));
  ASSERT_EQ(doc.pages.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const auto bars = items_of<FillRect>(doc.pages[p]);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_DOUBLE_EQ(bars[0].x, 72 + 14);
    EXPECT_DOUBLE_EQ(bars[1].x, 72);
    if (p < 2) {
      EXPECT_DOUBLE_EQ(bars[1].y + bars[1].h, 472);
    }
  }
  const auto last = items_of<FillRect>(doc.pages[2]);
  EXPECT_GT(last[1].h, last[0].h);  // past the inner quote's end
}

TEST(MarkdownLayout, TableColumns) {
  const auto cell = [](std::string t) { return Cell{plain(std::move(t))}; };
  TableBlock table;
  table.alignments = {Alignment::Left, Alignment::Center, Alignment::Right};
  table.header = {cell("a"), cell(std::string(200, 'm')), cell("b")};
  table.rows = {{cell("x")}};  // short row: empty bordered cells
  const auto doc = lay({Block{table}}, page(300, 600));
  const auto rects = items_of<StrokeRect>(doc.pages[0]);
  ASSERT_EQ(rects.size(), 6u);
  EXPECT_DOUBLE_EQ(rects[0].w, 24);             // narrow columns keep their width
  EXPECT_DOUBLE_EQ(rects[2].w, 24);
  EXPECT_DOUBLE_EQ(rects[1].w, 300 - 48);       // the wide one gets what is left
  EXPECT_DOUBLE_EQ(rects[3].y, rects[0].y + rects[0].h);
  const auto fills = items_of<FillRect>(doc.pages[0]);
  ASSERT_EQ(fills.size(), 1u);                  // the header's background
  EXPECT_DOUBLE_EQ(fills[0].w, 300);

  TableBlock no_head;
  no_head.alignments = {Alignment::Right};
  no_head.rows = {{cell("ab")}};
  const auto plain_doc = lay({Block{no_head}});
  EXPECT_TRUE(items_of<FillRect>(plain_doc.pages[0]).empty());
  const auto text = items_of<PlacedText>(plain_doc.pages[0]);
  ASSERT_EQ(text.size(), 1u);
  // Right-aligned in a column of 24 + ... at least its natural width.
  const auto rect = items_of<StrokeRect>(plain_doc.pages[0])[0];
  EXPECT_DOUBLE_EQ(text[0].x + 2 * 5.56, rect.x + rect.w - 4);
  EXPECT_TRUE(lay({Block{TableBlock{}}}).pages[0].items.empty());
}

TEST(MarkdownLayout, ImagesShrinkToTheTextArea) {
  const auto prepared = [](std::uint32_t w, std::uint32_t h) {
    images::PreparedImage p;
    p.raw = true;
    p.width = w;
    p.height = h;
    return p;
  };
  const std::vector<images::PreparedImage> imgs = {prepared(2000, 1000), prepared(100, 50), prepared(500, 3000)};
  const struct {
    std::uint64_t index;
    double w, h;
  } cases[] = {{0, 400, 200}, {1, 100, 50}, {2, 100, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const auto doc = lay({Block{ImageBlock{"x", c.index}}}, page(), imgs);
    const auto placed = items_of<PlacedImage>(doc.pages[0]);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed[0].w, c.w);
    EXPECT_DOUBLE_EQ(placed[0].h, c.h);
    EXPECT_DOUBLE_EQ(placed[0].x, 72);
  }
  EXPECT_TRUE(lay({Block{ImageBlock{"x", kNoImage}}}, page(), imgs).pages[0].items.empty());
}

TEST(MarkdownLayout, LinkAreasAndStrikethrough) {
  const SpanStyle link = style("l", 0);
  SpanStyle italic_link = link;
  italic_link.italic = true;
  SpanStyle struck;
  struck.strikethrough = true;
  // Two runs of one link make one area; a link broken over two lines one
  // area per line.
  const auto doc = lay({Block{ParagraphBlock{{plain("ab", link), plain("cd", italic_link), plain(" x "), plain("gone", struck)}}},
                        Block{ParagraphBlock{{plain("aaaa aaaa", link)}}}},
                       page(30, 600));
  const auto& areas = doc.pages[0].links;
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_DOUBLE_EQ(areas[0].x, 72);
  EXPECT_DOUBLE_EQ(areas[0].w, 5.56 + 5.56 + 5.0 + 5.56);  // a, b, italic c and d
  EXPECT_DOUBLE_EQ(areas[0].h, 10.5);
  EXPECT_DOUBLE_EQ(areas[0].y, 72);
  EXPECT_EQ(areas[1].link, 0u);
  EXPECT_DOUBLE_EQ(areas[1].w, 4 * 5.56 + 2.78);  // the line's trailing space is in the same run
  EXPECT_DOUBLE_EQ(areas[2].y, areas[1].y + 14);
  const auto segments = items_of<Segment>(doc.pages[0]);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_DOUBLE_EQ(segments[0].line_width, 0.5);
  EXPECT_DOUBLE_EQ(segments[0].y1, items_of<PlacedText>(doc.pages[0])[3].y - 2.8);
}

}  // namespace
}  // namespace pagewren::markdown::layout
