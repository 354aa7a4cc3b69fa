// Text rendering and the glyph-mask cache.
//
//   BM_RenderDenseText     a dense text page (two columns of 11-point text
//                          in a substitute face, ~5,000 glyphs) rendered
//                          at 150 dpi; items/s = pages/s
//   BM_RenderFiles         every page of the PDFs named in the environment
//                          variable PAGEWREN_TEXT_PDFS (colon-separated) at
//                          150 dpi; items/s = pages/s
// Both report the glyph-mask cache's hit rate over their renders
// (counter "cache_hit_rate"; bench/render.py prints it for its files).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/pagetree.h"
#include "core/store.h"
#include "dense_text.h"
#include "render/glyph_cache.h"
#include "render/render.h"

namespace {

using namespace pagewren;

void report_cache(benchmark::State& state, const render::GlyphCacheTotals& before) {
  const render::GlyphCacheTotals after = render::glyph_cache_totals();
  const double hits = static_cast<double>(after.hits - before.hits);
  const double misses = static_cast<double>(after.misses - before.misses);
  state.counters["cache_hit_rate"] = hits + misses > 0 ? hits / (hits + misses) : 0.0;
}

void BM_RenderDenseText(benchmark::State& state) {
  const core::StoreHandle store = bench::dense_text_document();
  render::RenderOptions options;
  options.dpi = 150;
  const render::GlyphCacheTotals before = render::glyph_cache_totals();
  for (auto _ : state) {
    auto pixmap = render::render_page(store, core::ObjectRef{3, 0}, options);
    benchmark::DoNotOptimize(pixmap);
  }
  state.SetItemsProcessed(state.iterations());
  report_cache(state, before);
}
BENCHMARK(BM_RenderDenseText)->Unit(benchmark::kMillisecond);

void BM_RenderFiles(benchmark::State& state) {
  const char* list = std::getenv("PAGEWREN_TEXT_PDFS");
  if (list == nullptr || *list == 0) {
    state.SkipWithError("PAGEWREN_TEXT_PDFS is not set");
    return;
  }
  std::vector<std::pair<core::StoreHandle, std::vector<core::ObjectRef>>> docs;
  std::istringstream names{std::string(list)};
  for (std::string name; std::getline(names, name, ':');) {
    std::ifstream in(name, std::ios::binary);
    core::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto store = core::DocumentStore::open(core::make_shared_bytes(std::move(bytes)), true);
    if (!store) continue;
    auto pages = core::pagetree::page_refs(**store);
    docs.emplace_back(std::move(*store), std::move(pages));
  }
  render::RenderOptions options;
  options.dpi = 150;
  std::int64_t pages = 0;
  const render::GlyphCacheTotals before = render::glyph_cache_totals();
  for (auto _ : state) {
    for (auto& [store, refs] : docs) {
      for (core::ObjectRef page : refs) {
        auto pixmap = render::render_page(store, page, options);
        benchmark::DoNotOptimize(pixmap);
        ++pages;
      }
    }
  }
  state.SetItemsProcessed(pages);
  report_cache(state, before);
}
BENCHMARK(BM_RenderFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
