// TrueType subsetting: kept glyphs and their ids, the rebuilt tables, the
// character map, the file layout and checksums, and the faults that make a
// subset yield nothing.
#include "fonts/subset.h"

#include <gtest/gtest.h>

#include <string>

#include "sfnt_builder.h"

namespace pagewren::fonts::subset {
namespace {

using sfnt::Directory;
using sfnt::tag;
using sfnt::u16;
using sfnt::u32;
using testing::be16;
using testing::be32;

std::string table_of(const std::string& font, const char (&t)[5]) {
  auto dir = Directory::open(font, 0);
  if (!dir) return "<no font>";
  auto b = dir->table(tag(t));
  return b ? std::string(*b) : "<absent>";
}

std::uint32_t file_sum(const std::string& font) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= font.size(); i += 4) sum += u32(font, i);
  return sum;
}

// The glyph bytes of glyph g in a (long-loca) subset.
std::string glyph_of(const std::string& font, std::uint32_t g) {
  const std::string loca = table_of(font, "loca");
  const std::string glyf = table_of(font, "glyf");
  return glyf.substr(u32(loca, 4 * g), u32(loca, 4 * g + 4) - u32(loca, 4 * g));
}

TEST(Subset, RealFontKeepsIdsDropsLayoutTables) {
  const std::string font = testing::liberation_sans();
  // H e l o space: glyphs 43, 72, 79, 82, 3.
  const sfnt::CidMap map = {{3, U' '}, {43, U'H'}, {72, U'e'}, {79, U'l'}, {82, U'o'}};
  auto sub = subset_truetype(font, 0, map);
  ASSERT_TRUE(sub);
  EXPECT_EQ(file_sum(*sub), 0xB1B0AFBAu);
  EXPECT_EQ(sub->size() % 4, 0u);
  auto dir = Directory::open(*sub, 0);
  ASSERT_TRUE(dir);
  std::vector<std::string> tags;
  for (const auto& r : dir->records()) tags.emplace_back(reinterpret_cast<const char*>(be32(r.tag).data()), 4);
  EXPECT_EQ(tags, (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca",
                                            "maxp", "name", "post", "prep"}));
  EXPECT_EQ(u16(table_of(*sub, "maxp"), 4), 83);
  EXPECT_EQ(u16(table_of(*sub, "hhea"), 34), 83);
  EXPECT_EQ(u16(table_of(*sub, "head"), 50), 1);
  EXPECT_EQ(table_of(*sub, "loca").size(), 84u * 4);
  EXPECT_EQ(table_of(*sub, "post").size(), 32u);
  EXPECT_EQ(table_of(*sub, "OS/2"), table_of(font, "OS/2"));
  // Kept glyphs are the source's bytes; the rest are empty.
  auto src = sfnt::Face::open(font, 0);
  EXPECT_EQ(glyph_of(*sub, 44), "");
  EXPECT_FALSE(glyph_of(*sub, 43).empty());
  // The subset's own character map gives the source ids.
  auto face = sfnt::Face::open(*sub, 0);
  ASSERT_TRUE(face);
  for (auto [gid, cp] : map) EXPECT_EQ(sfnt::unicode_glyph(face->unicode_subtables(), cp), gid);
  EXPECT_EQ(face->advance(36), 1366);  // A is not kept but keeps its metric
  // Same input, same bytes.
  EXPECT_EQ(subset_truetype(font, 0, map), sub);
  // A composite pulls in its component above every drawn glyph:
  // periodcentered (121) uses glyph 2130.
  auto dot = subset_truetype(font, 0, {{121, 0xB7}});
  ASSERT_TRUE(dot);
  EXPECT_EQ(u16(table_of(*dot, "maxp"), 4), 2131);
  // A collection's face is subset into a single font.
  auto from_ttc = subset_truetype(testing::make_collection(font, 2), 1, map);
  ASSERT_TRUE(from_ttc);
  EXPECT_EQ(u32(*from_ttc, 0), 0x00010000u);
}

