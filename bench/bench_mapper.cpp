// Font mapper hot paths, run once per shown glyph: splitting show strings
// into codes, code-to-Unicode over a large /ToUnicode CMap, and widths.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/object.h"
#include "fonts/mapper.h"

namespace {

using namespace pagewren;
using namespace pagewren::fonts;

// Builds font dictionaries in memory and times making a mapper from them and running codes through
// it. This class stands in for a document: benchmarks fill its map by object number, lookups
// ignore the generation, and an unknown number gives null. Stream data is returned only for bodies
// held already decoded, the form in which stream() wraps its bytes. One composite mapper is shared
// by the lookup and show-string benchmarks, while the build benchmark makes a new one in each
// iteration.
class Reader : public ObjectReader {
 public:
  std::shared_ptr<const core::PdfObject> resolve(core::ObjectRef ref) const override {
    auto it = objects.find(ref.num);
    return it == objects.end() ? nullptr : it->second;
  }
  std::optional<core::SharedBytes> stream_data(const core::PdfStream& s) const override {
    if (const auto* d = std::get_if<core::StreamDecoded>(&s.body)) return d->data;
    return std::nullopt;
  }
  std::map<std::uint32_t, std::shared_ptr<const core::PdfObject>> objects;
};

core::PdfObject stream(std::string bytes) {
  return core::PdfObject(core::PdfStream{core::StreamDecoded{core::make_shared_bytes(std::move(bytes))}, {}});
}

// A /ToUnicode CMap of 40000 bfchar entries and 2000 bfranges over two-byte
// codes, written in blocks of 100 as producers do, with some overlaps so
// that "last entry wins" matters.
std::string large_to_unicode() {
  std::string s = "1 begincodespacerange <0000> <ffff> endcodespacerange\n";
  char buf[64];
  std::mt19937 rng(11);
  for (int block = 0; block < 20; ++block) {
    s += "100 beginbfrange\n";
    for (int k = 0; k < 100; ++k) {
      // Each range covers 21 codes and starts 30 after the one before, so ranges never overlap
      // each other. The second is <001E> <0032> <4E1E>, and the last starts at 59970, which still
      // fits four hex digits.
      const unsigned lo = (block * 100 + k) * 30;
      std::snprintf(buf, sizeof buf, "<%04X> <%04X> <%04X>\n", lo, lo + 20, 0x4E00 + lo % 0x5000);
      s += buf;
    }
    s += "endbfrange\n";
  }
  for (int block = 0; block < 400; ++block) {
    s += "100 beginbfchar\n";
    for (int k = 0; k < 100; ++k) {
      // The 40000 codes are drawn at random from 65536, so some repeat and many fall inside the
      // ranges above. Coming later in the text, these entries are the ones that must win.
      std::snprintf(buf, sizeof buf, "<%04X> <%04X>\n", static_cast<unsigned>(rng() % 0x10000),
                    static_cast<unsigned>(0x3000 + rng() % 0x6000));
      s += buf;
    }
    s += "endbfchar\n";
  }
  return s;
}

// The mapper is built on first use and kept for the whole run. The reader it is built from is gone
// once the lambda returns, so the mapper must not depend on it afterwards.
const FontMapper& composite_mapper() {
  static const FontMapper m = [] {
    Reader r;
    // The number 1 must match the ToUnicode reference set on the font below.
    r.objects[1] = std::make_shared<const core::PdfObject>(stream(large_to_unicode()));
    core::Dictionary descendant;
    core::Array w;
    for (int i = 0; i < 200; ++i) {
      // Each pair is a first CID and a list of widths for consecutive CIDs. With i = 1, CIDs 50,
      // 51 and 52 get 500, 600 and 700. Only 600 CIDs are covered, so most random codes fall back
      // to the default width.
      w.emplace_back(std::int64_t{i * 50});
      w.emplace_back(core::Array{core::PdfObject(500), core::PdfObject(600), core::PdfObject(700)});
    }
    descendant.set("W", core::PdfObject(std::move(w)));
    core::Dictionary font;
    font.set("Subtype", core::PdfObject::name("Type0"));
    // Identity-H reads two-byte codes and uses them unchanged as CIDs, so the W entries above
    // apply directly to the codes.
    font.set("Encoding", core::PdfObject::name("Identity-H"));
    font.set("ToUnicode", core::PdfObject::ref(1));
    font.set("DescendantFonts", core::PdfObject(core::Array{core::PdfObject(std::move(descendant))}));
    return FontMapper::from_font_dict(font, r);
  }();
  return m;
}

std::vector<std::uint32_t> random_codes(std::size_t n) {
  std::mt19937 rng(5);
  std::vector<std::uint32_t> out(n);
  for (auto& c : out) c = rng() % 0x10000;
  return out;
}

void BM_ToUnicodeLargeCMap(benchmark::State& state) {
  const FontMapper& m = composite_mapper();
  const auto codes = random_codes(4096);
  std::u32string buf;
  // Reserving up front keeps buffer growth out of the timed lookups.
  buf.reserve(16);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.to_unicode(codes[i], buf));
    // The mask wraps the index without a division. It works because 4096 is a power of two and
    // must change together with the number of codes.
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToUnicodeLargeCMap);

