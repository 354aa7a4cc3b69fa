// Language tags and PDF text strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text_string.h"
#include "edit/docmeta.h"

namespace pagewren::edit {
namespace {

TEST(NormalizeLang, Tags) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"EN-US", "en"},      {"deu-CH", "deu"},       {"English", "eng"},   {"e", std::nullopt},
      {"1en", std::nullopt}, {"", std::nullopt},     {"ZH-TW", "zh-Hant"}, {"zh-SG", "zh-Hant"},
      {"Zh-Hans", "zh-Hans"}, {"zh-cn", "zh-Hans"},  {"zh-hans-cn", "zh"}, {"fr1", "fr"},
      {"\xC3\xA9n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(docmeta::normalize_lang(c.in), c.out) << c.in;
}

TEST(TextString, Decoding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"\xFE\xFF", ""},
      {"\xFE\xFF\x00", ""},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\xEF\xBF\xBD" "A"},
      {"\xFE\xFF\xD8\x3D", "\xEF\xBF\xBD"},
      {std::string("\xFE\xFF\xDE\x00", 4), "\xEF\xBF\xBD"},
      {"\xE9", "\xC3\xA9"},
      {std::string("\xFF\xFE\x41\x00", 4), std::string("\xC3\xBF\xC3\xBE" "A\0", 6)},
      // PDFDocEncoding, not ISO 8859-1: quotes, dashes, euro, bullet,
      // ligatures and the spacing accents at 0x18..0x1F.
      {"\x8D" "Caf\xE9\x8E \x84 \xA0 \x80", "\xE2\x80\x9C" "Caf\xC3\xA9\xE2\x80\x9D \xE2\x80\x94 \xE2\x82\xAC \xE2\x80\xA2"},
      {"\x85\x8F\x90\x92\x93\x9E", "\xE2\x80\x93\xE2\x80\x98\xE2\x80\x99\xE2\x84\xA2\xEF\xAC\x81\xC5\xBE"},
      {"\x18\x1F", "\xCB\x98\xCB\x9C"},
      // Codes the encoding leaves undefined keep their byte's character.
      {"\x7F\x9F\xAD", "\x7F\xC2\x9F\xC2\xAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::decode_text_string(c.bytes), c.text) << c.text;
}

TEST(TextString, Encoding) {
  struct Case {
    std::string text;
    std::string bytes;
    bool hex;
  };
  const Case cases[] = {
      {"abc", "abc", false},
      {"", "", false},
      {"\xC3\xA9", std::string("\xFE\xFF\x00\xE9", 4), true},
      {"a\xC3\xA9", std::string("\xFE\xFF\x00\x61\x00\xE9", 6), true},
      {"\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), true},
      // Three-byte characters give as many bytes as they take: still UTF-16.
      {"\xE2\x82\xAC\xE2\x82\xAC", std::string("\xFE\xFF\x20\xAC\x20\xAC", 6), true},
      {"\xFF", std::string("\xFE\xFF\xFF\xFD", 4), true},
      // A control code that is an accent as a single byte goes as UTF-16.
      {"a\x1F", std::string("\xFE\xFF\x00\x61\x00\x1F", 6), true},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", std::string("\xFE\xFF\x20\x1C\x00\x71\x20\x1D", 8), true},
  };
  for (const Case& c : cases) {
    const core::PdfString s = core::text_string_object(c.text);
    EXPECT_EQ(s.bytes, c.bytes) << c.text;
    EXPECT_EQ(s.hex, c.hex) << c.text;
    if (c.text != "\xFF") {
      EXPECT_EQ(core::decode_text_string(s.bytes), c.text);
    }
  }
}

}  // namespace
}  // namespace pagewren::edit
