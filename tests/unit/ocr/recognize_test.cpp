// Page recognition: the raster handed to the engine, the page's displayed
// size under /Rotate and /CropBox, and the words turned into a text page in
// points.
#include "ocr/recognize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "fake_engine.h"

namespace pagewren::ocr {
namespace {

using core::Matrix;
using core::Point;
using core::Quad;
using core::Rect;
using testing::FakeEngine;
using testing::word;

// A page of 200 x 100 points with the given page entries.
core::StoreHandle page_doc(const std::string& page_extra) {
  // Object 3 is the page that kPage names, so page_extra lands in that page's own dictionary. The
  // entries begin with a slash, which ends the array before them without a space.
  auto b = testpdf::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]" + page_extra + ">>");
  return b.open();
}

// Has to stay the number that page_doc and the render failure test give to add, or recognition
// would look at another object.
constexpr core::ObjectRef kPage{3, 0};

OcrPageOptions at_dpi(std::uint32_t dpi, std::string language = "eng") {
  OcrPageOptions o;
  o.dpi = dpi;
  o.language = std::move(language);
  return o;
}

// The engine has a word to return, so the failure can only come from the options. Empty widths
// show that it was not asked at all.
TEST(RecognizePage, DpiZeroFailsBeforeAnythingIsRendered) {
  FakeEngine engine({word("x", 0, 0, 1, 1)});
  auto page = recognize_page(page_doc(""), kPage, engine, at_dpi(0));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, OcrErrorKind::InvalidArgument);
  EXPECT_EQ(page.error().display(), "invalid argument: dpi must be positive");
  EXPECT_TRUE(engine.widths.empty());
}

TEST(RecognizePage, EngineReadsAnRgbRasterOfTheDisplayedPageInTheRequestedLanguage) {
  FakeEngine engine;
  auto page = recognize_page(page_doc("/Rotate 90"), kPage, engine, at_dpi(144, "deu"));
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(engine.widths.size(), 1u);
  // 144 dpi is 2 pixels per point. The 200 x 100 page turned by 90 is displayed as 100 x 200
  // points, which makes a raster of 200 x 400 pixels.
  EXPECT_EQ(engine.widths[0], 200u);
  EXPECT_EQ(engine.heights[0], 400u);
  EXPECT_EQ(engine.languages[0], "deu");
  EXPECT_EQ(engine.dpis[0], 144.0F);
  EXPECT_TRUE(engine.rgb);
}

TEST(RecognizePage, RotationAndCropBoxGiveThePageSize) {
  struct Case {
    std::string entries;
    double width, height;
  };
  // The crop box gives 110 - 10 = 100 by 60 - 10 = 50 points, and a turn by 270 swaps the two.
  // Rotations that are refused leave the page as if they were absent.
  const Case cases[] = {
      {"", 200, 100},
      {"/Rotate 90", 100, 200},
      {"/Rotate 45", 200, 100},    // not a multiple of 90
      {"/Rotate 90.0", 200, 100},  // a real is not a rotation
      {"/Rotate -90", 100, 200},   // 270
      {"/Rotate 450", 100, 200},   // 90
      {"/Rotate 180", 200, 100},
      {"/CropBox[10 10 110 60]", 100, 50},
      {"/CropBox[10 10 110 60]/Rotate 270", 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    FakeEngine engine;
    // At 72 dpi one pixel is one point, so the same two numbers check the page's size and the
    // raster's size.
    auto page = recognize_page(page_doc(c.entries), kPage, engine, at_dpi(72));
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->width, c.width);
    EXPECT_EQ(page->height, c.height);
    // A page on which the engine finds nothing still succeeds: it has its size and no block.
    EXPECT_TRUE(page->blocks.empty());
    ASSERT_EQ(engine.widths.size(), 1u);
    EXPECT_EQ(engine.widths[0], c.width);
    EXPECT_EQ(engine.heights[0], c.height);
  }
}

