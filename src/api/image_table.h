#pragma once
// Tables inside page images: the page is rendered, read by the in-process
// OCR engine, and the recognised words (whole text lines with that engine)
// are clustered into rows and columns by their centres. The grid's cells
// carry the joined text of their words, their mean confidence and two
// colours sampled from the raster (background and text). Everything comes
// back in points of the rendered page: pixels divided by dpi / 72, origin
// at the top-left corner, y downward.
//
// At most one table per page. Fewer than two confident words give no table
// (an empty list), never an error.
//
// Runs on the caller's thread (the binding releases the interpreter lock);
// the engine is made for the call and dropped right after recognition, so
// nothing outlives a call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "image/pixmap.h"
#include "ocr/engine.h"

namespace pagewren::api::image_table {

struct ImageTableOptions {
  std::uint32_t dpi = 150;
  std::string language = "eng";  // handed to the engine, which ignores it
  float min_confidence = 0.0f;   // words below it are dropped
  double row_gap_ratio = 0.5;    // times the median word height: the row split
  double col_gap_ratio = 0.7;    // times the median word width: the column split
};

using Rgb = std::array<std::uint8_t, 3>;

struct ImageTableCell {
  std::uint64_t row = 0;  // top-left grid position
  std::uint64_t col = 0;
  std::uint64_t row_span = 1;  // at least 1
  std::uint64_t col_span = 1;
  core::Rect bbox;   // points
  std::string text;  // the words joined with one space, top down
  float confidence = 0.0f;  // mean of the words', 0 to 100
  Rgb bg_color{255, 255, 255};
  Rgb text_color{255, 255, 255};

  // The text in double quotes with escapes (core::quoted), as the cell's
  // representation shows it.
  std::string quoted_text() const;
};

struct ImageTable {
  core::Rect bbox;  // union of the cell boxes
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
  std::vector<double> cols;  // col_count + 1 edges (x, points)
  std::vector<double> rows;  // row_count + 1 edges (y, points)
  std::vector<ImageTableCell> cells;  // row-major; positions without words have none
};

// The page rendered at options.dpi and read by the engine `engine`
// ("paddle" only). Errors in this order: the render's (dpi 0 is "dpi must
// be positive"), then Unsupported for another engine name, then the
// engine's own (a missing model or runtime with the reinstall hint).
Result<std::vector<ImageTable>> find_image_tables(const Page& page, std::string_view engine,
                                                  const ImageTableOptions& options);

// The table of already recognised words (boxes in pixels of `raster`, which
// was rendered at `scale` pixels per point). Words failing
// keep_confident_words are dropped first.
std::vector<ImageTable> tables_from_words(std::vector<ocr::OcrWord> words, const image::Pixmap& raster,
                                          double scale, const ImageTableOptions& options);

// ---------------------------------------------------------------------------
// The steps, for tests.

// Confidence at least min_confidence (compared in 32 bits; NaN on either
// side fails) and text that is not empty once trimmed of white space.
bool keep_confident_words(const ocr::OcrWord& word, const ImageTableOptions& options);

// The first three bytes of pixel (x, y); none outside the raster.
std::optional<Rgb> pixel_rgb(const image::Pixmap& raster, std::uint32_t x, std::uint32_t y);

struct ColorSample {
  double luminance = 0.0;  // 0.299 r + 0.587 g + 0.114 b
  Rgb rgb{};
};
double luminance(const Rgb& c);

// The pixels of [x0, x1) x [y0, y1) visited with the steps (never 0), rows
// outer, those inside the raster.
std::vector<ColorSample> sample_pixels(const image::Pixmap& raster, std::uint32_t x0, std::uint32_t y0,
                                       std::uint32_t x1, std::uint32_t y1, std::uint32_t step_x,
                                       std::uint32_t step_y);

// Of the first k samples (sorted by luminance), the colours strictly darker
// than the background luminance - 24, in order.
std::vector<Rgb> collect_text_pixels(std::span<const ColorSample> sorted, std::size_t k, double background);

// The trimmed texts of the words `indices`, in that order, empty ones left
// out.
std::vector<std::string> collect_word_texts(std::span<const ocr::OcrWord> words,
                                            std::span<const std::size_t> indices);

// The most frequent colour; a tie goes to the one met first. (0, 0, 0) for
// none.
Rgb dominant_color(std::span<const Rgb> colors);

struct Band {
  double low = 0.0;
  double high = 0.0;
};

// n + 1 edges of n >= 1 bands: the outer ends and the midpoints of the gaps.
std::vector<double> band_edges(std::span<const Band> bands);

// max(ratio x median of the finite sizes, 1.0); the median of no sizes is 0
// and a NaN product gives 1.0.
double gap_threshold(std::vector<double> sizes, double ratio);

// Row bands: words by centre y, a new row where a centre lies more than
// `threshold` below the running mean of the current row.
std::vector<Band> row_bands(std::span<const ocr::OcrWord> words, double threshold);
// Column bands: words by centre x, a new column where the gap to the
// previous centre is more than `threshold`.
std::vector<Band> col_bands(std::span<const ocr::OcrWord> words, double threshold);

// The band of `edges` holding `centre`: the first or last band beyond the
// ends, the last one when no band holds it (NaN, crossing edges).
std::size_t band_index(double centre, std::span<const double> edges);

// How many bands from `first` a word reaching from `low` to `high` covers:
// the next band counts while the word covers more than half of it.
std::uint64_t span_of(double low, double high, std::size_t first, std::span<const double> edges);

struct CellColors {
  Rgb background{255, 255, 255};
  Rgb text{255, 255, 255};
};
// The colours of a cell whose box (pixels) is `box`: the background from
// its border band (the outer 12 % of each side), the text from the darkest
// quarter of its inner part, where darker than the background.
CellColors sample_cell_colors(const image::Pixmap& raster, const core::Rect& box);

}  // namespace pagewren::api::image_table
