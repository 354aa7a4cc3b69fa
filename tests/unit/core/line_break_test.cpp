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
  // Ill-formed sequences anywhere, the end too: one entry per byte, never
  // an abort inside the breaking library.
  for (std::string_view text : {std::string_view("a \xef\xff\xff\xff b"), std::string_view("ab \xef"),
                                std::string_view("\xf0\x9f\x98"), std::string_view("x\xc3"),
                                std::string_view("\xed\xa0\x80 \xef\xbf\xbd")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    line_breaks(text, breaks);
    EXPECT_EQ(breaks.size(), text.size());
  }
}

}  // namespace
}  // namespace pagewren::core

namespace pagewren::core::line_break {
namespace {

// Every character one unit wide, so widths read as character counts.
std::vector<std::string> lines_of(std::string_view text, double width) {
  std::vector<std::string> out;
  for (const Line& l : wrap(text, width, [](char32_t) { return 1.0; })) out.push_back(l.text);
  return out;
}

TEST(LineWrap, FillsLinesGreedily) {
  struct Case {
    const char* text;
    double width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", 10, {""}},
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 6, {"one", "two", "three"}},
      {"  indented text", 20, {"  indented text"}},                    // the text's own spaces stay
      {"end   of   line", 6, {"end", "of", "line"}},                   // spaces at a break go
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},                       // a word wider than the line is cut
      {"ab abcdefgh", 4, {"ab", "abcd", "efgh"}},                      // on a line of its own first
      {"a\nb\r\nc\rd", 10, {"a", "b", "c", "d"}},                      // every kind of line feed, CR LF once
      {"a\n", 10, {"a", ""}},                                          // a final line feed ends an empty line
      {"a\n\nb", 10, {"a", "", "b"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87", 2,
       {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE6\x96\x87"}},    // wide characters break anywhere
      {"x\xC2\xA0y z", 3, {"x\xC2\xA0y", "z"}},                        // no break at a no-break space
      {"a\tb\x01" "c", 10, {"a bc"}},                                  // a tab is a space, controls go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text=\"" << c.text << "\" width=" << c.width);
    EXPECT_EQ(lines_of(c.text, c.width), c.lines);
  }
}

TEST(LineWrap, WidthsAreTheMeasuresOfTheCharactersKept) {
  const auto advance = [](char32_t c) { return c == U' ' ? 0.5 : 2.0; };
  const std::vector<Line> lines = wrap("ab cd ef", 9.0, advance);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ab cd");
  EXPECT_DOUBLE_EQ(lines[0].width, 8.5);
  EXPECT_EQ(lines[1].text, "ef");
  EXPECT_DOUBLE_EQ(lines[1].width, 4.0);
}

}  // namespace
}  // namespace pagewren::core::line_break
