// Font-table hot paths: CMap parsing of the largest carried CMap, per-glyph
// lookups (CID, glyph names, widths) and text measuring.
#include <benchmark/benchmark.h>

#include <string>

#include "core/embedded.h"
#include "fonts/cid_collections.h"
#include "fonts/cmap.h"
#include "fonts/glyph_list.h"
#include "fonts/standard_fonts.h"

// Times parsing of one embedded CMap and then single lookups in font tables. The lookup loops step
// through a fixed range or a short list of inputs, so each result is an average over hits, special
// forms and misses. Tables are fetched before timing where the API hands them out.
PAGEWREN_DECLARE_EMBEDDED(cmap_unicns_ucs2_h)

namespace {

using namespace pagewren::fonts;

void BM_ParseUniCnsUcs2(benchmark::State& state) {
  const auto text = PAGEWREN_EMBEDDED(cmap_unicns_ucs2_h);
  for (auto _ : state) benchmark::DoNotOptimize(cmap::parse_cmap(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseUniCnsUcs2);

void BM_CidForCode(benchmark::State& state) {
  // The result is dropped; the call moves any first-use work out of the timed loop.
  fontdata::cid_for_code(CidCollection::Cns1, 0x4E00);
  std::uint32_t code = 0x4E00;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fontdata::cid_for_code(CidCollection::Cns1, code));
    // Cycles through the 20902 ideographs from U+4E00 to U+9FA5.
    code = code == 0x9FA5 ? 0x4E00 : code + 1;
  }
}
BENCHMARK(BM_CidForCode);

void BM_CidToUnicode(benchmark::State& state) {
  const CidUnicodeIndex& idx = fontdata::cid_to_unicode_table(CidCollection::Japan1);
  std::uint32_t cid = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(idx.lookup(cid));
    cid = (cid + 1) % 20000;
  }
}
BENCHMARK(BM_CidToUnicode);

void BM_GlyphNameToText(benchmark::State& state) {
  // The names mix plain entries with a uniXXXX form, an underscore-joined ligature, a dotted
  // suffix and an unknown name, which take different routes to their text.
  const char* names[] = {"A", "eacute", "uni4E00", "f_i", "a1", "quoteright", "A.sc", "nosuchname"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(agl::glyph_name_to_text(names[i]));
    i = (i + 1) % std::size(names);
  }
}
BENCHMARK(BM_GlyphNameToText);

void BM_CharWidth(benchmark::State& state) {
  const WidthTable& t = *std_widths::table_for("Helvetica");
  // Helvetica has no glyph for 0x4E00, so the mix includes a failed lookup.
  const std::uint32_t cps[] = {0x41, 0xE9, 0x2014, 0x2019, 0x4E00, 0x20, 0x20AC, 0x7A};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std_widths::char_width(t, cps[i]));
    i = (i + 1) % std::size(cps);
  }
}
BENCHMARK(BM_CharWidth);

void BM_TextWidth(benchmark::State& state) {
  const std::string text = "The quick brown fox jumps over the lazy dog \xE2\x80\x94 caf\xC3\xA9.";
  for (auto _ : state) benchmark::DoNotOptimize(std_widths::text_width("Helvetica", text, 11));
  // Counts UTF-8 bytes, so the dash weighs three and the accented letter two.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextWidth);

}  // namespace
BENCHMARK_MAIN();
