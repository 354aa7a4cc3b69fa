// Text page building.
//
//   BM_TextPageForPage     interpreter + builder on a dense text page
//                          (two columns of 11-point text, ~5,000 glyphs);
//                          items/s = pages/s
//   BM_AssembleGlyphs/N    the builder alone on N synthetic glyphs in lines
//                          of prose; items/s = glyphs/s
//   BM_AssembleScattered   10,000 glyphs scattered over many short rows and
//                          baselines (stresses clustering and line attachment)
#include <benchmark/benchmark.h>

#include <string>

#include "core/store.h"
#include "dense_text.h"
#include "text/layout.h"

namespace {

using namespace pagewren;
using content::interp::GlyphList;
using content::interp::GlyphRecord;

struct Doc {
  core::StoreHandle store;
  // The default lets doc() initialize the struct from the store alone. It must name the page
  // object of the dense text document.
  core::ObjectRef page{3, 0};
};

// The document is built on the first call, which BM_TextPageForPage makes before its timing loop.
const Doc& doc() {
  static const Doc d{bench::dense_text_document()};
  return d;
}

void BM_TextPageForPage(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    auto page = text::layout::text_page_for_page(d.store, d.page, 0);
    benchmark::DoNotOptimize(page.blocks.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextPageForPage);

// The glyph box is in units of the font size and must agree with bbox: scaled by 10, it spans 0 to
// 5 across and -2 to 8 around the baseline. Here y grows upwards.
GlyphRecord glyph(double x, double y, char c) {
  GlyphRecord g;
  const double size = 10, w = 5;
  g.trm = core::Matrix{size, 0, 0, size, x, y};
  g.glyph_box = {0, -0.2, 0.5, 0.8};
  g.bbox = core::Rect{x, y - 2, x + w, y + 8};
  g.origin = {x, y};
  g.size = size;
  g.ascender = 0.8;
  g.descender = -0.2;
  g.text = std::string(1, c);
  g.font = "F1";
  return g;
}

std::vector<GlyphRecord> prose(std::size_t n) {
  std::vector<GlyphRecord> out;
  const std::string words = "the quick brown fox jumps over the lazy dog ";
  double x = 40, y = 780;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = words[i % words.size()];
    out.push_back(glyph(x, y, c));
    x += 5;
    // A line holds 105 glyphs, x from 40 to 560.
    if (x > 560) {
      x = 40;
      y -= 12;
      // After 65 lines, or 6825 glyphs, y starts again near the top. The shift by i % 7 keeps the
      // second pass off the first baselines: i is 6824 there, so it starts at 774.
      if (y < 10) y = 780 - static_cast<double>(i % 7);
    }
  }
  return out;
}

void BM_AssembleGlyphs(benchmark::State& state) {
  const auto glyphs = prose(static_cast<std::size_t>(state.range(0)));
  const core::Rect box{0, 0, 612, 792};
  for (auto _ : state) {
    // A new GlyphList is made from glyphs in each pass, so that cost is part of the measured time.
    auto page = text::layout::build_text_page(GlyphList(glyphs), {}, box, 0, std::nullopt, std::nullopt, 0);
    benchmark::DoNotOptimize(page.blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AssembleGlyphs)->Arg(1000)->Arg(10000);

void BM_AssembleScattered(benchmark::State& state) {
  std::vector<GlyphRecord> glyphs;
  // 7919 and 560 share no factor, so x visits all 560 columns from 20 to 579 before repeating,
  // moving 79 to the right each time, modulo 560. Meanwhile y sinks by 0.07 per glyph, from 780 to
  // about 80, so neighbours in the list are far apart on the page.
  for (int i = 0; i < 10000; ++i) glyphs.push_back(glyph((i * 7919) % 560 + 20, 780 - i * 0.07, 'x'));
  const core::Rect box{0, 0, 612, 792};
  for (auto _ : state) {
    auto page = text::layout::build_text_page(GlyphList(glyphs), {}, box, 0, std::nullopt, std::nullopt, 0);
    benchmark::DoNotOptimize(page.blocks.data());
  }
  // Must match the glyph count of the loop above.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AssembleScattered);

}  // namespace

BENCHMARK_MAIN();
