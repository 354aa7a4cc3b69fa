// The strict paint profile of a content-heavy generated page.
//
//   BM_PaintProfile   the whole profile (scopes, operator records, lookups);
//                     items/s = pages/s, bytes/s = content bytes walked
//
// The page holds about 60 KiB of content: 1500 painted paths with colour,
// width and dash changes, 400 text objects with font selection, 200 q/Q
// pairs with cm and graphics states, 50 inline images and 100 runs of a
// small form with resources of its own.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/unit/core/store_test_pdf.h"
#include "core/store.h"
#include "text/paint_profile.h"

namespace {

using namespace pagewren;

std::string make_content() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "q 1 0 0 1 " + std::to_string(i % 50) + " " + std::to_string(i % 70) + " cm /GS0 gs\n";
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
  core::Dictionary resources;
  std::size_t content_size = 0;
};

const Doc& doc() {
  static const Doc d = [] {
    Doc d;
    const std::string content = make_content();
    d.content_size = content.size();
    const std::string form = "q 0 0 m 50 50 l S 1 1 9 9 re f /GS0 gs BT /F1 5 Tf (x) Tj ET Q";
    core::testpdf::PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
        .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
        .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
                 "/Resources<</Font<</F1 6 0 R>>/XObject<</Fm 5 0 R>>/ExtGState<</GS0<</CA 1/ca 1>>>>>>>>")
        .add(4, "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream")
        .add(5, "<</Subtype/Form/BBox[0 0 100 100]/Resources<</Font<</F1 6 0 R>>/ExtGState<</GS0<<>>>>>>"
                "/Length " + std::to_string(form.size()) + ">>stream\n" + form + "\nendstream")
        .add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
        .trailer("/Root 1 0 R");
    d.store = *core::DocumentStore::open(b.bytes(), true);
    auto page = d.store->resolve(core::ObjectRef{3, 0});
    d.page = *(*page)->as_dict();
    d.resources = *d.page.get("Resources")->as_dict();
    return d;
  }();
  return d;
}

void BM_PaintProfile(benchmark::State& state) {
  const Doc& d = doc();
  for (auto _ : state) {
    auto profile = text::paint_profile::get_paint_profile(d.store, core::ObjectRef{3, 0}, &d.page, d.resources,
                                                          text::paint_profile::ScopeOrigin::Direct);
    benchmark::DoNotOptimize(profile.operators.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.content_size));
}
BENCHMARK(BM_PaintProfile);

}  // namespace

BENCHMARK_MAIN();
