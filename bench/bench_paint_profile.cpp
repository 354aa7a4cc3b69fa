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

#include "../tests/support/test_pdf.h"
#include "content/paint_profile.h"
#include "core/store.h"
#include "dense_content.h"

namespace {

using namespace pagewren;

std::string make_content() { return bench::dense_content(" /GS0 gs"); }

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
    testpdf::PdfBuilder b;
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
    auto profile = content::paint_profile::get_paint_profile(d.store, core::ObjectRef{3, 0}, &d.page, d.resources,
                                                          content::paint_profile::ScopeOrigin::Direct);
    benchmark::DoNotOptimize(profile.operators.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.content_size));
}
BENCHMARK(BM_PaintProfile);

}  // namespace

BENCHMARK_MAIN();
