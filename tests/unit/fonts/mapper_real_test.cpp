// Mappers built from fonts of real producers: PDFs written by cairo
// (subset TrueType fonts from fonts-liberation2 and fonts-noto-core, simple
// and Identity-H composite) and by ghostscript (standard fonts, embedded as
// bare CFF or not embedded, with /Differences encodings). The show strings
// of each page, mapped through the font selected at the time, must give the
// text that was drawn, and widths read from the programs must agree with the
// producers' /Widths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "core/lexer.h"
#include "core/pagetree.h"
#include "core/store.h"
#include "fonts/mapper.h"
#include "fonts/program_widths.h"

#include <random>

namespace pagewren::fonts {
namespace {

using core::Dictionary;
using core::PdfObject;

core::StoreHandle open_fixture(std::string_view name) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/fonts/" + std::string(name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto store = core::DocumentStore::open(core::make_shared_bytes(std::move(bytes)), true);
  return store ? *store : nullptr;
}

// The font dictionaries of the first page's /Font resources, by name.
std::map<std::string, Dictionary> page_fonts(core::DocumentStore& store, core::ObjectRef page) {
  std::map<std::string, Dictionary> out;
  const auto res = core::pagetree::resources(store, page);
  if (!res) return out;
  auto fonts = store.dict_get(*res, "Font");
  if (!fonts || !*fonts || !(*fonts)->as_dict()) return out;
  for (const auto& [name, value] : *(*fonts)->as_dict()) {
    if (const auto r = value.as_ref()) {
      if (auto d = core::resolve_dict(store, *r)) out.emplace(name, std::move(*d));
    }
  }
  return out;
}

// The decoded content of a page (a stream or an array of streams).
std::string page_content(core::DocumentStore& store, core::ObjectRef page) {
  std::string out;
  auto page_obj = store.resolve(page);
  if (!page_obj || !(*page_obj)->as_dict()) return out;
  auto contents = store.dict_get(*(*page_obj)->as_dict(), "Contents");
  if (!contents || !*contents) return out;
  std::vector<const core::PdfStream*> streams;
  std::vector<core::SharedObject> keep;
  if (const auto* s = (*contents)->as_stream()) streams.push_back(s);
  if (const auto* a = (*contents)->as_array()) {
    for (const PdfObject& m : *a) {
      if (const auto r = m.as_ref()) {
        auto o = store.resolve(*r);
        if (o && (*o)->as_stream()) {
          streams.push_back((*o)->as_stream());
          keep.push_back(*o);
        }
      }
    }
  }
  for (const auto* s : streams) {
    auto data = store.stream_data(*s);
    if (data) out += data->data + "\n";
  }
  return out;
}

struct Shown {
  std::string font;  // resource name
  std::string bytes;
};

// Every string shown by Tj, TJ, ' and ", with the font resource in force.
std::vector<Shown> shown_strings(const std::string& content) {
  std::vector<Shown> out;
  core::Lexer lx(content);
  std::string font;
  std::string last_name;
  std::vector<std::string> pending;  // strings since the last operator
  for (;;) {
    auto t = lx.next_token();
    if (!t || t->kind == core::TokenKind::Eof) break;
    switch (t->kind) {
      case core::TokenKind::Name:
        last_name = std::string(t->bytes);
        break;
      case core::TokenKind::LiteralString:
      case core::TokenKind::HexString:
        pending.emplace_back(t->bytes);
        break;
      case core::TokenKind::Keyword: {
        const std::string_view op = t->bytes;
        if (op == "Tf") font = last_name;
        if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
          for (auto& s : pending) out.push_back({font, std::move(s)});
        }
        pending.clear();
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::u32string utf32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len; ++k) v = v << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(v);
    i += len;
  }
  return out;
}

// The text of every shown string, mapped through its font; unmapped codes as '?'.
std::u32string page_text(core::DocumentStore& store, const std::map<std::string, FontMapper>& mappers,
                         core::ObjectRef page) {
  std::u32string text;
  std::u32string buf;
  for (const Shown& s : shown_strings(page_content(store, page))) {
    auto it = mappers.find(s.font);
    if (it == mappers.end()) {
      text += U"<no font>";
      continue;
    }
    CodeReader r = it->second.reader(s.bytes);
    while (auto code = FontMapper::next_code(r)) text += it->second.to_unicode(code->code, buf) ? buf : U"?";
  }
  return text;
}

struct Fixture {
  const char* file;
  const char* text;  // UTF-8
};

// Symbol's Omega has no /ToUnicode entry; the glyph list gives the name
// Omega the text U+2126.
TEST(FontMapperRealFiles, ShowStringsMapToTheDrawnText) {
  const Fixture fixtures[] = {
      {"cairo_truetype.pdf", "Hello, World! fine caf\u00e9\u03a9mega \u2013 \u201cquotes\u201d na\u00efve"
                             "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440 \u03b1\u03b2\u03b3"},
      {"gs_base14.pdf", "Hello Worldcaf\u00e9 na\u00efve \u00ac1\u03b1\u03b2\u03b3\u2126Bold Text\u2713\u2714"},
      {"gs_type1c.pdf", "Hello Worldcaf\u00e9 na\u00efve \u00ac1\u03b1\u03b2\u03b3\u2126Bold Text\u2713\u2714"},
  };
  for (const Fixture& f : fixtures) {
    const auto store = open_fixture(f.file);
    ASSERT_TRUE(store) << f.file;
    const auto pages = core::pagetree::page_refs(*store);
    ASSERT_EQ(pages.size(), 1u) << f.file;
    std::map<std::string, FontMapper> mappers;
    for (const auto& [name, dict] : page_fonts(*store, pages[0]))
      mappers.emplace(name, FontMapper::from_font_dict(dict, *store));
    ASSERT_FALSE(mappers.empty()) << f.file;
    EXPECT_EQ(page_text(*store, mappers, pages[0]), utf32(f.text)) << f.file;
  }
}

// Without /ToUnicode the encodings alone still give the text of simple fonts.
TEST(FontMapperRealFiles, EncodingsAloneGiveTheText) {
  for (const char* file : {"gs_base14.pdf", "gs_type1c.pdf"}) {
    const auto store = open_fixture(file);
    ASSERT_TRUE(store);
    const auto pages = core::pagetree::page_refs(*store);
    std::map<std::string, FontMapper> mappers;
    for (auto [name, dict] : page_fonts(*store, pages[0])) {
      dict.remove("ToUnicode");
      mappers.emplace(name, FontMapper::from_font_dict(dict, *store));
    }
    EXPECT_EQ(page_text(*store, mappers, pages[0]),
              utf32("Hello Worldcaf\u00e9 na\u00efve \u00ac1\u03b1\u03b2\u03b3\u2126Bold Text\u2713\u2714"))
        << file;
  }
}

// Widths read from embedded programs (TrueType from cairo, bare CFF from
// ghostscript) agree with the /Widths the producer wrote, for every shown code.
TEST(FontMapperRealFiles, ProgramWidthsMatchProducerWidths) {
  for (const char* file : {"cairo_truetype.pdf", "gs_type1c.pdf"}) {
    const auto store = open_fixture(file);
    ASSERT_TRUE(store);
    const auto pages = core::pagetree::page_refs(*store);
    const auto fonts = page_fonts(*store, pages[0]);
    int compared = 0;
    for (const Shown& s : shown_strings(page_content(*store, pages[0]))) {
      const Dictionary& dict = fonts.at(s.font);
      const FontMapper with = FontMapper::from_font_dict(dict, *store);
      if (with.composite()) continue;
      Dictionary stripped = dict;
      stripped.remove("Widths");
      const FontMapper without = FontMapper::from_font_dict(stripped, *store);
      ASSERT_NE(without.program_widths(), nullptr) << file << " " << s.font;
      for (unsigned char c : s.bytes) {
        EXPECT_NEAR(without.width(c), with.width(c), 1.0) << file << " " << s.font << " code " << int(c);
        ++compared;
      }
    }
    EXPECT_GT(compared, 20) << file;
  }
}

// Standard fonts that are not embedded take the standard widths; Symbol
// and ZapfDingbats their flat ones.
TEST(FontMapperRealFiles, StandardFontWidths) {
  const auto store = open_fixture("gs_base14.pdf");
  ASSERT_TRUE(store);
  const auto pages = core::pagetree::page_refs(*store);
  std::map<std::string, double> by_base;
  for (const auto& [name, dict] : page_fonts(*store, pages[0])) {
    const FontMapper m = FontMapper::from_font_dict(dict, *store);
    const auto base = mapper::dict_name(dict, "BaseFont");
    ASSERT_TRUE(base);
    ASSERT_TRUE(m.standard_font()) << *base;
    by_base[std::string(*base)] = m.width(*base == "Symbol" ? 'a' : *base == "ZapfDingbats" ? '3' : 'H');
  }
  EXPECT_EQ(by_base["Times-Roman"], 722);
  EXPECT_EQ(by_base["Helvetica-Bold"], 722);
  EXPECT_EQ(by_base["Symbol"], 600);
  EXPECT_EQ(by_base["ZapfDingbats"], 788);
}

// A composite TrueType font of cairo: Identity-H codes are glyph ids, its
// /W widths are read, and a vertical metric query gives nothing.
TEST(FontMapperRealFiles, CairoCompositeFont) {
  const auto store = open_fixture("cairo_truetype.pdf");
  ASSERT_TRUE(store);
  const auto pages = core::pagetree::page_refs(*store);
  int composites = 0;
  for (const auto& [name, dict] : page_fonts(*store, pages[0])) {
    const FontMapper m = FontMapper::from_font_dict(dict, *store);
    if (!m.composite()) continue;
    ++composites;
    EXPECT_TRUE(std::holds_alternative<cid_encoding::Identity>(m.encoding()));
    EXPECT_FALSE(m.vertical_writing());
    EXPECT_EQ(m.glyph_id(1), 1u);
    EXPECT_GT(m.width(1), 100.0);
    EXPECT_LT(m.width(1), 1500.0);
    EXPECT_EQ(m.vertical_advance(1), 0.0);
  }
  EXPECT_EQ(composites, 2);
}

// Damaged copies of real font programs never crash the width reader.
TEST(FontMapperRealFiles, DamagedProgramsAreSurvived) {
  std::mt19937 rng(29);
  program::GlyphNames names;
  names['A'] = "A";
  names['e'] = "e";
  names[0xE9] = "eacute";
  int programs = 0;
  for (const char* file : {"cairo_truetype.pdf", "gs_type1c.pdf"}) {
    const auto store = open_fixture(file);
    ASSERT_TRUE(store);
    const auto pages = core::pagetree::page_refs(*store);
    for (const auto& [name, dict] : page_fonts(*store, pages[0])) {
      auto fd = store->dict_get(dict, "FontDescriptor");
      if (!fd || !*fd || !(*fd)->as_dict()) continue;
      for (const char* key : {"FontFile2", "FontFile3"}) {
        auto ff = store->dict_get(*(*fd)->as_dict(), key);
        if (!ff || !*ff || !(*ff)->as_stream()) continue;
        auto data = store->stream_data(*(*ff)->as_stream());
        ASSERT_TRUE(data);
        ++programs;
        const std::string original = data->data;
        for (int round = 0; round < 60; ++round) {
          std::string s = original;
          const int flips = 1 + static_cast<int>(rng() % 16);
          for (int k = 0; k < flips; ++k) s[rng() % s.size()] = static_cast<char>(rng());
          if (round % 10 == 0) s.resize(rng() % s.size());
          const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
          if (const auto w = program::program_widths(bytes, names, round % 2 == 0, round % 3 == 0)) {
            for (const auto& v : *w) {
              if (v) {
                ASSERT_TRUE(*v >= 0.0 && *v <= 100000.0);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GE(programs, 6);
}

}  // namespace
}  // namespace pagewren::fonts
