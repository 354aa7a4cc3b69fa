// Cross-reference reading and the repair scan, on ordinary files and on
// crafted ones that would make a naive scan quadratic.
#include <benchmark/benchmark.h>

#include <string>

#include "core/repair.h"
#include "core/xref.h"

using namespace pagewren::core;

namespace {

// n small objects and a classic table.
std::string ordinary_file(int n) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::uint64_t> offsets;
  for (int i = 1; i <= n; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i) + " 0 obj\n<< /Type /Thing /Index " + std::to_string(i) +
           " /Kids [1 0 R 2 0 R] /Name (object) >>\nendobj\n";
  }
  const std::uint64_t at = out.size();
  out += "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::uint64_t off : offsets) {
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(n + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) +
         "\n%%EOF\n";
  return out;
}

void BM_ReadChain(benchmark::State& state) {
  const std::string file = ordinary_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto t = xref::read_chain(file, 0, Limits{});
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadChain)->Arg(1000)->Arg(100000);

void BM_RepairOrdinary(benchmark::State& state) {
  const std::string file = ordinary_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Diagnostics d;
    auto t = repair::scan(file, Limits{}, d);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RepairOrdinary)->Arg(1000)->Arg(100000);

// Every header opens something that never closes: a literal string, or a
// stream without "endstream". Time must grow linearly with the count.
void BM_RepairUnterminated(benchmark::State& state) {
  const bool streams = state.range(1) != 0;
  std::string file = "%PDF-1.4\n";
  for (int i = 1; i <= state.range(0); ++i) {
    file += std::to_string(i) + (streams ? " 0 obj <</Type/ObjStm/N 1/First 4>> stream\n" : " 0 obj (\n");
  }
  for (auto _ : state) {
    Diagnostics d;
    auto t = repair::scan(file, Limits{}, d);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RepairUnterminated)->Args({10000, 0})->Args({100000, 0})->Args({10000, 1})->Args({100000, 1});

}  // namespace

BENCHMARK_MAIN();
