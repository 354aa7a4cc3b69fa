// Writer: full save of a large generated document with garbage level 3 and
// deflate, the way `Document.save(garbage=3, deflate=True)` runs it.
//
//   BM_FullSaveGarbage3Deflate/<pages>  open + load every object + garbage
//       pass + compression + layout; bytes/s = input file bytes per second
//   BM_FullSavePlain/<pages>            the same without garbage or deflate
//   BM_IncrementalSave/<pages>          one edited object appended
//
// The generated file: per page a page dictionary, a font dictionary (all
// identical, so level 3 merges them), a content stream of about 4 KiB and an
// unreferenced object; half of the content streams are replaced through the
// change set by decoded bodies, which deflate compresses.
// Set PAGEWREN_BENCH_WRITER_FILE to a path to also write the generated file
// there (to time another tool rewriting the same input).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/store.h"
#include "core/writer.h"

namespace {

using namespace pagewren::core;

std::string page_text(std::uint32_t i) {
  std::string t;
  t.reserve(4200);
  t += "BT /F1 10 Tf 72 760 Td 12 TL\n";
  for (int line = 0; t.size() < 4000; ++line) {
    t += "(Page " + std::to_string(i) + " line " + std::to_string(line) +
         ": the quick brown fox jumps over the lazy dog) Tj T*\n";
  }
  t += "ET";
  return t;
}

SharedBytes make_document(std::uint32_t pages) {
  std::string out = "%PDF-1.7\n";
  const std::uint32_t per = 4, first = 3;
  const std::uint32_t size = first + per * pages;
  std::vector<std::uint64_t> offsets(size, 0);
  auto begin = [&](std::uint32_t n) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n";
  };
  begin(1);
  out += "<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
  begin(2);
  out += "<</Type/Pages/Count " + std::to_string(pages) + "/Kids[";
  for (std::uint32_t i = 0; i < pages; ++i) out += std::to_string(first + per * i) + " 0 R ";
  out += "]>>\nendobj\n";
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t page = first + per * i;
    begin(page);
    out += "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + std::to_string(page + 1) +
           " 0 R/Resources<</Font<</F1 " + std::to_string(page + 2) + " 0 R>>>>>>\nendobj\n";
    begin(page + 1);
    const std::string text = page_text(i);
    out += "<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream\nendobj\n";
    begin(page + 2);
    out += "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>\nendobj\n";
    begin(page + 3);
    out += "(unreferenced " + std::to_string(i) + ")\nendobj\n";
  }
  const std::uint64_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
  char line[32];
  for (std::uint32_t n = 1; n < size; ++n) {
    std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offsets[n]));
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(size) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  if (const char* path = std::getenv("PAGEWREN_BENCH_WRITER_FILE")) std::ofstream(path, std::ios::binary) << out;
  return make_shared_bytes(std::move(out));
}

StoreHandle open_edited(const SharedBytes& src, std::uint32_t pages) {
  auto s = DocumentStore::open(src, false);
  if (!s) return nullptr;
  for (std::uint32_t i = 0; i < pages; i += 2) {
    (void)(*s)->put_stream(3 + 4 * i + 1, Dictionary(), page_text(i) + "\n% edited", false);
  }
  return *s;
}

void run_full(benchmark::State& state, const pagewren::core::writer::SaveOptions& o) {
  const auto pages = static_cast<std::uint32_t>(state.range(0));
  SharedBytes src = make_document(pages);
  std::size_t written = 0;
  for (auto _ : state) {
    auto s = open_edited(src, pages);
    if (!s) {
      state.SkipWithError("open failed");
      return;
    }
    auto out = pagewren::core::writer::write_full(*s, o);
    if (!out) {
      state.SkipWithError(out.error().display().c_str());
      return;
    }
    written = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src->size()));
  state.counters["in_MiB"] = static_cast<double>(src->size()) / 1048576.0;
  state.counters["out_MiB"] = static_cast<double>(written) / 1048576.0;
}

void BM_FullSaveGarbage3Deflate(benchmark::State& state) {
  pagewren::core::writer::SaveOptions o;
  o.garbage = 3;
  o.deflate = true;
  run_full(state, o);
}
BENCHMARK(BM_FullSaveGarbage3Deflate)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FullSavePlain(benchmark::State& state) { run_full(state, {}); }
BENCHMARK(BM_FullSavePlain)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_IncrementalSave(benchmark::State& state) {
  const auto pages = static_cast<std::uint32_t>(state.range(0));
  SharedBytes src = make_document(pages);
  auto s = DocumentStore::open(src, false);
  if (!s || !(*s)->update_object(4, PdfObject::string("edited"))) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    auto out = pagewren::core::writer::write_incremental(**s, {});
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src->size()));
}
BENCHMARK(BM_IncrementalSave)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