void BM_BuildLargeToUnicode(benchmark::State& state) {
  const std::string text = large_to_unicode();
  Reader r;
  r.objects[1] = std::make_shared<const core::PdfObject>(stream(text));
  core::Dictionary font;
  font.set("Subtype", core::PdfObject::name("Type0"));
  font.set("ToUnicode", core::PdfObject::ref(1));
  // Every iteration builds the mapper from the dictionary again, including the CMap parse, which
  // is why the rate is given in bytes of CMap text.
  for (auto _ : state) benchmark::DoNotOptimize(FontMapper::from_font_dict(font, r));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BuildLargeToUnicode);

// Split, map to text and measure a 4 KiB show string of a composite font.
void BM_ShowStringComposite(benchmark::State& state) {
  const FontMapper& m = composite_mapper();
  std::string bytes;
  for (std::uint32_t c : random_codes(2048)) {
    // Codes are stored high byte first, as Identity-H expects: 0x1234 becomes 0x12 0x34. The 2048
    // codes thus fill 4096 bytes.
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c));
  }
  std::u32string buf;
  for (auto _ : state) {
    double total = 0;
    // Reading advances the reader to the end of the string, so each iteration needs a new one.
    CodeReader r = m.reader(bytes);
    while (auto code = FontMapper::next_code(r)) {
      m.to_unicode(code->code, buf);
      total += m.width(code->code);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_ShowStringComposite);

// The same for a simple font with an /Encoding /Differences and /Widths.
void BM_ShowStringSimple(benchmark::State& state) {
  Reader reader;
  core::Dictionary font;
  font.set("Subtype", core::PdfObject::name("Type1"));
  font.set("BaseFont", core::PdfObject::name("Helvetica"));
  core::Dictionary enc;
  enc.set("BaseEncoding", core::PdfObject::name("WinAnsiEncoding"));
  // Differences lists a start code and then names, so this gives code 1 the glyph name fi.
  enc.set("Differences", core::PdfObject(core::Array{core::PdfObject(1), core::PdfObject::name("fi")}));
  font.set("Encoding", core::PdfObject(std::move(enc)));
  const FontMapper m = FontMapper::from_font_dict(font, reader);
  std::string bytes;
  // Cycles through codes 32 to 126, the printable ASCII characters. Each is one byte, so the
  // string holds 4096 codes, the count used for the item rate.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(32 + i % 95));
  std::u32string buf;
  for (auto _ : state) {
    double total = 0;
    CodeReader r = m.reader(bytes);
    while (auto code = FontMapper::next_code(r)) {
      m.to_unicode(code->code, buf);
      total += m.width(code->code);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ShowStringSimple);

}  // namespace

BENCHMARK_MAIN();
