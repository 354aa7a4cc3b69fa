// The table finder over page geometry the fuzzer controls: words and path
// items (lines, rectangles, curves, whole ruled grids) with coordinates on a
// 5-pt lattice nudged by quarters, now and then NaN, infinite or huge, and
// options that may be zero, negative, NaN or infinite. Every table found
// must keep the record's invariants; its text grid, cell records, Markdown
// and HTML are then made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "text/tables/cell_text.h"
#include "text/tables/finder.h"
#include "text/tables/renderings.h"

using namespace pagewren;
using text::tables::FoundTable;

namespace {

// Coordinates on a 5-pt lattice nudged by quarters.
double lattice(std::uint16_t v) { return (v >> 4) * 5.0 + (v & 15) * 0.25; }

double option(fuzz::InputReader& in) {
  static constexpr double kValues[] = {
      3.0,  0.0,  1.0,   0.5,   -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      1e-7, 10.0, 100.0, 1e300, -0.0};
  return kValues[in.byte() % std::size(kValues)];
}

content::interp::PathItem item(std::uint64_t kind, double x0, double y0, double x1, double y1) {
  return content::interp::PathItem{
      kind, {core::Point{x0, y0}, core::Point{x1, y1}, core::Point{x1, y0}, core::Point{x0, y1}}};
}

// The record's invariants: each cell's box in its origin slot, made of grid
// positions, every slot covered at most once, the box of the grid.
void check(const FoundTable& t) {
  if (t.cols.size() != t.col_count + 1 || t.rows.size() != t.row_count + 1 || t.cells.size() != t.row_count) abort();
  std::vector<int> covered(t.row_count * t.col_count, 0);
  for (const auto& c : t.spans) {
    if (c.row_span < 1 || c.col_span < 1 || c.row + c.row_span > t.row_count || c.col + c.col_span > t.col_count)
      abort();
    const auto& slot = t.cells[c.row][c.col];
    if (!slot) abort();
    for (std::uint64_t r = c.row; r < c.row + c.row_span; ++r)
      for (std::uint64_t k = c.col; k < c.col + c.col_span; ++k) {
        if (++covered[r * t.col_count + k] > 1) abort();
        if ((r != c.row || k != c.col) && t.cells[r][k]) abort();
      }
  }
  if (t.header.size() != (t.row_count > 0 ? t.col_count : 0)) abort();
}

// Mostly a letter; now and then a text the renderings must escape, trim
// or carry through (bars, markup, non-breaking and ideographic spaces,
// bytes that are not UTF-8).
std::string word_text(unsigned pick) {
  static const char* const awkward[] = {"|", "a|b", "<&\"'>", "\xC2\xA0", "\xE3\x80\x80x", "\xFF\xC3"};
  constexpr unsigned kAwkward = sizeof awkward / sizeof awkward[0];
  return pick < kAwkward ? awkward[pick] : std::string(1, static_cast<char>('a' + pick));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  fuzz::InputReader in(raw, size);
  text::tables::TableOptions options;
  const std::uint8_t setup = in.byte();
  options.strategy = static_cast<text::tables::TableStrategy>(setup % 3);
  options.line_max_thickness = (setup & 0x04) ? option(in) : 3.0;
  options.snap_tolerance = (setup & 0x08) ? option(in) : 3.0;
  options.min_line_length = (setup & 0x10) ? option(in) : 3.0;

  std::vector<text::TextWord> words;
  std::vector<content::interp::CapturedPath> paths(1);
  auto& items = paths[0].items;
  while (in.more() && items.size() < 20000 && words.size() < 4000) {
    const std::uint8_t kind = in.byte();
    switch (kind >> 6) {
      case 0: {
        const double x = in.coord_with(lattice), y = in.coord_with(lattice);
        const double w = (in.byte() & 63) + 0.5, h = (in.byte() & 31) + 0.5;
        words.push_back(text::TextWord{word_text(kind % 26), {x, y, x + w, y + h}, 0, 0, 0});
        break;
      }
      case 1:
        items.push_back(item(content::interp::kItemLine, in.coord_with(lattice), in.coord_with(lattice),
                             in.coord_with(lattice), in.coord_with(lattice)));
        break;
      case 2:
        items.push_back(item(content::interp::kItemRect, in.coord_with(lattice), in.coord_with(lattice),
                             in.coord_with(lattice), in.coord_with(lattice)));
        break;
      default: {
        if ((kind & 0x20) == 0) {
          items.push_back(item(content::interp::kItemCurve, in.coord_with(lattice), in.coord_with(lattice),
                               in.coord_with(lattice), in.coord_with(lattice)));
          break;
        }
        // A ruled grid of up to 16 x 16 slots drawn slot side by slot side.
        const double x = in.coord_with(lattice), y = in.coord_with(lattice);
        const double step = (in.byte() & 63) + 1;
        const int nx = 1 + (kind & 15), ny = 1 + (in.byte() & 15);
        for (int r = 0; r <= ny; ++r)
          for (int c = 0; c < nx; ++c)
            items.push_back(
                item(content::interp::kItemLine, x + c * step, y + r * step, x + (c + 1) * step, y + r * step));
        for (int c = 0; c <= nx; ++c)
          for (int r = 0; r < ny; ++r)
            items.push_back(
                item(content::interp::kItemLine, x + c * step, y + r * step, x + c * step, y + (r + 1) * step));
      }
    }
  }

  const text::tables::WordSet word_set(words);
  for (const FoundTable& t : text::tables::find_tables(words, paths, options)) {
    check(t);
    (void)text::tables::extract_grid(t.cells, word_set);
    if (text::tables::cell_records(t.spans, word_set).size() != t.spans.size()) abort();
    // One Markdown line per row plus the separator; one HTML element.
    const std::string markdown = text::tables::to_markdown(t, word_set);
    const std::size_t lines = static_cast<std::size_t>(std::count(markdown.begin(), markdown.end(), '\n'));
    if (t.row_count > 0 && t.col_count > 0 ? lines != t.row_count + 1 : !markdown.empty()) abort();
    const std::string html = text::tables::to_html(t, word_set);
    if (!html.starts_with("<table>") || !html.ends_with("</table>")) abort();
  }
  return 0;
}
