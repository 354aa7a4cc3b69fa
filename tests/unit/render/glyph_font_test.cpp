// Glyph selection in font programs: a CID-keyed CFF subset whose charset
// holds CIDs 28, 43 and 104 (as subsetting TeX engines write them) draws
// each CID's own glyph and nothing for CIDs it does not hold.
#include "render/glyph_font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "render/glyph_outline.h"
#include "render/text_draw.h"

namespace pagewren::render {
namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/fonts/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The width of the outline the glyph selected for `cid` draws (each glyph of
// the fixture is a square of its own size), or none.
std::optional<double> drawn_width(const GlyphFont& font, std::uint32_t cid) {
  const std::uint16_t glyph = select_glyph(font, std::string_view{}, cid, true);
  if (glyph == 0) return std::nullopt;
  PathSink sink;
  if (!font.outline_into(glyph, sink)) return std::nullopt;
  auto path = std::move(sink).finish();
  if (!path) return std::nullopt;
  return path->bounds.x1 - path->bounds.x0;
}

TEST(GlyphFont, CidKeyedCffSubsetDrawsEachCidsGlyph) {
  const auto bytes = read_fixture("cid_subset.cff");
  ASSERT_FALSE(bytes.empty());
  auto font = load_glyph_font(bytes);
  ASSERT_TRUE(font) << font.error().display();
  ASSERT_EQ(font->kind(), GlyphFont::Kind::Cff);
  ASSERT_TRUE(font->has_cid_map());
  const std::vector<std::pair<std::uint32_t, std::optional<double>>> cases = {
      {28, 100.0}, {43, 200.0}, {104, 300.0},
      // Glyph positions and CIDs the charset does not hold draw nothing.
      {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {29, std::nullopt}, {105, std::nullopt},
      {70000, std::nullopt}};
  for (const auto& [cid, width] : cases) EXPECT_EQ(drawn_width(*font, cid), width) << "CID " << cid;
}

}  // namespace
}  // namespace pagewren::render
