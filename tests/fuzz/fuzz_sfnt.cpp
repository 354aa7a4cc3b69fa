// Font programs from outside: the sfnt reader (directory, metrics, names,
// every cmap format), font parsing and the whole-font CID map, the
// subsetter, taking a face out of a collection, and embedding the result
// into a small document (CFF programs through HarfBuzz). The input is the
// font file; faces 0 and 1 are tried.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store.h"
#include "edit/fontfile.h"
#include "fonts/sfnt.h"
#include "fonts/subset.h"
#include "fuzz_limits.h"

using namespace pagewren;

namespace {

constexpr std::string_view kDocument =
    "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    "trailer\n<< /Size 3 /Root 1 0 R >>\n%%EOF\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const std::string_view font(reinterpret_cast<const char*>(raw), size);
  const fonts::sfnt::CidMap drawn = {{0, 0x20}, {1, 'A'}, {2, 'B'}, {3, 0xE9}, {36, 0x1F600}, {500, 'z'}, {65535, 'y'}};

  for (std::uint32_t index : {0u, 1u}) {
    if (auto face = fonts::sfnt::Face::open(font, index)) {
      (void)face->advance(1);
      for (const auto& n : face->names()) (void)fonts::sfnt::utf16be_to_utf8(n.bytes);
      const auto unicode = face->unicode_subtables();
      for (std::uint32_t cp : {0x20u, 0x41u, 0xFFFFu, 0x1F600u}) (void)fonts::sfnt::unicode_glyph(unicode, cp);
      std::size_t budget = 4096;
      for (const auto& s : face->cmap_subtables()) s.for_each([&](std::uint32_t, std::uint16_t) { return --budget > 0; });
    }
    (void)fonts::subset::subset_truetype(font, index, drawn);
    (void)fonts::subset::single_face(font, index);
  }

  auto parsed = edit::fontfile::parse_font(font, 0);
  if (!parsed) return 0;
  (void)edit::fontfile::build_cid_map(*parsed);
  (void)edit::fontfile::check_font_program(font);
  edit::fontfile::GlyphLookup lookup(*parsed);
  edit::CidMap used;
  for (char32_t c : std::u32string_view(U"Az\u00E9\U0001F600")) used[lookup.glyph(c)] = c;
  auto store = core::DocumentStore::open(core::make_shared_bytes(std::string(kDocument)), true, fuzz::fuzz_limits());
  if (store) (void)edit::fontfile::embed_type0(*parsed, **store, used);
  return 0;
}
