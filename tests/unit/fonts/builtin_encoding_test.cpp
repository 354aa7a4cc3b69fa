// Built-in encodings of embedded programs, and the glyph-name rules that
// decide a simple font's text: Dingbats names only in Dingbats fonts,
// numbered names, and /ToUnicode entries that map to nothing.
#include "fonts/builtin_encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "fonts/glyph_list.h"
#include "fonts/mapper.h"
#include "mapper_test_support.h"

namespace pagewren::fonts {
namespace {

using testing::bytes_of;
using testing::decoded_stream;
using testing::MemoryReader;
using testing::pdf_dict;

std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/fonts/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u32string text_of(const FontMapper& m, std::string_view codes) {
  std::u32string out;
  for (unsigned char c : codes) out += m.to_unicode(c).value_or(U"\uFFFD");
  return out;
}

// ---------------------------------------------------------------- readers

TEST(BuiltinEncoding, Type1Cleartext) {
  struct Case {
    const char* program;
    bool found;
    bool standard;
    int code;          // -1: nothing to check
    const char* name;  // at `code`; "" for none
  };
  const Case cases[] = {
      {"%!\n/Encoding StandardEncoding def\ncurrentfile eexec", true, true, -1, ""},
      {"/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /Alpha put readonly def", true, false,
       65, "Alpha"},
      {"/Encoding 256 array\ndup 12 /fi put\ndup 300 /big put dup 13 /.notdef put def", true, false, 12, "fi"},
      {"/Encoding 256 array dup 13 /fl put def dup 14 /late put", true, false, 14, ""},  // after def
      {"/Encoding 256 array %dup 1 /no put\ndup 2 /yes put def", true, false, 1, ""},  // comment
      {"/Encoding 256 array dup 2 (str) put dup 3 /x put def", true, false, 2, ""},
      {"/EncodingX 5 /Encoding 256 array dup 7 /seven put def", true, false, 7, "seven"},
      {"currentfile eexec /Encoding 256 array dup 7 /seven put def", false, false, -1, ""},  // encrypted part
      {"/Encoding MyEncoding def", false, false, -1, ""},
      {"/Encoding", false, false, -1, ""},
      {"", false, false, -1, ""},
  };
  for (const Case& c : cases) {
    const auto e = program::type1_builtin_encoding(bytes_of(c.program));
    ASSERT_EQ(e.has_value(), c.found) << c.program;
    if (!e) continue;
    EXPECT_EQ(e->standard, c.standard) << c.program;
    if (c.code >= 0) {
      EXPECT_EQ(e->names[static_cast<std::size_t>(c.code)], c.name) << c.program;
    }
  }
}

TEST(BuiltinEncoding, FixturesPutLigaturesAtElevenToFifteen) {
  const std::string t1 = read_fixture("ligatures.t1");
  const std::string cff = read_fixture("ligatures.cff");
  ASSERT_FALSE(t1.empty());
  ASSERT_FALSE(cff.empty());
  for (const auto& e : {program::type1_builtin_encoding(bytes_of(t1)), program::cff_builtin_encoding(bytes_of(cff))}) {
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->standard);
    EXPECT_EQ(e->names[11], "ff");
    EXPECT_EQ(e->names[12], "fi");
    EXPECT_EQ(e->names[15], "ffl");
    EXPECT_EQ(e->names[46], "period");
    EXPECT_EQ(e->names[65], "A");
    EXPECT_EQ(e->names[122], "z");
    EXPECT_EQ(e->names[10], "");
    EXPECT_EQ(e->names[45], "");
  }
  // The CFF reader takes only CFF; the Type 1 reader finds nothing in CFF.
  EXPECT_FALSE(program::cff_builtin_encoding(bytes_of(t1)));
  EXPECT_FALSE(program::type1_builtin_encoding(bytes_of(cff)));
}

TEST(BuiltinEncoding, DamagedProgramsGiveNothingOrATable) {
  std::mt19937 rng(38);
  for (const char* fixture : {"ligatures.t1", "ligatures.cff", "bare.cff"}) {
    const std::string good = read_fixture(fixture);
    for (std::size_t cut = 0; cut < good.size(); cut += 3) {
      (void)program::type1_builtin_encoding(bytes_of(good.substr(0, cut)));
      (void)program::cff_builtin_encoding(bytes_of(good.substr(0, cut)));
    }
    for (int round = 0; round < 300; ++round) {
      std::string s = good;
      for (int k = 0; k < 4; ++k) s[rng() % s.size()] = static_cast<char>(rng());
      (void)program::type1_builtin_encoding(bytes_of(s));
      (void)program::cff_builtin_encoding(bytes_of(s));
    }
  }
}

// ---------------------------------------------------------------- mapper

TEST(BuiltinEncoding, MapperUsesTheProgramEncodingWithoutABaseEncoding) {
  MemoryReader r;
  r.put(5, decoded_stream(read_fixture("ligatures.t1"), "<< /Length1 600 /Length2 400 /Length3 0 >>"));
  r.put(6, decoded_stream(read_fixture("ligatures.cff"), "<< /Subtype /Type1C >>"));
  r.put(7, decoded_stream(read_fixture("ligatures.cff"), "<< /Subtype /OpenType >>"));
  struct Case {
    const char* font;
    const char32_t* text;  // of codes 11 12 13 14 15 46 65 45
  };
  const Case cases[] = {
      {"/FontDescriptor << /FontFile 5 0 R >>", U"\uFB00\uFB01\uFB02\uFB03\uFB04.A\uFFFD"},
      {"/FontDescriptor << /FontFile3 6 0 R >>", U"\uFB00\uFB01\uFB02\uFB03\uFB04.A\uFFFD"},
      // An unknown base encoding name counts as none.
      {"/Encoding /Custom /FontDescriptor << /FontFile 5 0 R >>", U"\uFB00\uFB01\uFB02\uFB03\uFB04.A\uFFFD"},
      // /Differences still apply over the program's encoding.
      {"/Encoding << /Differences [45 /hyphen 11 /f] >> /FontDescriptor << /FontFile 5 0 R >>",
       U"f\uFB01\uFB02\uFB03\uFB04.A-"},
      // A base encoding named in the file wins over the program.
      {"/Encoding /WinAnsiEncoding /FontDescriptor << /FontFile 5 0 R >>", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.A-"},
      {"/Encoding << /BaseEncoding /StandardEncoding >> /FontDescriptor << /FontFile 5 0 R >>",
       U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.A-"},
      // Only Type1C programs are read under /FontFile3; no program: StandardEncoding.
      {"/FontDescriptor << /FontFile3 7 0 R >>", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.A-"},
      {"/FontDescriptor << >>", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.A-"},
  };
  for (const Case& c : cases) {
    const FontMapper m =
        FontMapper::from_font_dict(pdf_dict(std::string("<< /Subtype /Type1 /Widths [] ") + c.font + " >>"), r);
    EXPECT_EQ(text_of(m, "\x0b\x0c\x0d\x0e\x0f.A-"), c.text) << c.font;
  }
}

// The math extension fonts of TeX (cmex10 and its copies) are Type 1
// programs with a built-in encoding of names no Adobe list has and no
// ToUnicode: their size variants and delimiter pieces read as the symbol.
TEST(BuiltinEncoding, TexMathExtensionNames) {
  MemoryReader r;
  r.put(5, decoded_stream("%!PS-AdobeFont-1.0: CMEX10\n/Encoding 256 array\n"
                          "0 1 255 {1 index exch /.notdef put} for\n"
                          "dup 65 /summationdisplay put dup 66 /integraltext put\n"
                          "dup 67 /parenleftBigg put dup 68 /bracelefttp put dup 69 /radicalbig put\n"
                          "dup 70 /productdisplay put dup 71 /nosuchmathglyph put dup 72 /A put\n"
                          "readonly def\ncurrentfile eexec\n"));
  const FontMapper m = FontMapper::from_font_dict(
      pdf_dict("<< /Subtype /Type1 /BaseFont /ABCDEF+CMEX10 /Widths [] /FontDescriptor << /FontFile 5 0 R >> >>"),
      r);
  EXPECT_EQ(text_of(m, "ABCDEFGH"), U"\u2211\u222B(\u23A7\u221A\u220F\uFFFDA");
  // Adobe's Symbol font keeps the private-use code points the Adobe list
  // gives its delimiter pieces; other fonts read the standard pieces.
  const FontMapper symbol = FontMapper::from_font_dict(
      pdf_dict("<< /Subtype /Type1 /BaseFont /Symbol /Encoding << /Differences [65 /bracelefttp /summationdisplay] >> >>"),
      r);
  EXPECT_EQ(text_of(symbol, "AB"), U"\uF8F1\u2211");
  EXPECT_EQ(agl::glyph_name_to_unicode("bracelefttp"), 0x23A7u);
  EXPECT_EQ(agl::glyph_name_to_unicode("summationtext"), 0x2211u);
  EXPECT_EQ(agl::glyph_name_to_unicode("nosuchmathglyph"), 0xFFFDu);
}

// A reader that counts how often a program is decoded and keeps derived
// values as a document store does.
class CountingReader : public MemoryReader {
 public:
  std::optional<core::SharedBytes> stream_data(const core::PdfStream& stream) const override {
    ++decodes;
    return MemoryReader::stream_data(stream);
  }
  std::shared_ptr<const void> derived(core::ObjectRef ref, core::DerivedKind) const override {
    auto it = kept.find(ref.num);
    return it == kept.end() ? nullptr : it->second;
  }
  void keep_derived(core::ObjectRef ref, core::DerivedKind, std::shared_ptr<const void> value) const override {
    kept[ref.num] = std::move(value);
  }
  mutable int decodes = 0;
  mutable std::map<std::uint32_t, std::shared_ptr<const void>> kept;
};

TEST(BuiltinEncoding, ReadOncePerProgram) {
  CountingReader r;
  r.put(5, decoded_stream(read_fixture("ligatures.t1")));
  const auto font = pdf_dict("<< /Subtype /Type1 /Widths [] /FontDescriptor << /FontFile 5 0 R >> >>");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text_of(FontMapper::from_font_dict(font, r), "\x0c"), U"\uFB01");
  EXPECT_EQ(r.decodes, 1);
}

// ---------------------------------------------------------------- names

TEST(GlyphNameText, DingbatsNamesAndNumberedNames) {
  struct Case {
    const char* font;
    std::string_view codes;
    const char32_t* text;
  };
  const Case cases[] = {
      {"/Subtype /Type3 /Encoding << /Differences [65 /a65 /a66] >>", "AB", U"AB"},
      {"/Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [65 /a1 /a2] >>", "AB", U"\u2701\u2702"},
      {"/Subtype /Type1 /BaseFont /ABCDEF+ZapfDingbatsITC /Encoding << /Differences [65 /a1] >>", "A", U"\u2701"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /a1] >>", "A", U"\uFFFD"},  // not a dingbat; U+0001 is no text
      {"/Subtype /Type3 /Encoding << /Differences [1 /uni263A /u1F600] >>", "\x01\x02", U"\u263A\U0001F600"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /g65 /g66 67 /C] >>", "ABC", U"ABC"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /c65 /c66 /c67] >>", "ABC", U"ABC"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /G41 /G42 /G4A] >>", "ABC", U"ABJ"},  // hex
      {"/Subtype /Type3 /Encoding << /Differences [65 /Gab] >>", "A", U"\u00AB"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /a65 /g66] >>", "AB", U"\uFFFD\uFFFD"},  // two forms
      {"/Subtype /Type3 /Encoding << /Differences [65 /a65 /glyph7] >>", "AB", U"\uFFFD\uFFFD"},
      {"/Subtype /Type3 /Encoding << /Differences [10 /a10 /a65] >>", "\x0a\x0b", U"\uFFFDA"},  // no controls
      {"/Subtype /Type3 /Encoding << /Differences [65 /a300] >>", "A", U"\uFFFD"},
      {"/Subtype /Type3 /Encoding << /Differences [65 /uni0000 /B] >>", "AB", U"\uFFFDB"},
  };
  for (const Case& c : cases) {
    const FontMapper m = FontMapper::from_font_dict(pdf_dict(std::string("<< ") + c.font + " >>"), MemoryReader());
    EXPECT_EQ(text_of(m, c.codes), c.text) << c.font;
  }
}

// The names of the Type 3 case above in a Dingbats font are dingbats.
TEST(GlyphNameText, SameNumberedNamesInADingbatsFont) {
  const FontMapper m = FontMapper::from_font_dict(
      pdf_dict("<< /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [65 /a65 /a66] >> >>"),
      MemoryReader());
  const auto a65 = agl::glyph_name_to_text("a65");
  const auto a66 = agl::glyph_name_to_text("a66");
  ASSERT_TRUE(a65 && a66);
  EXPECT_GE((*a65)[0], U'\u2700');
  EXPECT_EQ(text_of(m, "AB"), *a65 + *a66);
}

TEST(GlyphNameText, ToUnicodeNulOrNothingFallsThrough) {
  MemoryReader r;
  r.put(4, decoded_stream("3 beginbfchar <41> <0000> <42> <> <43> <00000044> endbfchar "
                          "1 beginbfrange <50> <51> <0000> endbfrange"));
  const FontMapper m = FontMapper::from_font_dict(
      pdf_dict("<< /Subtype /Type1 /Encoding /WinAnsiEncoding /ToUnicode 4 0 R >>"), r);
  // U+0000 alone and nothing fall through to the encoding; a NUL beside
  // other text is dropped; a range starting at U+0000 gives U+0001 onward.
  EXPECT_EQ(text_of(m, "ABCPQ"), U"ABDP\u0001");
  const FontMapper composite = FontMapper::from_font_dict(
      pdf_dict("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 4 0 R >>"), r);
  EXPECT_FALSE(composite.to_unicode(0x41));
  EXPECT_FALSE(composite.to_unicode(0x42));
}

}  // namespace
}  // namespace pagewren::fonts
