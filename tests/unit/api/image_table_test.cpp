// Tables inside page images: clustering, grid, spans, text, confidence and
// colours from words given directly, and the request's errors.
#include "api/image_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"
#include "core/utf8.h"

namespace pagewren::api::image_table {
namespace {

using ocr::OcrWord;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

OcrWord word(std::string text, double x0, double y0, double x1, double y1, float confidence = 90.0f) {
  return OcrWord{std::move(text), x0, y0, x1, y1, confidence, {}};
}

// A white RGB raster with rectangles (x0, y0, x1, y1) painted `ink`.
struct Paint {
  std::uint32_t x0, y0, x1, y1;
  Rgb ink;
};
image::Pixmap raster(std::uint32_t w, std::uint32_t h, const std::vector<Paint>& paints = {}, std::uint8_t fill = 255) {
  auto pix = image::pixmap::new_blank(w, h, image::PixmapColorspace::RGB, false, fill);
  EXPECT_TRUE(pix);
  auto bytes = image::pixmap::samples_mut(*pix);
  EXPECT_TRUE(bytes);
  for (const Paint& p : paints)
    for (std::uint32_t y = p.y0; y < p.y1; ++y)
      for (std::uint32_t x = p.x0; x < p.x1; ++x)
        for (int k = 0; k < 3; ++k) (*bytes)[std::size_t{y} * pix->stride + std::size_t{x} * 3 + k] = p.ink[k];
  return std::move(*pix);
}

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{200, 0, 0};

TEST(ImageTableCore, RowsFollowTheRunningMeanColumnsThePreviousCentre) {
  // Centres 10, 14, 18 with a threshold of 5: 14 - 10 stays, then 18 - 12
  // (the row's mean, not the previous centre 14) opens a new row.
  const std::vector<OcrWord> words = {word("a", 0, 8, 4, 12), word("b", 0, 12, 4, 16), word("c", 0, 16, 4, 20)};
  const auto rows = row_bands(words, 5.0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].low, 8.0);
  EXPECT_EQ(rows[0].high, 16.0);
  EXPECT_EQ(rows[1].low, 16.0);
  EXPECT_EQ(rows[1].high, 20.0);
  // The same centres as x stay in one column: every gap is 4.
  const std::vector<OcrWord> across = {word("a", 8, 0, 12, 4), word("b", 16, 0, 20, 4), word("c", 12, 0, 16, 4)};
  const auto cols = col_bands(across, 5.0);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].low, 8.0);
  EXPECT_EQ(cols[0].high, 20.0);
  // A NaN centre never splits; its NaN box never widens the band.
  const std::vector<OcrWord> with_nan = {word("a", 0, 0, 4, 4), word("b", 0, kNaN, 4, kNaN)};
  const auto one = row_bands(with_nan, 1.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].low, 0.0);
  EXPECT_EQ(one[0].high, 4.0);
}

TEST(ImageTableCore, GapThresholds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> sizes;
    double ratio, want;
  } cases[] = {
      {{0, 0, 0}, 50.0, 1.0},          // zero heights: 1 pixel whatever the ratio
      {{10, 30, 20}, 0.5, 10.0},       // odd count: the middle value
      {{10, 40, 20, 30}, 0.5, 12.5},   // even count: the mean of the middle two
      {{inf, kNaN, 20}, 0.5, 10.0},    // non-finite sizes are left out
      {{}, 0.5, 1.0},                  // no size: median 0
      {{20}, kNaN, 1.0},               // a NaN product
      {{20}, inf, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(gap_threshold(c.sizes, c.ratio), c.want);
  }
}

TEST(ImageTableCore, EdgesAndTheBandOfACentre) {
  const std::vector<Band> bands = {{10, 30}, {40, 60}};
  const auto edges = band_edges(bands);
  EXPECT_EQ(edges, (std::vector<double>{10, 35, 60}));
  EXPECT_EQ(band_edges(std::vector<Band>{{5, 9}}), (std::vector<double>{5, 9}));
  struct Case {
    double centre;
    std::size_t band;
  } cases[] = {{35, 1}, {34.9, 0}, {5, 0}, {10, 0}, {60, 1}, {70, 1}, {kNaN, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre);
    EXPECT_EQ(band_index(c.centre, edges), c.band);
  }
  // A NaN edge leaves a centre in no band: the last one.
  EXPECT_EQ(band_index(20, std::vector<double>{0, kNaN, 40}), 1u);
}

