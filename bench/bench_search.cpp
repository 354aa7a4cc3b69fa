// Text search over dense synthetic pages: 60 or 240 lines of 90 chars, some of them
// accented, searched for a word that occurs on every line and for one that
// never occurs.
#include <benchmark/benchmark.h>

#include <string>

#include "text/layout_util.h"
#include "text/search.h"

namespace {

using namespace pagewren;

// Each block holds 10 lines, so the arguments 6 and 24 give 60 and 240 lines.
text::TextPage dense_page(int blocks) {
  text::TextPage page;
  page.width = 612;
  page.height = 792;
  const std::string words = "The Quick brown f\u00f6x jumps over the lazy dog; \u00c9T\u00c9 caf\u00e9 and needle here. ";
  for (int b = 0; b < blocks; ++b) {
    text::TextBlock block;
    for (int l = 0; l < 10; ++l) {
      text::TextLine line;
      text::TextSpan span;
      int i = 0;
      // One copy of words has 71 code points, so two are joined to reach 90. The cut falls after
      // the second "föx", which leaves one "needle" per line.
      for (std::uint32_t c : text::layout::code_points(words + words)) {
        if (i == 90) break;
        text::TextChar ch;
        ch.c = c;
        // Lines are 3 apart but 11 high, so their boxes overlap; the last of 240 ends at 764,
        // inside the page.
        const double x = 36 + 6.0 * i, y = 36 + 3.0 * (b * 10 + l);
        ch.bbox = {x, y, x + 6, y + 11};
        span.chars.push_back(ch);
        ++i;
      }
      line.spans.push_back(std::move(span));
      block.lines.push_back(std::move(line));
    }
    page.blocks.push_back(std::move(block));
  }
  return page;
}

void BM_SearchFrequentWord(benchmark::State& state) {
  const text::TextPage page = dense_page(static_cast<int>(state.range(0)));
  // The query is upper case and the page text lower case, so hits depend on matching without
  // regard to case.
  for (auto _ : state) benchmark::DoNotOptimize(text::search::search_text_page(page, "NEEDLE"));
}
BENCHMARK(BM_SearchFrequentWord)->Arg(6)->Arg(24);

void BM_SearchAbsentPhrase(benchmark::State& state) {
  const text::TextPage page = dense_page(static_cast<int>(state.range(0)));
  // Each line has "The Quick brown f" twice, so a caseless match gets as far as the last word
  // before it fails.
  for (auto _ : state) benchmark::DoNotOptimize(text::search::search_text_page(page, "the quick brown cat"));
}
BENCHMARK(BM_SearchAbsentPhrase)->Arg(6)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
