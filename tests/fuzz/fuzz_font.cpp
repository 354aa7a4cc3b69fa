// Standalone font handles over hostile font programs: parsing, the name
// records, coverage, glyph boxes and the code point listing. Besides
// crashes, the target checks that the listing and the coverage agree and
// that the listing stays inside the Unicode range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/utf8.h"
#include "fonts/font.h"

using namespace pagewren;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto font = fonts::Font::from_program(std::span<const std::uint8_t>(data, size), "helv");
  if (!font) return 0;
  check(core::is_valid_utf8(font->name()));
  (void)font->glyph_count();
  const auto codepoints = font->valid_codepoints();
  check(std::is_sorted(codepoints.begin(), codepoints.end()));
  check(std::adjacent_find(codepoints.begin(), codepoints.end()) == codepoints.end());
  check(codepoints.empty() || codepoints.back() <= 0x10FFFF);
  for (std::uint32_t c : {0x20u, 0x41u, 0xE9u, 0x4E00u, 0x1F600u}) {
    check(font->has_glyph(c) == std::binary_search(codepoints.begin(), codepoints.end(), c));
    (void)font->glyph_bbox(c);
  }
  for (std::size_t i = 0; i < codepoints.size() && i < 64; ++i) (void)font->glyph_bbox(codepoints[i]);
  return 0;
}