TEST(ImageTableCore, SpansCountTheNextBandsCoveredMoreThanHalf) {
  const std::vector<double> edges = {0, 100, 200, 300};
  struct Case {
    double low, high;
    std::size_t first;
    std::uint64_t span;
  } cases[] = {
      {10, 151, 0, 2},   // more than half of column 1
      {10, 150, 0, 1},   // exactly half
      {10, 290, 0, 3},   // runs to the last column
      {10, 251, 0, 3},
      {10, 90, 0, 1},
      {110, 290, 1, 2},
      {210, 400, 2, 1},  // already the last column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    EXPECT_EQ(span_of(c.low, c.high, c.first, edges), c.span);
  }
}

TEST(ImageTableCore, WordFilterAndTexts) {
  ImageTableOptions options;
  options.min_confidence = 50.0f;
  struct Case {
    OcrWord w;
    bool keep;
  } cases[] = {
      {word("x", 0, 0, 1, 1, 50.0f), true},
      {word("x", 0, 0, 1, 1, 49.99f), false},
      {word("x", 0, 0, 1, 1, std::nanf("")), false},
      {word(" \t\u00a0", 0, 0, 1, 1, 99.0f), false},
      {word("\u3000x ", 0, 0, 1, 1, 99.0f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w.text);
    EXPECT_EQ(keep_confident_words(c.w, options), c.keep);
  }
  options.min_confidence = std::nanf("");
  EXPECT_FALSE(keep_confident_words(word("x", 0, 0, 1, 1, 99.0f), options));

  const std::vector<OcrWord> words = {word(" a ", 0, 0, 1, 1), word(" ", 0, 0, 1, 1), word("b\n", 0, 0, 1, 1)};
  const std::vector<std::size_t> order = {2, 1, 0};
  EXPECT_EQ(collect_word_texts(words, order), (std::vector<std::string>{"b", "a"}));
}

TEST(ImageTableCore, DominantColourAndTextPixels) {
  const Rgb a{1, 2, 3}, b{4, 5, 6};
  EXPECT_EQ(dominant_color(std::vector<Rgb>{b, a, a, b}), b);  // a tie: met first
  EXPECT_EQ(dominant_color(std::vector<Rgb>{b, a, a}), a);
  EXPECT_EQ(dominant_color(std::vector<Rgb>{}), kBlack);
  const std::vector<ColorSample> sorted = {{10, a}, {75, b}, {76, kRed}, {5, kBlack}};
  // Of the first three, those strictly below 100 - 24.
  EXPECT_EQ(collect_text_pixels(sorted, 3, 100.0), (std::vector<Rgb>{a, b}));
  EXPECT_EQ(collect_text_pixels(sorted, 9, 100.0).size(), 3u);
}

TEST(ImageTableCore, PixelsAndSampling) {
  const auto pix = raster(5, 4, {{2, 1, 3, 2, kRed}});
  EXPECT_EQ(pixel_rgb(pix, 2, 1), kRed);
  EXPECT_EQ(pixel_rgb(pix, 4, 3), kWhite);
  EXPECT_FALSE(pixel_rgb(pix, 5, 0));
  EXPECT_FALSE(pixel_rgb(pix, 0, 4));
  // Rows outer, steps of 2 and 3; positions outside the raster left out.
  const auto samples = sample_pixels(pix, 0, 1, 7, 9, 2, 3);
  ASSERT_EQ(samples.size(), 3u);  // x 0, 2, 4 on row 1 (x 6 and rows 4 and 7 lie outside)
  EXPECT_EQ(samples[1].rgb, kRed);
  EXPECT_DOUBLE_EQ(samples[1].luminance, 0.299 * 200);
}

// A 100 x 40 cell has insets 12 and 5 (4.8 rounds to 5): a stripe just
// outside the inner 76 x 30 pixels belongs to the border band and never
// colours the text, one just inside does.
TEST(ImageTableCore, CellColoursUseTheInsets) {
  const Rgb blue{0, 0, 180};
  struct Case {
    const char* where;
    Paint stripe;
    Rgb text;
  } cases[] = {
      {"row 4", {0, 4, 100, 5, blue}, kWhite},
      {"row 5", {0, 5, 100, 6, blue}, blue},
      {"row 34", {0, 34, 100, 35, blue}, blue},
      {"row 35", {0, 35, 100, 36, blue}, kWhite},
      {"column 11", {11, 0, 12, 40, blue}, kWhite},
      {"column 12", {12, 0, 13, 40, blue}, blue},
      {"column 87", {87, 0, 88, 40, blue}, blue},
      {"column 88", {88, 0, 89, 40, blue}, kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // The cell sits at (10, 20) in a larger raster.
    Paint at = c.stripe;
    at.x0 += 10, at.x1 += 10, at.y0 += 20, at.y1 += 20;
    const auto pix = raster(130, 80, {at});
    const CellColors colors = sample_cell_colors(pix, core::Rect{10, 20, 110, 60});
    EXPECT_EQ(colors.background, kWhite);
    EXPECT_EQ(colors.text, c.text);
  }
}

TEST(ImageTableCore, CellColourEdgeCases) {
  // Solid black text on white inside the inner part.
  auto pix = raster(200, 100, {{30, 20, 170, 80, kBlack}});
  CellColors colors = sample_cell_colors(pix, core::Rect{0, 0, 200, 100});
  EXPECT_EQ(colors.background, kWhite);
  EXPECT_EQ(colors.text, kBlack);
  // Nothing darker than the background - 24: the text takes the background.
  const Rgb grey{120, 120, 120}, lighter{110, 110, 110};
  pix = raster(200, 100, {{0, 0, 200, 100, grey}, {40, 30, 160, 70, lighter}});
  colors = sample_cell_colors(pix, core::Rect{0, 0, 200, 100});
  EXPECT_EQ(colors.background, grey);
  EXPECT_EQ(colors.text, grey);
  // An empty rectangle after clamping to the raster: white on white.
  for (const core::Rect box : {core::Rect{300, 0, 400, 50}, core::Rect{10, 10, 10, 50}, core::Rect{kNaN, 0, kNaN, 5}}) {
    colors = sample_cell_colors(pix, box);
    EXPECT_EQ(colors.background, kWhite);
    EXPECT_EQ(colors.text, kWhite);
  }
  // Two background colours equally often: the one met first in the walk
  // (top rows red, bottom rows blue; the tiny cell has no border band, so
  // all of its four pixels count).
  const Rgb blue{0, 0, 200};
  pix = raster(2, 2, {{0, 0, 2, 1, kRed}, {0, 1, 2, 2, blue}});
  colors = sample_cell_colors(pix, core::Rect{0, 0, 2, 2});
  EXPECT_EQ(colors.background, kRed);
  // Reversed box coordinates are the same box.
  pix = raster(200, 100, {{30, 20, 170, 80, kBlack}});
  colors = sample_cell_colors(pix, core::Rect{200, 100, 0, 0});
  EXPECT_EQ(colors.text, kBlack);
}

// A 2 x 2 grid at 144 dpi: four words, one per cell, drawn black on white.
TEST(ImageTableCore, GridOfFourWordsInPoints) {
  const std::vector<OcrWord> words = {
      word("d", 188, 114, 288, 144, 80.0f), word("a", 0, 0, 100, 30), word("b", 188, 0, 288, 30),
      word("c", 0, 114, 100, 144)};
  std::vector<Paint> ink;
  for (const OcrWord& w : words)
    ink.push_back(Paint{static_cast<std::uint32_t>(w.x0) + 20, static_cast<std::uint32_t>(w.y0) + 8,
                        static_cast<std::uint32_t>(w.x1) - 20, static_cast<std::uint32_t>(w.y1) - 8, kBlack});
  const auto pix = raster(300, 150, ink);
  const auto tables = tables_from_words(words, pix, 2.0, ImageTableOptions{});
  ASSERT_EQ(tables.size(), 1u);
  const ImageTable& t = tables[0];
  EXPECT_EQ(t.row_count, 2u);
  EXPECT_EQ(t.col_count, 2u);
  EXPECT_EQ(t.rows, (std::vector<double>{0, 36, 72}));
  EXPECT_EQ(t.cols, (std::vector<double>{0, 72, 144}));
  ASSERT_EQ(t.cells.size(), 4u);
  const char* texts[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ImageTableCell& cell = t.cells[i];
    EXPECT_EQ(cell.text, texts[i]);
    EXPECT_EQ(cell.row, i / 2);
    EXPECT_EQ(cell.col, i % 2);
    EXPECT_EQ(cell.row_span, 1u);
    EXPECT_EQ(cell.col_span, 1u);
    EXPECT_EQ(cell.bg_color, kWhite);
    EXPECT_EQ(cell.text_color, kBlack);
  }
  // The cell of pixels (144, 72, 288, 144) in points.
  const core::Rect last = t.cells[3].bbox;
  EXPECT_EQ(last.x0, 72.0);
  EXPECT_EQ(last.y0, 36.0);
  EXPECT_EQ(last.x1, 144.0);
  EXPECT_EQ(last.y1, 72.0);
  EXPECT_EQ(t.cells[3].confidence, 80.0f);
  EXPECT_EQ(t.bbox.x0, 0.0);
  EXPECT_EQ(t.bbox.y0, 0.0);
  EXPECT_EQ(t.bbox.x1, 144.0);
  EXPECT_EQ(t.bbox.y1, 72.0);
}

TEST(ImageTableCore, WordsOnOneLineNearAndFar) {
  const auto pix = raster(400, 50);
  // Close together (centres 60 apart, threshold 0.7 x 100): one cell, the
  // word half a pixel higher first although it stands to the right.
  std::vector<OcrWord> near = {word("left", 0, 10, 100, 30, 90.0f), word("right", 60, 9.5, 160, 29.5, 60.0f)};
  auto tables = tables_from_words(near, pix, 1.0, ImageTableOptions{});
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].cells.size(), 1u);
  EXPECT_EQ(tables[0].cells[0].text, "right left");
  EXPECT_EQ(tables[0].cells[0].confidence, 75.0f);
  EXPECT_EQ(tables[0].row_count, 1u);
  EXPECT_EQ(tables[0].col_count, 1u);
  // On one height: the left one first.
  near[1].y0 = 10, near[1].y1 = 30;
  tables = tables_from_words(near, pix, 1.0, ImageTableOptions{});
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells[0].text, "left right");

  // Far apart: one row, two columns.
  const std::vector<OcrWord> far = {word("left", 0, 10, 100, 30), word("right", 250, 10, 350, 30)};
  tables = tables_from_words(far, pix, 1.0, ImageTableOptions{});
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].row_count, 1u);
  EXPECT_EQ(tables[0].col_count, 2u);
  ASSERT_EQ(tables[0].cells.size(), 2u);
  EXPECT_EQ(tables[0].cells[1].text, "right");
  EXPECT_EQ(tables[0].cols, (std::vector<double>{0, 175, 350}));
}