// At 144 dpi a pixel is 72 / 144 = 0.5 points, so x from 144 to 288 becomes 72 to 144 and y from
// 72 to 144 becomes 36 to 72. The box stays in the displayed, turned page and is not mapped back.
// Its right edge at 144 lies past the page's width of 100 and is not cut off.
TEST(RecognizePage, PixelBoxesBecomePointsOfTheRotatedPage) {
  FakeEngine engine({word("Hi", 144, 72, 288, 144)});
  auto page = recognize_page(page_doc("/Rotate 90"), kPage, engine, at_dpi(144));
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->blocks.size(), 1u);
  ASSERT_EQ(page->blocks[0].lines.size(), 1u);
  EXPECT_EQ(page->blocks[0].lines[0].bbox, (Rect{72, 36, 144, 72}));
  EXPECT_EQ(page->blocks[0].bbox, (Rect{72, 36, 144, 72}));
}

// Text pages are built at 72 dpi below, so pixels are points.
text::TextPage page_of(std::vector<OcrWord> words) { return words_to_text_page(words, 1.0, {612, 792}); }

TEST(WordsToTextPage, EachWordIsOneLineOfOneSpanWithEvenCharacters) {
  const text::TextPage page = page_of({word("x", 0, 0, 5, 5), word("abc", 10, 20, 40, 26)});
  ASSERT_EQ(page.blocks.size(), 1u);
  const text::TextBlock& block = page.blocks[0];
  EXPECT_EQ(block.number, 0u);
  EXPECT_EQ(block.type, text::kTextBlock);
  ASSERT_EQ(block.lines.size(), 2u);
  // The second word is the one looked at, so that a line number and seq of 1 cannot be mistaken
  // for values left at 0.
  const text::TextLine& line = block.lines[1];
  EXPECT_EQ(line.number, 1u);
  EXPECT_EQ(line.bbox, (Rect{10, 20, 40, 26}));
  EXPECT_EQ(line.dir, (Point{1, 0}));
  EXPECT_EQ(line.wmode, 0);
  ASSERT_EQ(line.spans.size(), 1u);
  const text::TextSpan& span = line.spans[0];
  EXPECT_EQ(span.text, "abc");
  EXPECT_EQ(span.font, "GlyphlessFont");
  // The size is the height of the box: 26 - 20 = 6.
  EXPECT_EQ(span.declared_size, 6);
  EXPECT_EQ(span.rendered_size, 6);
  EXPECT_EQ(span.ascender, 0.8);
  EXPECT_EQ(span.descender, -0.2);
  EXPECT_EQ(span.bbox, (Rect{10, 20, 40, 26}));
  // The origin is the lower left corner of the box. The baseline is put on the bottom edge, with
  // no room kept for the descender.
  EXPECT_EQ(span.origin, (Point{10, 26}));
  EXPECT_EQ(span.matrix(), (Matrix{6, 0, 0, 6, 10, 26}));
  EXPECT_EQ(span.text_matrix(), Matrix{});
  EXPECT_EQ(span.ctm(), Matrix{});
  // The corners come in the order upper left, upper right, lower left, lower right.
  EXPECT_EQ(span.quad(), (Quad{{10, 20}, {40, 20}, {10, 26}, {40, 26}}));
  EXPECT_EQ(span.seq, 1u);
  ASSERT_EQ(span.chars.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const text::TextChar& ch = span.chars[k];
    // The box is 30 wide and holds three characters, so each gets 10: they start at 10, 20 and 30.
    const double x = 10 + 10.0 * static_cast<double>(k);
    EXPECT_EQ(ch.c, static_cast<std::uint32_t>("abc"[k]));
    EXPECT_EQ(ch.bbox, (Rect{x, 20, x + 10, 26}));
    EXPECT_EQ(ch.origin, (Point{x, 26}));
    EXPECT_EQ(ch.matrix(), (Matrix{6, 0, 0, 6, x, 26}));
    EXPECT_EQ(ch.quad(), (Quad{{x, 20}, {x + 10, 20}, {x, 26}, {x + 10, 26}}));
    EXPECT_EQ(ch.rendered_size(), 6);
    EXPECT_EQ(ch.seq, 1u);
    EXPECT_FALSE(ch.synthetic);
  }
}

