// Decoded-output throughput of the stream filters. FlateDecode is compared
// with plain zlib uncompress() over the same data: uncompress() is told the
// output size and writes into a buffer of that size, the pipeline has to
// grow its buffer, so the gap between the two is the pipeline's overhead.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "core/filters.h"

using namespace pagewren::core;
namespace f = pagewren::core::filters;

namespace {

// Builds two 8 MiB inputs, one text and one image, and times several ways of decoding their
// encoded forms. The inputs are made on first use and then shared by the benchmarks, whose
// argument picks text (0) or image (1). The predictor and ASCII85 cases derive their own encoded
// data from the image input. Rates count decoded bytes, so inputs that compress differently can
// still be compared.
constexpr std::size_t kSize = 8 << 20;

// Content-stream-like text: operators, numbers and strings.
Bytes content_data() {
  // The fixed seed makes repeated calls return the same bytes. sample() depends on this, since it
  // calls the generator once for the plain data and again for the compressed data.
  std::mt19937 rng(11);
  auto r = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  Bytes s;
  // The last piece can overshoot kSize by less than the 128 bytes of buf, so this reserve avoids
  // any reallocation.
  s.reserve(kSize + 256);
  char buf[128];
  while (s.size() < kSize) {
    switch (rng() % 5) {
      case 0:
        std::snprintf(buf, sizeof buf, "BT /F%u %u Tf %u %u Td ", r(4) + 1, r(20) + 6, r(600), r(800));
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "(word%u and more text %u) Tj\n", r(5000), r(100));
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f rg ", r(100) / 100.0, r(100) / 100.0, r(100) / 100.0);
        break;
      case 3:
        std::snprintf(buf, sizeof buf, "%u %u m %u %u l S\n", r(600), r(800), r(600), r(800));
        break;
      default:
        std::snprintf(buf, sizeof buf, "ET Q q 1 0 0 1 %u %u cm\n", r(600), r(800));
        break;
    }
    s += buf;
  }
  // Cuts off the overshoot, which may end the text in the middle of an operator.
  s.resize(kSize);
  return s;
}

// Photo-like RGB samples: smooth gradients with noise, less compressible.
Bytes image_data() {
  std::mt19937 rng(5);
  Bytes s(kSize, '\0');
  const std::size_t width = 1024;
  for (std::size_t i = 0; i < kSize; ++i) {
    const std::size_t px = i / 3, x = px % width, y = px / width;
    // Each channel has its own vertical slope. At x = 40, y = 20 the third channel gives (40 + 60)
    // / 4 = 25, and the noise then makes it 25 to 30. Larger values wrap at 256 when stored as a
    // byte.
    const unsigned base = static_cast<unsigned>((x + y * (i % 3 + 1)) / 4);
    s[i] = static_cast<char>(base + rng() % 6);
  }
  return s;
}

// Pairs compressed data with the output expected from decoding it. For the predictor case z holds
// filtered rows, so raw is not simply the inflated z.
struct Sample {
  Bytes raw;
  Bytes z;
};

// The first call builds both inputs, whichever is asked for, so callers fetch their sample before
// the timed loop starts.
const Sample& sample(int which) {
  static const Sample content{content_data(), f::deflate_encode(content_data())};
  static const Sample image{image_data(), f::deflate_encode(image_data())};
  return which == 0 ? content : image;
}

void set_label(benchmark::State& state, const Sample& s) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.raw.size()));
  state.SetLabel(std::to_string(s.z.size()) + " -> " + std::to_string(s.raw.size()) + " bytes");
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  auto out = std::make_unique<unsigned char[]>(s.raw.size());
  for (auto _ : state) {
    // uncompress() reads the capacity from len and overwrites it with the output size, so it is
    // set again each time.
    uLongf len = s.raw.size();
    if (uncompress(out.get(), &len, reinterpret_cast<const Bytef*>(s.z.data()), s.z.size()) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.get());
  }
  set_label(state, s);
}

