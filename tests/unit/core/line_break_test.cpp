#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/line_break.h"

namespace pagewren::core {
namespace {

std::string joined(std::string_view text) {
  std::string out;
  for (std::string_view s : break_segments(text)) {
    if (!out.empty()) out += '|';
    out += s;
  }
  return out;
}

TEST(LineBreak, SegmentsFollowTheUnicodeRules) {
  const struct {
    const char* text;
    const char* segments;
  } cases[] = {
      {"", ""},
      {"word", "word"},
      {"two words", "two |words"},
      {"well-known", "well-|known"},
      {"http://a.example/path", "http://|a.example/|path"},
      // ideographs break between characters, but not before closing
      // punctuation or after opening brackets
      {"中文字。", "中|文|字。"},
      {"（中）文", "（中）|文"},
      {"12 kg", "12 |kg"},
      {"a\nb", "a\n|b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(joined(c.text), c.segments);
  }
}

TEST(LineBreak, OneEntryPerByteAndIllFormedInputStaysInBounds) {
  std::vector<LineBreak> breaks;
  line_breaks("\xe4\xb8\xad\xff\xfe a", breaks);
  ASSERT_EQ(breaks.size(), 7u);
  EXPECT_EQ(breaks[0], LineBreak::Inside);
  EXPECT_EQ(breaks.back(), LineBreak::Must);
}

}  // namespace
}  // namespace pagewren::core