TEST(WordsToTextPage, OddWords) {
  // A reversed box is normalised; a box under one point high has size 1;
  // characters are Unicode scalars.
  const text::TextPage page = page_of({word("ab", 40, 26, 10, 20), word("lo", 0, 0, 4, 0.5), word("", 1, 1, 2, 2),
                                       word("\xC3\xA9t\xC3\xA9", 0, 0, 30, 10)});
  const auto& lines = page.blocks.at(0).lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].bbox, (Rect{10, 20, 40, 26}));
  // 30 points shared by two characters give 15 each, so the second runs from 25 to 40. It is
  // counted from the sorted box, not from the reversed one.
  EXPECT_EQ(lines[0].spans[0].chars[1].bbox, (Rect{25, 20, 40, 26}));
  // The box is 0.5 high, and the size is raised to 1 for the span and its characters alike.
  EXPECT_EQ(lines[1].spans[0].declared_size, 1.0);
  EXPECT_EQ(lines[1].spans[0].chars[0].rendered_size(), 1.0);
  // A word without text keeps its line and its span, so lines still match words one to one here.
  EXPECT_TRUE(lines[2].spans.at(0).chars.empty());
  EXPECT_EQ(lines[2].spans[0].text, "");
  // The text is five bytes but three characters, since the accented letter takes two bytes in
  // UTF-8. Dividing by bytes would give widths of 6 instead of 30 / 3 = 10.
  ASSERT_EQ(lines[3].spans[0].chars.size(), 3u);
  EXPECT_EQ(lines[3].spans[0].chars[0].c, 0xE9u);
  EXPECT_EQ(lines[3].spans[0].chars[2].bbox, (Rect{20, 0, 30, 10}));
}

// Block and line say which words belong together, and -1 stands for a word that names neither. The
// turn counts quarter turns clockwise: 0 is upright, 1 reads down, 2 is upside down and 3 reads
// up.
OcrWord in_line(std::string text, double x0, double y0, double x1, double y1, std::int32_t block, std::int32_t line,
                std::uint8_t turn = 0) {
  OcrWord w = word(std::move(text), x0, y0, x1, y1);
  w.block = block;
  w.line = line;
  w.turn = turn;
  return w;
}

// Words that name their lines and blocks (Tesseract's) become those lines
// and blocks: the words of a line one span on the line's top and bottom,
// a space spanning each gap.
TEST(WordsToTextPage, WordsOfLinesAndBlocks) {
  const text::TextPage page = page_of({in_line("Hello", 10, 20, 60, 30, 0, 0), in_line("world", 70, 22, 120, 34, 0, 0),
                                       in_line("again", 10, 40, 60, 50, 0, 1), in_line("Next", 10, 80, 50, 90, 1, 2)});
  ASSERT_EQ(page.blocks.size(), 2u);
  EXPECT_EQ(page.blocks[0].number, 0u);
  EXPECT_EQ(page.blocks[1].number, 1u);
  ASSERT_EQ(page.blocks[0].lines.size(), 2u);
  ASSERT_EQ(page.blocks[1].lines.size(), 1u);
  EXPECT_EQ(page.blocks[0].bbox, (Rect{10, 20, 120, 50}));
  const text::TextLine& first = page.blocks[0].lines[0];
  // The two words differ in height: the line takes the higher top, 20, and the lower bottom, 34.
  EXPECT_EQ(first.bbox, (Rect{10, 20, 120, 34}));
  ASSERT_EQ(first.spans.size(), 1u);
  const text::TextSpan& span = first.spans[0];
  EXPECT_EQ(span.text, "Hello world");
  // Five letters, one space put in for the gap, and five letters.
  ASSERT_EQ(span.chars.size(), 11u);
  EXPECT_EQ(span.chars[5].c, static_cast<std::uint32_t>(' '));
  // The space fills the gap exactly, from the right edge of the first word at 60 to the left edge
  // of the second at 70.
  EXPECT_EQ(span.chars[5].bbox, (Rect{60, 20, 70, 34}));
  EXPECT_EQ(span.chars[6].bbox, (Rect{70, 20, 80, 34}));  // the line's top and bottom
  EXPECT_EQ(span.chars[6].origin, (Point{70, 34}));
  EXPECT_EQ(page.blocks[0].lines[1].number, 1u);
  // Line numbers run on through the page and do not start again at 0 in the second block.
  EXPECT_EQ(page.blocks[1].lines[0].number, 2u);
  EXPECT_EQ(page.blocks[1].lines[0].spans[0].text, "Next");
}

