// Per-pixel colour conversion: the paths image decoding takes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/colorspace.h"

namespace {

using namespace pagewren::core;
using namespace pagewren::core::colorspace;

// Fills in-memory pixel data with a repeating byte pattern and times turning it into RGB. Each
// benchmark builds its colour space and 65536 pixels before the timed loop, then sums one channel
// of every result so the compiler cannot drop the conversions. Rates are given in pixels.
std::string samples(std::size_t pixels, std::size_t components) {
  std::string s(pixels * components, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 37) & 0xFF);
  return s;
}

void BM_PixelCmyk(benchmark::State& state) {
  const ColorSpace cs{DeviceCMYK{}};
  const std::size_t n = 1 << 16;
  const std::string data = samples(n, 4);
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += pixel_to_rgb8(cs, n - 1, data, i)[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PixelCmyk);

void BM_PixelSeparationSampled(benchmark::State& state) {
  Sampled fn;
  fn.domain = {{0, 1}};
  fn.size = {256};
  // A tint from 0 to 1 is spread over the 256 table entries, so 0.2 lands on entry 51. Each entry
  // holds four one-byte outputs, one for each CMYK component of the alternate space.
  fn.encode = {{0, 255}};
  fn.decode = {{0, 1}, {0, 1}, {0, 1}, {0, 1}};
  fn.outputs = 4;
  fn.bits_per_sample = 8;
  fn.samples = make_shared_bytes(samples(256, 4));
  const ColorSpace cs{Separation{std::make_shared<const ColorSpace>(ColorSpace{DeviceCMYK{}}),
                                 std::make_shared<const PdfFunction>(PdfFunction{fn})}};
  const std::size_t n = 1 << 16;
  const std::string data = samples(n, 1);
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += pixel_to_rgb8(cs, n - 1, data, i)[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PixelSeparationSampled);

void BM_IndexedPalette(benchmark::State& state) {
  const Indexed ix{samples(256, 3), std::make_shared<const ColorSpace>(ColorSpace{DeviceRGB{}}), 255};
  const std::size_t n = 1 << 16;
  const std::string data = samples(n, 1);
  for (auto _ : state) {
    // The palette is rebuilt in every iteration, so its cost is spread over the 65536 lookups that
    // follow.
    const std::vector<Rgb8> palette = indexed_palette(ix);
    unsigned sum = 0;
    // The cast matters where char is signed: byte 0x80 would otherwise become a negative index.
    for (std::size_t i = 0; i < n; ++i) sum += palette[static_cast<unsigned char>(data[i])][1];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexedPalette);

}  // namespace

BENCHMARK_MAIN();
