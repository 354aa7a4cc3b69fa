// Content interpretation of a content-heavy generated page.
//
//   BM_CapturePage          plain capture (text extraction, drawings, tables);
//                           items/s = pages/s
//   BM_CaptureDisplayOps    recording run (rendering)
//   BM_Tokenize             the content tokenizer alone; bytes/s
//
// The page holds about 60 KiB of content: 1500 painted paths with colour,
// width and dash changes, 400 text objects with positioning and TJ arrays,
// 200 q/Q pairs with cm, 50 inline images and 100 runs of a small form.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/unit/core/store_test_pdf.h"
#include "core/store.h"
#include "text/interp.h"
#include "text/tokenizer.h"

namespace {

using namespace pagewren;

std::string make_content() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "q 1 0 0 1 " + std::to_string(i % 50) + " " + std::to_string(i % 70) + " cm\n";
    for (int j = 0; j < 7; ++j) {
      s += "0.2 0.4 0.6 rg 0 0 1 RG 0.5 w [3 2] 0 d\n";
      s += std::to_string(j * 10) + " 10 m 200 " + std::to_string(j * 7) + " l 220 30 230 40 250 10 c S\n";
      s += "10 10 " + std::to_string(j + 5) + " 12.5 re f\n";
    }
    s += "Q\n";
    if (i % 2 == 0) {
      s += "BT /F1 10 Tf 72 " + std::to_string(700 - i) + " Td (Hello, world) Tj 0 -12 TD [(A) -120 (B)] TJ ET\n";
      s += "BT /F1 9 Tf 1 0 0 1 72 90 Tm 2 Tc 1 Tw (more text here) Tj T* (and more) ' ET\n";
    }
    if (i % 4 == 0) s += "q 10 0 0 10 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI Q\n";
    if (i % 2 == 1) s += "/Fm Do\n";
  }
  return s;
}

struct Doc {
  core::StoreHandle store;
  core::Dictionary page;
  std::string content;
};

const Doc& doc() {
  static const Doc d = [] {
    Doc d;
    d.content = make_content();
    core::testpdf::PdfBuilder b;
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
    auto capture = text::interp::capture_page(d.store, d.page);
    benchmark::DoNotOptimize(capture.paths.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturePage);

void BM_CaptureDisplayOps(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    auto ops = text::interp::capture_display_ops(d.store, d.page);
    benchmark::DoNotOptimize(ops.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureDisplayOps);

void BM_Tokenize(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    text::tokenizer::ContentTokenizer tk(d.content, false);
    text::tokenizer::ContentToken tok;
    std::size_t n = 0;
    while (tk.next(tok)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.content.size()));
}
BENCHMARK(BM_Tokenize);

}  // namespace

BENCHMARK_MAIN();
