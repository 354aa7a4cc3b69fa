// The "words" form.
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "output_test_page.h"
#include "text/output/words.h"

namespace pagewren::text {
namespace {

using namespace testpage;

struct W {
  std::string text;
  std::uint64_t block, line, word;
  friend bool operator==(const W&, const W&) = default;
};

// Leaves out the boxes, so that whole lists can be compared by text and numbers alone.
std::vector<W> word_list(const TextPage& p) {
  std::vector<W> out;
  for (const TextWord& w : serialize::words(p)) out.push_back({w.text, w.block_no, w.line_no, w.word_no});
  return out;
}

TEST(OutputWords, SplitsAtWhiteSpaceOnly) {
  const struct {
    std::u32string text;
    std::vector<std::string> words;
  } cases[] = {
      {U"  two  words ", {"two", "words"}},
      {U"   ", {}},
      {U"a\u00a0b\u3000c", {"a", "b", "c"}},
      {U"a\u200bb", {"a\u200bb"}},  // zero-width space is not white space
      {U"x\u2028y\u0085z\tw", {"x", "y", "z", "w"}},
      {U"end.", {"end."}},
  };
  for (const auto& c : cases) {
    std::vector<W> want;
    // Each case is one line in block 0, so only the word number counts up.
    for (std::size_t i = 0; i < c.words.size(); ++i) want.push_back({c.words[i], 0, 0, i});
    EXPECT_EQ(word_list(page({text_block(c.text, 0, 10)})), want);
  }
}

TEST(OutputWords, NumberingAndSpanCrossing) {
  // Block numbered 9, two lines; the first line's word "hello" spans two spans.
  TextBlock b = block({line({span(chars(U"he", 0, 10)), span(chars(U"llo you", 10, 10))}),
                       line({span(chars(U"next", 0, 30))})},
                      9);
  TextPage p = page({text_block(U"first", 0, 0, 4), b});
  // The block number is the block's own 9, not its position 1. Word numbers start again at 0 on
  // each line, and "he" and "llo" join because no white space lies between the spans.
  const std::vector<W> want = {{"first", 4, 0, 0}, {"hello", 9, 0, 0}, {"you", 9, 0, 1}, {"next", 9, 1, 0}};
  EXPECT_EQ(word_list(p), want);
  const auto ws = serialize::words(p);
  // Five characters 5 wide from x 0 reach 25, across both spans; baseline 10 gives 2..12.
  EXPECT_EQ(ws[1].bbox, (Rect{0, 2, 25, 12}));
}

TEST(OutputWords, EmptyBoxesAndTuples) {
  auto cs = chars(U"ab", 10, 10);
  // Zero-width boxes are skipped when a word's box is summed, so the word is kept but its box
  // stays all zero.
  for (auto& c : cs) c.bbox = {c.bbox.x0, c.bbox.y0, c.bbox.x0, c.bbox.y1};  // zero width
  const auto ws = serialize::words(page({block({line({span(std::move(cs))})}, 3)}));
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].bbox, (Rect{0, 0, 0, 0}));

  // The corners are reversed to check that they get sorted. The block number is 2^32 + 2, which
  // leaves 2 once cut to 32 bits.
  std::vector<TextWord> in = {{"w", Rect{5, 6, 1, 2}, 0x100000002ull, 1, 2}};
  const auto t = serialize::word_tuples(std::move(in));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "w");
  EXPECT_EQ((std::array{t[0].x0, t[0].y0, t[0].x1, t[0].y1}), (std::array{1.0, 2.0, 5.0, 6.0}));
  EXPECT_EQ(t[0].block_no, 2);  // low 32 bits
  EXPECT_EQ(t[0].line_no, 1);
  EXPECT_EQ(t[0].word_no, 2);
}

TEST(OutputWords, WhiteSpaceProperty) {
  const std::uint32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Many of these sit right beside a white-space range: 0x08 and 0x0E around 0x09..0x0D, 0x84 and
  // 0x86 around 0x85, 0x1FFF and 0x200B around 0x2000..0x200A.
  const std::uint32_t other[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x1FFF, 0x200B, 0x2027, 0x180E, 0xFEFF};
  for (auto c : white) EXPECT_TRUE(core::is_white_space(c)) << std::hex << c;
  for (auto c : other) EXPECT_FALSE(core::is_white_space(c)) << std::hex << c;
}

}  // namespace
}  // namespace pagewren::text
