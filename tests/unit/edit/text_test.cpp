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
      {"\x80", "\xC2\x80"},
      {std::string("\xFF\xFE\x41\x00", 4), std::string("\xC3\xBF\xC3\xBE" "A\0", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(core::decode_text_string(c.bytes), c.text);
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
  };
  for (const Case& c : cases) {
    const core::PdfString s = core::text_string_object(c.text);
    EXPECT_EQ(s.bytes, c.bytes) << c.text;
    EXPECT_EQ(s.hex, c.hex) << c.text;
    if (c.text != "\xFF") EXPECT_EQ(core::decode_text_string(s.bytes), c.text);
  }
}

}  // namespace
}  // namespace pagewren::edit
