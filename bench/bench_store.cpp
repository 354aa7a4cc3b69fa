// Document store: opening a large generated file and resolving every object.
//
//   BM_OpenResolveAll/<objects>   open + resolve every object; items/s = objects/s
//   BM_OpenOnly/<objects>/<MiB>   open alone, with <MiB> of stream data padding
//                                 the file: the cost follows the table size,
//                                 not the file size
//   BM_ResolveCached/<objects>    resolve every object of an already loaded store
#include <benchmark/benchmark.h>

#include <string>

#include "core/store.h"

namespace {

using namespace pagewren::core;

// A document with `objects` objects besides the catalog and page tree: page
// dictionaries referring to small content streams, and `padding` bytes of
// stream data in one extra stream.
SharedBytes make_document(std::uint32_t objects, std::size_t padding) {
  std::string out = "%PDF-1.7\n";
  out.reserve(padding + std::size_t{objects} * 160 + 4096);  // one buffer: no freed copies in the heap
  std::vector<std::uint64_t> offsets(objects + 4, 0);
  auto begin = [&](std::uint32_t n) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n";
  };
  const std::uint32_t first = 4;
  const std::uint32_t pages = objects / 2;
  begin(1);
  out += "<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
  begin(2);
  out += "<</Type/Pages/Count " + std::to_string(pages) + "/Kids[";
  for (std::uint32_t i = 0; i < pages; ++i) out += std::to_string(first + 2 * i) + " 0 R ";
  out += "]>>\nendobj\n";
  begin(3);
  out += "<</Length " + std::to_string(padding) + ">>stream\n" + std::string(padding, 'x') + "\nendstream\nendobj\n";
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t page = first + 2 * i, content = page + 1;
    begin(page);
    out += "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + std::to_string(content) +
           " 0 R/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>>>\nendobj\n";
    begin(content);
    const std::string text = "BT /F1 12 Tf 72 720 Td (page " + std::to_string(i) + ") Tj ET";
    out += "<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream\nendobj\n";
  }
  const std::uint32_t size = first + 2 * pages;
  const std::uint64_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
  char line[32];
  for (std::uint32_t n = 1; n < size; ++n) {
    std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offsets[n]));
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(size) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return make_shared_bytes(std::move(out));
}

void BM_OpenResolveAll(benchmark::State& state) {
  const auto doc = make_document(static_cast<std::uint32_t>(state.range(0)), 0);
  std::int64_t resolved = 0;
  for (auto _ : state) {
    auto store = DocumentStore::open(doc, true);
    if (!store) state.SkipWithError("open failed");
    const std::uint32_t n = (*store)->xref_length();
    for (std::uint32_t i = 1; i < n; ++i) {
      auto obj = (*store)->resolve(i, 0);
      benchmark::DoNotOptimize(obj);
    }
    resolved += n - 1;
  }
  state.SetItemsProcessed(resolved);
  state.SetBytesProcessed(static_cast<std::int64_t>(doc->size()) * state.iterations());
}
BENCHMARK(BM_OpenResolveAll)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenOnly(benchmark::State& state) {
  const auto doc = make_document(static_cast<std::uint32_t>(state.range(0)),
                                 static_cast<std::size_t>(state.range(1)) << 20);
  for (auto _ : state) {
    auto store = DocumentStore::open(doc, true);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenOnly)->Args({10000, 0})->Args({10000, 64})->Args({100000, 0})->Unit(benchmark::kMicrosecond);

void BM_ResolveCached(benchmark::State& state) {
  const auto doc = make_document(static_cast<std::uint32_t>(state.range(0)), 0);
  auto store = *DocumentStore::open(doc, true);
  const std::uint32_t n = store->xref_length();
  for (std::uint32_t i = 1; i < n; ++i) (void)store->resolve(i, 0);
  for (auto _ : state) {
    for (std::uint32_t i = 1; i < n; ++i) {
      auto obj = store->resolve(i, 0);
      benchmark::DoNotOptimize(obj);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n - 1) * state.iterations());
}
BENCHMARK(BM_ResolveCached)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