TEST(ImageTableCore, AWideWordSpansTheColumnsItCovers) {
  const auto pix = raster(700, 150);
  // Column 0 holds the title and two words (centres 50, 150 and about 250),
  // column 1 one word (300..600, centre 450); the threshold is 0.5 x the
  // median width 300. The title widens column 0, so the edges are 0,
  // (right + 300) / 2 and 600: a title to 500 covers exactly half of column
  // 1, one to 501 more.
  for (const auto& [right, span] : {std::pair{501.0, 2u}, std::pair{500.0, 1u}}) {
    SCOPED_TRACE(right);
    const std::vector<OcrWord> words = {word("title", 0, 0, right, 20), word("a", 0, 50, 100, 70),
                                        word("b", 300, 50, 600, 70), word("c", 0, 100, 300, 120)};
    ImageTableOptions options;
    options.col_gap_ratio = 0.5;
    const auto tables = tables_from_words(words, pix, 1.0, options);
    ASSERT_EQ(tables.size(), 1u);
    const ImageTable& t = tables[0];
    ASSERT_EQ(t.col_count, 2u);
    ASSERT_EQ(t.row_count, 3u);
    ASSERT_EQ(t.cells.size(), 4u);
    EXPECT_EQ(t.cells[0].text, "title");
    EXPECT_EQ(t.cells[0].col_span, span);
    EXPECT_EQ(t.cells[0].row_span, 1u);
    EXPECT_EQ(t.cells[0].bbox.x1, span == 2 ? 600.0 : 400.0);
    EXPECT_EQ(t.cells[2].text, "b");
    EXPECT_EQ(t.cells[2].col_span, 1u);
  }
}