TEST(Subset, GlyphCountLocaAndMetrics) {
  testing::SynthFont f;
  f.glyphs.assign(600, testing::simple_glyph());
  f.glyphs[500] = testing::simple_glyph(0x55, 5);  // odd length
  for (std::uint16_t g = 0; g < 600; ++g) f.metrics.push_back({static_cast<std::uint16_t>(100 + g), static_cast<std::int16_t>(g)});
  f.hmetrics = 400;  // glyph 500 takes advance 499's, bearing from the trailing array
  f.short_loca = true;
  const std::string font = f.build();
  auto sub = subset_truetype(font, 0, {{500, U'x'}});
  ASSERT_TRUE(sub);
  EXPECT_EQ(u16(table_of(*sub, "maxp"), 4), 501);
  EXPECT_EQ(table_of(*sub, "loca").size(), 502u * 4);
  EXPECT_EQ(glyph_of(*sub, 500), testing::simple_glyph(0x55, 5) + std::string(1, '\0'));
  EXPECT_EQ(glyph_of(*sub, 0), testing::simple_glyph());
  EXPECT_EQ(glyph_of(*sub, 1), "");
  const std::string hmtx = table_of(*sub, "hmtx");
  ASSERT_EQ(hmtx.size(), 501u * 4);
  EXPECT_EQ(u16(hmtx, 4 * 500), 100 + 399);
  EXPECT_EQ(u16(hmtx, 4 * 500 + 2), 500);
  EXPECT_EQ(u16(hmtx, 4 * 7), 107);

  // An empty map keeps glyph 0 only, with just the final cmap segment.
  auto empty = subset_truetype(font, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(u16(table_of(*empty, "maxp"), 4), 1);
  EXPECT_EQ(table_of(*empty, "loca").size(), 8u);
  const std::string cmap = table_of(*empty, "cmap");
  EXPECT_EQ(u16(cmap, 2), 1);
  EXPECT_EQ(u16(cmap, 12 + 6), 2);  // one segment
}

TEST(Subset, CharacterMapTables) {
  struct Case {
    const char* what;
    std::map<std::uint32_t, std::uint16_t> mapping;
    std::uint16_t segments;  // including the final one
    bool format12;
  };
  std::map<std::uint32_t, std::uint16_t> scattered;
  for (std::uint32_t i = 0; i < 9000; ++i) scattered[0x100 + 2 * i] = static_cast<std::uint16_t>(1 + i);
  const std::vector<Case> cases = {
      {"abc on 68..70: one run", {{'a', 68}, {'b', 69}, {'c', 70}}, 2, false},
      {"abc on 68, 70, 71: two runs", {{'a', 68}, {'b', 70}, {'c', 71}}, 3, false},
      {"U+FFFF is in neither subtable", {{0xFFFF, 5}}, 1, false},
      {"U+10000 adds format 12", {{'a', 68}, {0x10000, 9}}, 2, true},
      {"more than 8,189 segments: format 12 only", scattered, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = build_cmap(c.mapping);
    EXPECT_EQ(u16(t, 2), c.format12 ? 2 : 1);
    const std::uint32_t f4 = u32(t, 8);
    EXPECT_EQ(u16(t, f4), 4);
    EXPECT_EQ(u16(t, f4 + 6), 2 * c.segments);
    std::vector<sfnt::CmapSubtable> subtables;
    subtables.emplace_back(3, 1, std::string_view(t).substr(f4));
    if (c.format12) {
      const std::uint32_t f12 = u32(t, 16);
      EXPECT_EQ(u16(t, 12), 3);
      EXPECT_EQ(u16(t, 14), 10);
      EXPECT_EQ(u16(t, f12), 12);
      EXPECT_EQ(f12, 20 + u16(t, f4 + 2));
      subtables.emplace_back(3, 10, std::string_view(t).substr(f12));
    }
    for (auto [cp, g] : c.mapping) EXPECT_EQ(sfnt::unicode_glyph(subtables, cp), cp == 0xFFFF ? 0 : g) << cp;
  }
  // idDelta of the a..c run: 68 - 97 modulo 65536.
  const std::string abc = build_cmap({{'a', 68}, {'b', 69}, {'c', 70}});
  EXPECT_EQ(u16(abc, 12 + 16 + 4 * 2), 65507);
}

// Faults that make the subset yield nothing; none of them crashes or hangs.
TEST(Subset, FaultsYieldNothing) {
  const std::string font = testing::liberation_sans();
  const sfnt::CidMap map = {{36, U'A'}};
  auto dir = Directory::open(font, 0);
  const std::string loca(*dir->table(tag("loca")));
  const std::string glyf(*dir->table(tag("glyf")));
  struct Case {
    const char* what;
    std::string font;
  };
  std::string loca_past = loca;
  loca_past.replace(4 * 36, 8, be32(0) + be32(static_cast<std::uint32_t>(glyf.size() + 4)));
  std::string loca_backwards = loca;
  loca_backwards.replace(4 * 37, 4, be32(0));
  // Glyph 36 made a composite that refers to itself.
  std::string self = glyf;
  const std::uint32_t at = u32(loca, 4 * 36);
  self.replace(at, 16, be16(0xFFFF) + std::string(8, '\0') + be16(0) + be16(36) + std::string(2, '\0'));
  std::string no_hmetrics = testing::replace_table(font, tag("hhea"), std::string(*dir->table(tag("hhea"))).replace(34, 2, be16(0)));
  const std::vector<Case> faults = {
      {"loca past glyf", testing::replace_table(font, tag("loca"), loca_past)},
      {"loca out of order", testing::replace_table(font, tag("loca"), loca_backwards)},
      {"numberOfHMetrics 0", no_hmetrics},
      {"short head", testing::replace_table(font, tag("head"), std::string(20, '\0'))},
      {"not a font", std::string(1000, 'x')},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(subset_truetype(c.font, 0, map));
  }
  // A composite whose next component record is cut off.
  testing::SynthFont cut;
  cut.glyphs = {testing::simple_glyph(), be16(0xFFFF) + std::string(8, '\0') + be16(0x0020) + be16(0) + std::string(2, '\0')};
  EXPECT_FALSE(subset_truetype(cut.build(), 0, {{1, U'x'}}));
  // No glyf or loca (as in a CFF-based font).
  testing::SynthFont cff;
  cff.extra[tag("glyf")] = "";
  std::string no_glyf = cff.build();
  EXPECT_FALSE(subset_truetype(testing::replace_table(no_glyf, tag("loca"), ""), 0, {{0, U'x'}}));
  // A self-referencing composite is visited once and subsets fine.
  auto looped = subset_truetype(testing::replace_table(font, tag("glyf"), self), 0, map);
  ASSERT_TRUE(looped);
  EXPECT_EQ(u16(table_of(*looped, "maxp"), 4), 37);
  // A glyph id past the font's glyphs is left out of the subset and its map.
  auto beyond = subset_truetype(font, 0, {{36, U'A'}, {9999, U'B'}});
  ASSERT_TRUE(beyond);
  auto face = sfnt::Face::open(*beyond, 0);
  EXPECT_EQ(sfnt::unicode_glyph(face->unicode_subtables(), U'B'), 0);
  EXPECT_EQ(face->glyph_count(), 37);
}

TEST(SingleFace, CollectionFaceOnItsOwn) {
  const std::string lib = testing::liberation_sans();
  const std::string ttc = testing::make_collection(lib, 2);
  const auto one = single_face(ttc, 1);
  ASSERT_TRUE(one);
  const auto dir = sfnt::Directory::open(*one, 0);
  const auto src = sfnt::Directory::open(lib, 0);
  ASSERT_TRUE(dir && src);
  EXPECT_EQ(dir->version(), 0x00010000u);
  ASSERT_EQ(dir->records().size(), src->records().size());
  for (const auto& r : src->records()) {
    SCOPED_TRACE(r.tag);
    if (r.tag == sfnt::tag("head")) continue;  // its checksum adjustment is the new file's
    EXPECT_TRUE(dir->table(r.tag) == src->table(r.tag));
  }
  EXPECT_EQ(file_sum(*one), 0xB1B0AFBAu);

  struct Case {
    const char* what;
    std::string font;
    std::uint32_t face;
  };
  // Every record of a directory pointing at the whole file: the tables add
  // up to more than the file holds.
  std::string overlapping = lib;
  for (std::uint16_t i = 0; i < sfnt::u16(lib, 4); ++i)
    overlapping.replace(12 + 16 * i + 8, 8, testing::be32(0) + testing::be32(static_cast<std::uint32_t>(lib.size())));
  const std::vector<Case> faults = {
      {"face past the count", ttc, 2},
      {"not a font", std::string(64, 'x'), 0},
      {"table past the end", testing::replace_table(lib, sfnt::tag("name"), "x").substr(0, lib.size()), 0},
      {"overlapping tables", overlapping, 0},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(single_face(c.font, c.face));
  }
}

}  // namespace
}  // namespace pagewren::fonts::subset