// The same inflation in 64 KiB output steps into a reused buffer: what the
// stepping costs inside zlib, before any buffer management.
void BM_ZlibSteps64K(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  // The output is exactly 128 steps of 65536 bytes. When the last full step ends, inflate may
  // still have to read the end of the stream, and the spare byte gives that extra call some output
  // room.
  auto out = std::make_unique<unsigned char[]>(s.raw.size() + 1);
  for (auto _ : state) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(s.z.data()));
    z.avail_in = static_cast<uInt>(s.z.size());
    int st;
    do {
      // total_out advances with each call, so the steps fill one contiguous buffer.
      z.next_out = out.get() + z.total_out;
      z.avail_out = static_cast<uInt>(std::min<std::size_t>(65536, s.raw.size() + 1 - z.total_out));
      st = inflate(&z, Z_NO_FLUSH);
    } while (st == Z_OK);
    if (st != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.get());
  }
  set_label(state, s);
}

void BM_FlateDecode(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  const Limits limits;
  for (auto _ : state) {
    auto r = f::flate_decode(s.z, limits);
    if (!r || r->size() != s.raw.size()) state.SkipWithError("flate_decode failed");
    benchmark::DoNotOptimize(r->data());
  }
  set_label(state, s);
}

void BM_PipelineFlate(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  const Limits limits;
  Dictionary d;
  d.set("Filter", PdfObject::name("FlateDecode"));
  for (auto _ : state) {
    auto r = f::decode(d, s.z, limits);
    if (!r || r->data.size() != s.raw.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  set_label(state, s);
}

// FlateDecode with the PNG Up predictor over 3072-byte rows.
void BM_PipelineFlatePng(benchmark::State& state) {
  static const Sample png = [] {
    const Bytes& raw = sample(1).raw;
    // One row is 1024 pixels of 3 bytes, which must agree with the Columns and Colors set below.
    const std::size_t row = 3072;
    Bytes rows;
    // Only whole rows are encoded: 2730 rows, or 8386560 bytes, leaving out the last 2048. The
    // expected data is trimmed to match.
    for (std::size_t i = 0; i + row <= raw.size(); i += row) {
      // Every row starts with its PNG filter type, and 2 means Up: each byte is stored as its
      // difference from the byte above, modulo 256. A 10 below a 250 is stored as 16, and the
      // first row is taken against zeros.
      rows.push_back('\2');
      for (std::size_t j = 0; j < row; ++j)
        rows.push_back(static_cast<char>(raw[i + j] - (i >= row ? raw[i + j - row] : 0)));
    }
    return Sample{raw.substr(0, raw.size() / row * row), f::deflate_encode(rows)};
  }();
  const Limits limits;
  Dictionary parms;
  parms.set("Predictor", 12);
  parms.set("Colors", 3);
  parms.set("Columns", 1024);
  Dictionary d;
  d.set("Filter", PdfObject::name("FlateDecode"));
  d.set("DecodeParms", parms);
  for (auto _ : state) {
    auto r = f::decode(d, png.z, limits);
    // This compares contents and not just sizes, and it runs inside the timed loop, so it adds to
    // the measured time.
    if (!r || r->data != png.raw) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r->data.data());
  }
  set_label(state, png);
}

void BM_Ascii85(benchmark::State& state) {
  static const Bytes encoded = [] {
    const Bytes& raw = sample(1).raw;
    Bytes out;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
      std::uint32_t v = 0;
      for (int j = 0; j < 4; ++j) v = v << 8 | static_cast<unsigned char>(raw[i + j]);
      char d[5];
      // Digits come out lowest first, so the group is filled from the back. Bytes 0 0 0 90 give v
      // = 90, whose last two digits are 1 and 5, written as '"' and '&' after three '!'.
      for (int j = 4; j >= 0; --j) { d[j] = static_cast<char>('!' + v % 85); v /= 85; }
      out.append(d, 5);
    }
    return out;
  }();
  const Limits limits;
  for (auto _ : state) {
    auto r = f::ascii85_decode(encoded, limits);
    benchmark::DoNotOptimize(r->data());
  }
  // Five encoded characters stand for four decoded bytes, so this counts output like the other
  // benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (encoded.size() / 5 * 4)));
}

}  // namespace

BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibSteps64K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlateDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineFlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineFlatePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ascii85)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
