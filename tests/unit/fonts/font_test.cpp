#include "fonts/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace pagewren::fonts {
namespace {

std::span<const std::uint8_t> liberation_sans_bold() {
  return *fontsubst::embedded_face_for("Helvetica-Bold", 0);
}

TEST(FontStandard, HelveticaAlias) {
  const Font f = Font::standard("helv");
  EXPECT_EQ(f.name(), "Helvetica");
  EXPECT_EQ(f.standard_name(), "Helvetica");
  EXPECT_EQ(f.ascender(), 0.718);
  EXPECT_EQ(f.descender(), -0.207);
  EXPECT_EQ(f.bbox(), (std::array<double, 4>{-0.166, -0.225, 1.0, 0.931}));
  EXPECT_EQ(f.glyph_count(), 315u);
  EXPECT_FALSE(f.serif() || f.bold() || f.italic() || f.monospaced());
  EXPECT_FALSE(f.has_program());
  EXPECT_NEAR(f.text_length("Hello", 11), 25.058, 1e-9);
  const std::vector<double> lengths = f.char_lengths("Hello", 11);
  const double expected[] = {7.942, 6.116, 2.442, 2.442, 6.116};
  ASSERT_EQ(lengths.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(lengths[i], expected[i], 1e-9);
  EXPECT_EQ(f.text_length("", 11), 0);
  EXPECT_TRUE(f.char_lengths("", 11).empty());
}

TEST(FontStandard, CourierAndUnplacedNames) {
  const Font c = Font::standard("Courier-BoldOblique");
  EXPECT_TRUE(c.bold() && c.italic() && c.monospaced() && !c.serif());
  EXPECT_NEAR(c.text_length("iW\xE2\x80\x94\xE4\xB8\x80", 10), 24, 1e-9);  // 0.6 em each
  const Font g = Font::standard("Garamond");
  EXPECT_EQ(g.name(), "Helvetica");
  EXPECT_EQ(&g.widths(), std_widths::table_for("Helvetica"));
}

TEST(FontStandard, CoverageAdvanceAndBoxes) {
  const Font h = Font::standard("Helvetica");
  const Font s = Font::standard("Symbol");
  EXPECT_TRUE(h.has_glyph(0x41));
  EXPECT_TRUE(h.has_glyph(0xFF));
  EXPECT_FALSE(h.has_glyph(0x100));
  EXPECT_FALSE(h.has_glyph(0x80));
  EXPECT_TRUE(s.has_glyph(0x4E00));
  EXPECT_FALSE(s.has_glyph(0xD800));
  EXPECT_FALSE(h.has_glyph(0xD800));
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x41), 0.667);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0xE9), 0.556);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x4E00), 0.278);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x2014), 1.0);  // measured through its glyph name
  EXPECT_DOUBLE_EQ(h.glyph_advance(0xD800), 0.278);
  EXPECT_EQ(h.glyph_bbox(0x41), h.bbox());
  EXPECT_EQ(h.glyph_bbox(0x100), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(FontStandard, ValidCodepoints) {
  const auto helv = Font::standard("Helvetica").valid_codepoints();
  const auto has = [](const std::vector<std::uint32_t>& v, std::uint32_t c) {
    return std::binary_search(v.begin(), v.end(), c);
  };
  EXPECT_TRUE(std::is_sorted(helv.begin(), helv.end()));
  EXPECT_TRUE(has(helv, 0x20AC));
  EXPECT_TRUE(has(helv, 0x2122));
  EXPECT_TRUE(has(helv, 0x41));
  EXPECT_FALSE(has(helv, 0xA0));
  EXPECT_FALSE(has(helv, 0xAD));
  EXPECT_EQ(helv.back(), 0x2122u);
  const auto symbol = Font::standard("Symbol").valid_codepoints();
  EXPECT_EQ(symbol.size(), 98u);
  EXPECT_EQ(symbol.back(), 0xF8E5u);
  EXPECT_EQ(Font::standard("ZapfDingbats").valid_codepoints().size(), 95u);
}

TEST(FontProgram, LiberationSansBold) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->name(), "Liberation Sans Bold");
  EXPECT_EQ(f->standard_name(), "Helvetica");  // widths and metrics follow the given name
  EXPECT_EQ(&f->widths(), std_widths::table_for("Helvetica"));
  EXPECT_EQ(f->glyph_count(), 2620u);
  EXPECT_EQ(f->ascender(), 0.718);
  EXPECT_TRUE(f->has_program());
  EXPECT_EQ(f->program().size(), liberation_sans_bold().size());
  EXPECT_EQ(f->glyph_bbox(0x20), (std::array<double, 4>{0, 0, 0, 0}));
  const auto a = f->glyph_bbox(0x41);
  EXPECT_DOUBLE_EQ(a[0], 51 / 2048.0);
  EXPECT_DOUBLE_EQ(a[1], 0);
  EXPECT_DOUBLE_EQ(a[2], 1425 / 2048.0);
  EXPECT_DOUBLE_EQ(a[3], 1409 / 2048.0);
  EXPECT_EQ(f->glyph_bbox(0x4E00), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(f->glyph_bbox(0x110000), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(f->has_glyph(0x41));
  EXPECT_TRUE(f->has_glyph(0x100));  // the program covers it, unlike the metrics-only handle
  EXPECT_FALSE(f->has_glyph(0x4E00));
  EXPECT_FALSE(f->has_glyph(0xDC00));
  EXPECT_NEAR(f->text_length("Hello", 10), 22.78, 1e-9);  // Helvetica widths, not the program's
}

TEST(FontProgram, ValidCodepointsMatchCoverage) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  ASSERT_TRUE(f);
  const auto cps = f->valid_codepoints();
  EXPECT_EQ(cps.size(), 2327u);
  EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end()));
  EXPECT_TRUE(std::adjacent_find(cps.begin(), cps.end()) == cps.end());
  for (std::uint32_t c = 0; c < 0x3000; ++c) {
    ASSERT_EQ(f->has_glyph(c), std::binary_search(cps.begin(), cps.end(), c)) << c;
  }
}

TEST(FontProgram, NameComesFromProgramMetricsFromGivenName) {
  // Family name from the program wins over the given name.
  auto f = Font::from_program(*fontsubst::embedded_face_for("Courier", 64), "Courier");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name(), "Liberation Mono Italic");
  EXPECT_TRUE(f->monospaced());
}

TEST(FontProgram, RejectsBytesThatAreNotAFont) {
  const std::string junk = "this is not a font program at all";
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
  auto f = Font::from_program(bytes, "helv");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(),
            "unsupported font program: not a TrueType (/FontFile2) or OpenType-CFF (/FontFile3) sfnt");
  EXPECT_FALSE(Font::from_program({}, "helv"));
  EXPECT_FALSE(Font::from_program(liberation_sans_bold().first(64), "helv"));  // truncated directory
}

TEST(FontProgram, SharedAcrossThreads) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  ASSERT_TRUE(f);
  const Font font = *f;  // copies share the program
  EXPECT_EQ(font.program().data(), f->program().data());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      bool good = true;
      for (int k = 0; k < 50; ++k) good = good && font.has_glyph(0x41) && font.glyph_bbox(0x41)[2] > 0;
      ok += good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

}  // namespace
}  // namespace pagewren::fonts