// Text that reads down the page (a scan turned a quarter) or upside down:
// the line's direction, and its characters following each other that way.
TEST(WordsToTextPage, TurnedLines) {
  struct Case {
    const char* what;
    OcrWord word;
    Point dir;
    Rect first, last;  // the first and last character's boxes
    Point origin;      // the first character's origin
  };
  // The box is divided along the reading direction. Reading down, a height of 20 gives the first
  // character y from 20 to 30 and the second 30 to 40. The origin is the corner where the baseline
  // starts, and it moves clockwise with the turn: lower left, upper left, upper right, lower
  // right.
  const Case cases[] = {
      {"upright", in_line("ab", 10, 20, 30, 30, -1, -1, 0), {1, 0}, {10, 20, 20, 30}, {20, 20, 30, 30}, {10, 30}},
      {"reads down", in_line("ab", 10, 20, 20, 40, -1, -1, 1), {0, 1}, {10, 20, 20, 30}, {10, 30, 20, 40}, {10, 20}},
      {"upside down", in_line("ab", 10, 20, 30, 30, -1, -1, 2), {-1, 0}, {20, 20, 30, 30}, {10, 20, 20, 30}, {30, 20}},
      {"reads up", in_line("ab", 10, 20, 20, 40, -1, -1, 3), {0, -1}, {10, 30, 20, 40}, {10, 20, 20, 30}, {20, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const text::TextPage page = page_of({c.word});
    const text::TextLine& line = page.blocks.at(0).lines.at(0);
    EXPECT_EQ(line.dir, c.dir);
    // The line's box is the word's box whatever the turn; turning changes the direction and the
    // division, not the place.
    EXPECT_EQ(line.bbox, (Rect{c.word.x0, c.word.y0, c.word.x1, c.word.y1}));
    const auto& chars = line.spans.at(0).chars;
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].bbox, c.first);
    EXPECT_EQ(chars[1].bbox, c.last);
    EXPECT_EQ(chars[0].origin, c.origin);
  }
}

TEST(WordsToTextPage, NoWordsNoBlock) {
  const text::TextPage page = page_of({});
  EXPECT_TRUE(page.blocks.empty());
  EXPECT_EQ(page.width, 612);
  EXPECT_EQ(page.height, 792);
}

// The union depends on the order of the words, because the first box starts it. In the NaN case
// the x edges stay 0 and 10, while the second word's bottom still moves y1 from 10 to 20.
TEST(WordsToTextPage, BlockBoxIsTheUnionOfTheWordBoxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<OcrWord> words;
    Rect box;
  };
  const Case cases[] = {
      {"hull", {word("a", 0, 0, 10, 10), word("b", 20, 5, 30, 30)}, {0, 0, 30, 30}},
      {"a later box without width is left out", {word("a", 0, 0, 10, 10), word("b", 50, 50, 50, 60)}, {0, 0, 10, 10}},
      {"an empty first box is replaced", {word("a", 0, 0, 0, 10), word("b", 5, 5, 6, 6)}, {5, 5, 6, 6}},
      {"the first box starts the union even when empty", {word("a", 3, 3, 3, 9)}, {3, 3, 3, 9}},
      {"a NaN never replaces a number", {word("a", 0, 0, 10, 10), word("b", nan, 0, nan, 20)}, {0, 0, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const text::TextPage page = page_of(c.words);
    // Words always give a block in these cases, even when its box has no width.
    ASSERT_EQ(page.blocks.size(), 1u);
    EXPECT_EQ(page.blocks[0].bbox, c.box);
  }
}

TEST(RecognizePage, ARenderFailureIsTheRenderError) {
  // 20000 x 20000 points at 300 dpi is far past the render target limit.
  auto b = testpdf::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 20000 20000]>>");
  FakeEngine engine;
  // 20000 points at 300 / 72 pixels per point are about 83,333 pixels a side, nearly 7 billion in
  // total. The renderer's message is passed on unchanged under the kind Render.
  auto page = recognize_page(b.open(), kPage, engine, at_dpi(300));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, OcrErrorKind::Render);
  EXPECT_EQ(page.error().display(), "limit exceeded: render target too large");
  EXPECT_TRUE(engine.widths.empty());
}

}  // namespace
}  // namespace pagewren::ocr
