// Text output writers over a dense synthetic page: 24 blocks of 10 lines of
// 90 characters (about 21600 characters, some of them needing escapes), as
// JSON, raw JSON, XML, HTML and words, and clipped to its upper half.
#include <benchmark/benchmark.h>

#include <string>

#include "core/utf8.h"
#include "text/layout_util.h"
#include "text/output/forms.h"
#include "text/output/region.h"
#include "text/output/words.h"

namespace {

using namespace pagewren;

text::TextPage dense_page() {
  text::TextPage page;
  page.width = 612;
  page.height = 792;
  // A line takes all 66 code points and 24 of the second copy. That gives 8 characters special to
  // markup and 3 accented ones, so its UTF-8 text is 93 bytes.
  const std::string words = "The <quick> brown f\u00f6x & the \"lazy\" dog; caf\u00e9 and more words here. ";
  for (int b = 0; b < 24; ++b) {
    text::TextBlock block;
    block.number = static_cast<std::uint64_t>(b);
    for (int l = 0; l < 10; ++l) {
      text::TextLine line;
      text::TextSpan span;
      span.font = "ABCDEF+Times-Roman";
      span.declared_size = 11;
      span.rendered_size = 11;
      int i = 0;
      for (std::uint32_t c : text::layout::code_points(words + words)) {
        if (i == 90) break;
        text::CharValues ch;
        ch.c = c;
        const double x = 36 + 6.0 * i, y = 36 + 3.1 * (b * 10 + l);
        ch.origin = {x, y + 9};
        ch.bbox = {x, y, x + 6, y + 11};
        // Corners go upper left, upper right, lower left, lower right, with y growing downwards.
        ch.quad = {{x, y}, {x + 6, y}, {x, y + 11}, {x + 6, y + 11}};
        ch.matrix = {11, 0, 0, 11, x, y + 9};
        ch.rendered_size = 11;
        ch.seq = static_cast<std::uint64_t>((b * 10 + l) * 90 + i);
        // The span's text and its characters are filled separately, so both calls must see the
        // same code points in the same order.
        core::append_utf8(span.text, c);
        text::push_char(span, ch);
        ++i;
      }
      // The union of the character boxes: 90 * 6 = 540 wide and 11 high. Change it together with
      // the boxes above.
      span.bbox = {36, 36 + 3.1 * (b * 10 + l), 36 + 540, 47 + 3.1 * (b * 10 + l)};
      line.bbox = span.bbox;
      line.spans.push_back(std::move(span));
      block.lines.push_back(std::move(line));
    }
    block.bbox = {36, block.lines.front().bbox.y0, 576, block.lines.back().bbox.y1};
    page.blocks.push_back(std::move(block));
  }
  return page;
}

// Builds the page outside the timing and calls write on it once per iteration. The result must
// offer size(), which is summed over the iterations.
template <class F>
void run(benchmark::State& state, F&& write) {
  const text::TextPage page = dense_page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = write(page);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Json(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::json_page(p, false, 71, nullptr); });
}
void BM_RawJson(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::json_page(p, true, 71, nullptr); });
}
void BM_Xml(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::xml_page(p); });
}
void BM_Html(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::html_page(p); });
}
void BM_Words(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::words(p); });
}
void BM_Clip(benchmark::State& s) {
  run(s, [](const text::TextPage& p) { return text::serialize::clip_text_page(p, {0, 0, 612, 396}).blocks; });
}
BENCHMARK(BM_Json);
BENCHMARK(BM_RawJson);
BENCHMARK(BM_Xml);
BENCHMARK(BM_Html);
BENCHMARK(BM_Words);
BENCHMARK(BM_Clip);

}  // namespace

BENCHMARK_MAIN();
