// The image-table core over words and a raster the fuzzer controls: word
// boxes mostly inside a small raster and now and then NaN, infinite or
// huge, confidences and options that may be NaN, zero or negative, and
// raster pixels of any value. Every table must keep the record's
// invariants: edges one more than bands, cells row-major at distinct grid
// positions with spans inside the grid.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "api/image_table.h"
#include "fuzz_input.h"

using namespace pagewren;
using api::image_table::ImageTable;

namespace {

double ratio(fuzz::InputReader& in) {
  static constexpr double kValues[] = {0.5, 0.7, 0.0, 1.0, -1.0, 20.0, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(), 1e-9};
  return kValues[in.byte() % std::size(kValues)];
}

float confidence(fuzz::InputReader& in) {
  const std::uint8_t b = in.byte();
  if (b == 255) return std::numeric_limits<float>::quiet_NaN();
  if (b == 254) return -1.0f;
  return static_cast<float>(b) * 0.5f;
}

std::string text(fuzz::InputReader& in) {
  static const char* const kTexts[] = {"a", "word", " ", "", "two words", "\u3000x\u00a0", "\"\n"};
  return kTexts[in.byte() % std::size(kTexts)];
}

void check(const ImageTable& t) {
  if (t.rows.size() != t.row_count + 1 || t.cols.size() != t.col_count + 1 || t.cells.empty()) abort();
  std::uint64_t last = 0;
  bool first = true;
  for (const auto& c : t.cells) {
    if (c.row >= t.row_count || c.col >= t.col_count || c.row_span < 1 || c.col_span < 1) abort();
    if (c.row + c.row_span > t.row_count || c.col + c.col_span > t.col_count) abort();
    const std::uint64_t pos = c.row * t.col_count + c.col;
    if (!first && pos <= last) abort();
    first = false;
    last = pos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint32_t w = 1 + in.byte() % 64, h = 1 + in.byte() % 64;
  auto raster = image::pixmap::new_blank(w, h, image::PixmapColorspace::RGB, false, 255);
  if (!raster) return 0;
  auto samples = image::pixmap::samples_mut(*raster);
  if (!samples) return 0;
  for (std::size_t i = 0, n = in.byte() * 4u; i < n && in.more(); ++i)
    (*samples)[in.u16() % samples->size()] = in.byte();

  api::image_table::ImageTableOptions options;
  options.row_gap_ratio = ratio(in);
  options.col_gap_ratio = ratio(in);
  options.min_confidence = confidence(in);
  const double scale = in.byte() % 2 ? 2.0 : 0.25;

  std::vector<ocr::OcrWord> words;
  while (in.more() && words.size() < 128) {
    ocr::OcrWord word;
    word.text = text(in);
    word.x0 = in.coord(w * 1.5);
    word.y0 = in.coord(h * 1.5);
    word.x1 = in.coord(w * 1.5);
    word.y1 = in.coord(h * 1.5);
    word.confidence = confidence(in);
    words.push_back(std::move(word));
  }
  for (const ImageTable& t : api::image_table::tables_from_words(std::move(words), *raster, scale, options)) check(t);
  return 0;
}
