// The table finder alone, on inputs already in text-page space: a 50 x 20
// ruled grid with a word per cell (drawn as full lines, or as one rectangle
// per cell), a 1000 x 1000-line grid 10 pt apart (just under the finder's
// slot limit), and the text strategy over a page of 4000 words in 50
// columns. The end-to-end timings next to pdftotext are in tables.py.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "content/interp.h"
#include "text/tables/finder.h"

namespace {

using namespace pagewren;
using content::interp::CapturedPath;
using content::interp::PathItem;

CapturedPath one_item(std::uint64_t kind, double x0, double y0, double x1, double y1) {
  CapturedPath p;
  p.items.push_back(PathItem{kind, {core::Point{x0, y0}, core::Point{x1, y1}, {}, {}}});
  p.rect = core::Rect{x0, y0, x1, y1};
  return p;
}

struct Page {
  std::vector<text::TextWord> words;
  std::vector<CapturedPath> paths;
};

// cols x rows cells of w x h from (x, y); one word per cell.
Page ruled_grid(int cols, int rows, double w, double h, bool per_cell_rects, bool words) {
  Page page;
  const double x = 20, y = 20;
  if (per_cell_rects) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        page.paths.push_back(
            one_item(content::interp::kItemRect, x + c * w, y + r * h, x + (c + 1) * w, y + (r + 1) * h));
  } else {
    for (int r = 0; r <= rows; ++r)
      page.paths.push_back(one_item(content::interp::kItemLine, x, y + r * h, x + cols * w, y + r * h));
    for (int c = 0; c <= cols; ++c)
      page.paths.push_back(one_item(content::interp::kItemLine, x + c * w, y, x + c * w, y + rows * h));
  }
  if (words)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const double cx = x + (c + 0.5) * w, cy = y + (r + 0.5) * h;
        std::string name = "c";
        name += std::to_string(r * cols + c);
        page.words.push_back(text::TextWord{std::move(name), {cx - 5, cy - 3, cx + 5, cy + 3}});
      }
  return page;
}

void BM_FindRuledGrid(benchmark::State& state) {
  const Page page = ruled_grid(20, 50, 36, 15, state.range(0) != 0, true);
  for (auto _ : state) benchmark::DoNotOptimize(text::tables::find_tables(page.words, page.paths, {}));
}
BENCHMARK(BM_FindRuledGrid)->Arg(0)->Arg(1)->ArgName("per_cell_rects")->Unit(benchmark::kMicrosecond);

void BM_FindBigGrid(benchmark::State& state) {
  const Page page = ruled_grid(999, 999, 10, 10, false, false);
  for (auto _ : state) benchmark::DoNotOptimize(text::tables::find_tables(page.words, page.paths, {}));
}
BENCHMARK(BM_FindBigGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindTextStrategy(benchmark::State& state) {
  const Page page = ruled_grid(50, 80, 11, 9, false, true);
  text::tables::TableOptions options;
  options.strategy = text::tables::TableStrategy::Text;
  for (auto _ : state) benchmark::DoNotOptimize(text::tables::find_tables(page.words, {}, options));
}
BENCHMARK(BM_FindTextStrategy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
