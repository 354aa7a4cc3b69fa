// Reading order of text lines: an ordinary two-column page with a title and
// a band across it, and pages built to make the ordering work hard (stacked
// column regions that merge one by one, a staircase of tiny lines).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/layout.h"

using namespace pagewren::text;
using namespace pagewren::text::layout;

namespace {

TextLine line(double x, double y, double width, std::uint64_t seq) {
  TextLine l;
  TextSpan s;
  s.text = "line";
  s.font = "Helvetica";
  s.origin = {x, y};
  s.bbox = {x, y - 8, x + width, y + 2};
  l.bbox = s.bbox;
  l.seq = seq;
  l.spans.push_back(s);
  return l;
}

std::vector<std::uint64_t> all(std::size_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

void run(benchmark::State& state, const std::vector<TextLine>& lines) {
  const std::vector<std::uint64_t> indices = all(lines.size());
  for (auto _ : state) {
    std::vector<std::vector<std::uint64_t>> groups;
    order_lines(lines, indices, groups);
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

// A title, two columns of `rows` lines, a band across, two more columns.
void BM_OrderTwoColumnPage(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<TextLine> lines;
  lines.push_back(line(50, 60, 500, 0));
  for (int half = 0; half < 2; ++half) {
    const double top = 100 + half * (12.0 * rows + 60);
    for (int r = 0; r < rows; ++r) {
      lines.push_back(line(50, top + 12 * r, 230, lines.size()));
      lines.push_back(line(320, top + 12 * r, 230, lines.size()));
    }
    if (half == 0) lines.push_back(line(50, top + 12 * rows + 30, 500, lines.size()));
  }
  run(state, lines);
}
BENCHMARK(BM_OrderTwoColumnPage)->Arg(30)->Arg(300);

// Two-column regions stacked with one gutter under a paragraph that blocks
// the gutter for the page: the regions merge one by one.
void BM_OrderStackedRegions(benchmark::State& state) {
  const int regions = static_cast<int>(state.range(0));
  std::vector<TextLine> lines;
  for (int r = 0; r < regions; ++r) {
    for (int k = 0; k < 2; ++k) {
      lines.push_back(line(50, 100 + 40 * r + 12 * k, 200, lines.size()));
      lines.push_back(line(300, 100 + 40 * r + 12 * k, 200, lines.size()));
    }
  }
  for (int k = 0; k < regions / 2 + 10; ++k) lines.push_back(line(50, 100 + 40 * regions + 12 * k, 450, lines.size()));
  run(state, lines);
}
BENCHMARK(BM_OrderStackedRegions)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OrderStaircase(benchmark::State& state) {
  std::vector<TextLine> lines;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    TextLine l = line(2.0 * static_cast<double>(i), 2.0 * static_cast<double>(i), 0.4, static_cast<std::uint64_t>(i));
    l.bbox.y0 = l.bbox.y1 - 0.4;
    lines.push_back(l);
  }
  run(state, lines);
}
BENCHMARK(BM_OrderStaircase)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
