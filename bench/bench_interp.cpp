// Content interpretation of a content-heavy generated page.
//
//   BM_CapturePage          plain capture (text extraction, drawings, tables);
//                           items/s = pages/s
//   BM_CaptureDisplayOps    recording run (rendering)
//   BM_Tokenize             the content tokenizer alone; bytes/s
//   BM_CaptureText          plain capture of a dense text page (two columns
//                           of 11-point prose, ~5,000 glyphs); items/s =
//                           glyphs/s
//   BM_CaptureTextPlaced    the same, then every glyph's placement read
//                           back as the text page builder reads it
//   BM_CaptureTextClipped   the dense text page inside a clip rectangle
//                           (every glyph takes the clip test)
//
// The page holds about 60 KiB of content: 1500 painted paths with colour,
// width and dash changes, 400 text objects with positioning and TJ arrays,
// 200 q/Q pairs with cm, 50 inline images and 100 runs of a small form.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/support/test_pdf.h"
#include "content/interp.h"
#include "content/tokenizer.h"
#include "core/store.h"
#include "dense_content.h"
#include "dense_text.h"

namespace {

using namespace pagewren;

std::string make_content() { return bench::dense_content(); }

struct Doc {
  core::StoreHandle store;
  core::Dictionary page;
  std::string content;
};

const Doc& doc() {
  static const Doc d = [] {
    Doc d;
    d.content = make_content();
    testpdf::PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
        .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
        .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
                 "/Resources<</Font<</F1 6 0 R>>/XObject<</Fm 5 0 R>>>>>>")
        .add(4, "<</Length " + std::to_string(d.content.size()) + ">>stream\n" + d.content + "\nendstream")
        .add(5, "<</Subtype/Form/BBox[0 0 100 100]/Length 29>>stream\n0 0 m 50 50 l S 1 1 9 9 re f\nendstream")
        .add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
        .trailer("/Root 1 0 R");
    d.store = *core::DocumentStore::open(b.bytes(), true);
    auto page = d.store->resolve(core::ObjectRef{3, 0});
    d.page = *(*page)->as_dict();
    return d;
  }();
  return d;
}

void BM_CapturePage(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    auto capture = content::interp::capture_page(d.store, d.page);
    benchmark::DoNotOptimize(capture.paths.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturePage);

void BM_CaptureDisplayOps(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    auto ops = content::interp::capture_display_ops(d.store, d.page);
    benchmark::DoNotOptimize(ops.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureDisplayOps);

void BM_Tokenize(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    content::tokenizer::ContentTokenizer tk(d.content, false);
    content::tokenizer::ContentToken tok;
    std::size_t n = 0;
    while (tk.next(tok)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.content.size()));
}
BENCHMARK(BM_Tokenize);

struct TextDoc {
  core::StoreHandle store;
  core::Dictionary page;
};

TextDoc text_doc(const std::string& content) {
  TextDoc d;
  d.store = bench::dense_text_document(content);
  d.page = *(*d.store->resolve(core::ObjectRef{3, 0}))->as_dict();
  return d;
}

// Captures the page once per iteration; `read` sees each capture. The
// capture's memory is handed back as text extraction does.
template <typename Read>
void capture_text(benchmark::State& state, const TextDoc& d, Read&& read) {
  std::size_t glyphs = 0;
  for (auto _ : state) {
    auto capture = content::interp::capture_page(d.store, d.page);
    glyphs = capture.glyphs.size();
    read(capture.glyphs);
    content::interp::recycle_capture(std::move(capture));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * glyphs));
}

void BM_CaptureText(benchmark::State& state) {
  static const TextDoc d = text_doc(bench::dense_text_content());
  capture_text(state, d, [](const content::interp::GlyphList& g) { benchmark::DoNotOptimize(g.size()); });
}
BENCHMARK(BM_CaptureText);

void BM_CaptureTextPlaced(benchmark::State& state) {
  static const TextDoc d = text_doc(bench::dense_text_content());
  capture_text(state, d, [](const content::interp::GlyphList& glyphs) {
    double sum = 0;
    for (const auto& g : glyphs) {
      const auto p = glyphs.placement(g);
      sum += p.origin[0] + p.bbox.x1 + p.glyph_box[2];
    }
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_CaptureTextPlaced);

void BM_CaptureTextClipped(benchmark::State& state) {
  static const TextDoc d = text_doc("q 20 20 572 752 re W n\n" + bench::dense_text_content() + "Q\n");
  capture_text(state, d, [](const content::interp::GlyphList& g) { benchmark::DoNotOptimize(g.size()); });
}
BENCHMARK(BM_CaptureTextClipped);

}  // namespace

BENCHMARK_MAIN();