TEST(ImageTableCore, TooFewWordsGiveNoTable) {
  const auto pix = raster(100, 100);
  ImageTableOptions options;
  options.min_confidence = 50.0f;
  const std::vector<std::vector<OcrWord>> cases = {
      {},
      {word("one", 0, 0, 10, 10)},
      {word("low", 0, 0, 10, 10, 40.0f), word("low", 50, 50, 60, 60, 49.0f)},
      {word(" ", 0, 0, 10, 10), word("", 50, 50, 60, 60), word("kept", 0, 50, 10, 60)},
  };
  for (const auto& words : cases) EXPECT_TRUE(tables_from_words(words, pix, 1.0, options).empty());
}

TEST(ImageTableCore, HostileBoxesStayInside) {
  // NaN and infinite boxes, a word far off the raster: a table, no crash.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<OcrWord> words = {word("a", 0, 0, 10, 10), word("b", kNaN, kNaN, kNaN, kNaN),
                                      word("c", -inf, 5, inf, 6), word("d", 1e12, 1e12, 2e12, 2e12)};
  const auto pix = raster(20, 20);
  const auto tables = tables_from_words(words, pix, 1.0, ImageTableOptions{});
  ASSERT_EQ(tables.size(), 1u);
  std::size_t cells = 0;
  for (const auto& cell : tables[0].cells) {
    ++cells;
    EXPECT_LT(cell.row, tables[0].row_count);
    EXPECT_LT(cell.col, tables[0].col_count);
  }
  EXPECT_GE(cells, 1u);
  EXPECT_EQ(tables[0].rows.size(), tables[0].row_count + 1);
  EXPECT_EQ(tables[0].cols.size(), tables[0].col_count + 1);
}

TEST(ImageTableRequest, RenderErrorsComeBeforeTheEngineName) {
  const Page page{testdoc::open(testpdf::minimal()), 0, core::ObjectRef{3, 0}};
  ImageTableOptions options;
  options.dpi = 72;
  for (const std::string name : {"tesseract", "Paddle", "pa\"ddle\n"}) {
    SCOPED_TRACE(name);
    auto found = find_image_tables(page, name, options);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ApiErrorKind::Unsupported);
    EXPECT_EQ(found.error().display(), "unsupported: image-table OCR engine " + core::quoted(name) +
                                           " is not supported; expected \"paddle\" (the local deterministic "
                                           "PaddleOCR engine)");
  }
  // dpi 0 is refused before anything is drawn, whatever the engine.
  options.dpi = 0;
  auto zero = find_image_tables(page, "tesseract", options);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "unsupported: invalid argument: dpi must be positive");
  // A page too large to draw at the resolution: the render error.
  options.dpi = 100000;
  auto huge = find_image_tables(page, "tesseract", options);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, ApiErrorKind::Limit);
}

}  // namespace
}  // namespace pagewren::api::image_table
