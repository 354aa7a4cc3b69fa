// Font programs read for drawing glyphs. The input is a font program as a
// PDF would embed it: a TrueType/OpenType face, a bare CFF program or a
// Type 1 program (plain, hexadecimal or PFB). Whatever loads has its
// lookups asked and its first glyphs outlined. The input is also run as one
// Type 1 charstring against a program whose subroutines are slices of it,
// so the interpreter sees arbitrary operator sequences directly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "render/glyph_font.h"
#include "render/type1_charstring.h"
#include "render/type1_program.h"

using namespace pagewren;

namespace {

class CountingSink final : public render::GlyphOutlineSink {
 public:
  void move(float, float) override { ++calls; }
  void line(float, float) override { ++calls; }
  void quad(float, float, float, float) override { ++calls; }
  void curve(float, float, float, float, float, float) override { ++calls; }
  void close() override { ++calls; }
  std::size_t calls = 0;
};

void exercise(const render::GlyphFont& font) {
  const std::uint32_t count = font.glyph_count();
  for (std::uint32_t g = 0; g < count && g < 64; ++g) {
    (void)render::outline_glyph(font, static_cast<std::uint16_t>(g));
  }
  (void)font.glyph_index_for_char('A');
  (void)font.glyph_index_by_name("a");
  (void)font.glyph_for_symbol_code(0x41);
  (void)font.glyph_for_builtin_code(0x41);
  // A CID-keyed program's glyphs are loaded by CID: outline a few past the
  // first glyphs too.
  for (std::uint32_t cid : {1u, 28u, 1000u, 0xFFFFu}) {
    if (auto g = font.glyph_for_cid(cid)) (void)render::outline_glyph(font, *g);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto font = render::load_glyph_font(bytes)) exercise(*font);

  render::type1::Type1Font program;
  const std::size_t third = size / 3;
  program.subrs.emplace_back(data, data + third);
  program.subrs.emplace_back(data + third, data + 2 * third);
  program.charstrings.emplace("A", render::type1::ByteString(data + third, data + size));
  program.glyph_names = {"A"};
  program.glyph_ids.emplace("A", 0);
  CountingSink sink;
  render::type1::CharstringState state(program, sink);
  (void)render::type1::run_charstring(state, bytes);
  (void)render::type1::outline_glyph(program, 0, sink);
  return 0;
}
