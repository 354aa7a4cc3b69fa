// Output records, number text, and the "text" and "blocks" forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "output_test_page.h"
#include "text/output/records.h"

namespace pagewren::text {
namespace {

using namespace testpage;
using serialize::fmt_num;

TEST(OutputNumbers, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123.4567891, "123.456789"},
      {2.0000001, "2.0"},
      {0.0000001, "0.0"},
      {-0.0000001, "-0.0"},
      {-2.25, "-2.25"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000.0"},
      {-1e15, "-1000000000000000.0"},
      {1e20, "100000000000000000000.0"},
      {0.0000006, "0.000001"},
      {nan, "0"},
      {inf, "0"},
      {-inf, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_num(c.value), c.text) << c.value;
  // Never an exponent, even at the extremes.
  EXPECT_EQ(fmt_num(1e300).find('e'), std::string::npos);
  // The smallest positive double is not zero, so it rounds to "0.0" with its decimal, where an
  // exact zero gives "0".
  EXPECT_EQ(fmt_num(5e-324), "0.0");
}

TEST(OutputRects, UnionSkipsEmptyAndStartsFromFirstNonEmpty) {
  // The all-zero start value means that nothing has been collected yet: the first non-empty
  // rectangle replaces it, and later ones widen that.
  Rect acc;
  serialize::rect_union_into(acc, Rect{5, 5, 5, 9});  // zero width: skipped
  EXPECT_EQ(acc, (Rect{0, 0, 0, 0}));
  serialize::rect_union_into(acc, Rect{10, 20, 30, 40});
  EXPECT_EQ(acc, (Rect{10, 20, 30, 40}));  // not widened to include 0,0
  // A NaN edge makes the whole rectangle count as empty. If it were merged, the outcome would hang
  // on the operand order inside min and max.
  serialize::rect_union_into(acc, Rect{std::nan(""), 0, 100, 100});
  EXPECT_EQ(acc, (Rect{10, 20, 30, 40}));
  // Each edge is merged on its own: x0 drops from 10 to 0 and y1 grows from 40 to 50, while y0 20
  // and x1 30 already reach further than 30 and 15.
  serialize::rect_union_into(acc, Rect{0, 30, 15, 50});
  EXPECT_EQ(acc, (Rect{0, 20, 30, 50}));
}

// The baselines 100 and 112 at size 10 give line boxes 92..102 and 104..114, so the lines do not
// overlap. An empty string still gives a line with one span, which holds no characters.
TextBlock two_line_block(const std::u32string& a, const std::u32string& b, std::uint64_t number = 0) {
  return block({line({span(chars(a, 72, 100))}, 0), line({span(chars(b, 72, 112))}, 1)}, number);
}

// Joining removes the whole run of hyphens at a line's end together with the line break, so "---"
// leaves nothing of its line. A line without a final hyphen keeps its break.
TEST(OutputBlockText, Dehyphenation) {
  const struct {
    std::u32string first, second;
    bool dehyphenate;
    std::string expected;
  } cases[] = {
      {U"exam-", U"ple", false, "exam-\nple"},
      {U"exam-", U"ple", true, "example"},
      {U"exam--", U"ple", true, "example"},
      {U"---", U"ple", true, "ple"},
      {U"one", U"two-", true, "one\ntwo-"},  // the last line keeps its hyphen
      {U"", U"two", false, "\ntwo"},
  };
  for (const auto& c : cases) {
    const TextBlock b = two_line_block(c.first, c.second);
    EXPECT_EQ(serialize::block_text(b.lines, c.dehyphenate), c.expected);
  }
}

TEST(OutputTextForm, BlocksJoinedAndImagesSkipped) {
  // The image block and the block whose line has no spans add no words. All that shows between
  // "ple" and "end" is one blank line, in both calls below.
  const TextPage p = page({two_line_block(U"exam-", U"ple", 0), image_block({0, 0, 10, 10}, 1, 640, 480),
                           block({line({})}, 2), text_block(U"end", 72, 300, 3)});
  EXPECT_EQ(serialize::blocks_text_lines(p, 67), "exam-\nple\n\nend\n");
  // 67 is 64 + 2 + 1, so bit 16 is not yet set in it. Adding that bit is what joins "exam-" and
  // "ple".
  EXPECT_EQ(serialize::blocks_text_lines(p, 67 | 16), "example\n\nend\n");
  EXPECT_EQ(serialize::blocks_text_lines(page({}), 67), "");
}

TEST(OutputBlocksForm, TuplesWithAndWithoutImages) {
  // The first image gives its corners in reverse and has a descriptor with a size; the second has
  // no descriptor at all. Together they cover corner sorting and the fallback for a missing size.
  const TextPage p = page({two_line_block(U"exam-", U"ple", 7), image_block({110, 70, 10, 20}, 1, 640, 480),
                           image_block({0, 0, 5, 5}, 2, std::nullopt, std::nullopt, nullptr, false),
                           block({line({})}, 3)});
  // Bit 4 asks for image tuples and is not part of 67, so only the two text blocks come back,
  // numbers 7 and 3.
  auto t = serialize::blocks_tuples(p, 67);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "exam-\nple\n");
  EXPECT_EQ(t[0].number, 7);
  EXPECT_EQ(t[0].type, 0);
  EXPECT_EQ(t[1].text, "\n");  // lines without text still give a tuple

  t = serialize::blocks_tuples(p, 4 | 16);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "example\n");
  EXPECT_EQ(t[1].text, "<image: 640x480>\n");
  // The block was written as 110, 70, 10, 20; the tuple holds the same box with the smaller corner
  // first.
  EXPECT_EQ((std::array{t[1].x0, t[1].y0, t[1].x1, t[1].y1}), (std::array{10.0, 20.0, 110.0, 70.0}));
  EXPECT_EQ(t[1].number, 1);
  EXPECT_EQ(t[1].type, 1);
  // Without a descriptor there is no width or height to print, and both become 0.
  EXPECT_EQ(t[2].text, "<image: 0x0>\n");
}

// An image source answering from a map, counting its calls.
class MapImageSource : public TextImageSource {
 public:
  std::map<std::string, TextImageData> images;
  // Returned for every key. While it is unset, the collected transform has to come from the
  // block's box.
  std::optional<core::Matrix> transform;
  // Mutable because image_data() is const but still has to count. The count includes lookups that
  // find nothing.
  mutable int calls = 0;

  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override {
    ++calls;
    if (!key) return std::nullopt;
    auto it = images.find(std::string(*key));
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
  std::optional<core::Matrix> image_transform(std::optional<std::string_view>) const override { return transform; }
};

TEST(OutputCollect, ImageBlocksFromSource) {
  MapImageSource src;
  // The hex escape ends at "P", which is no hex digit, so the data is six bytes long, the size
  // expected below. The zero after the 3 and the 8 is the width, left unknown on purpose so that
  // the descriptor must supply it.
  src.images["Im1"] = TextImageData{"png", "\x89PNG..", 3, 8, 0, 30, 96, 72};
  const TextPage p = page({text_block(U"a", 0, 10, 0), image_block({10, 20, 110, 70}, 1, 640, 480, "Im1"),
                           image_block({110, 70, 10, 20}, 2, 64, std::nullopt, "Missing")});

  // With images switched off the source must not be asked even once, which the call count proves.
  auto none = serialize::collect_output_blocks(p, false, &src);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OutputTextBlock>(none[0]));
  EXPECT_EQ(src.calls, 0);

  auto blocks = serialize::collect_output_blocks(p, true, &src);
  ASSERT_EQ(blocks.size(), 3u);
  const auto& t = std::get<OutputTextBlock>(blocks[0]);
  // The record points into the page instead of copying the block, so the page has to outlive the
  // collected records.
  EXPECT_EQ(t.source, &p.blocks[0]);

  const auto& a = std::get<OutputImageBlock>(blocks[1]);
  EXPECT_EQ(a.ext, "png");
  EXPECT_EQ(a.image, "\x89PNG..");
  EXPECT_EQ(a.size, 6);
  EXPECT_EQ(a.width, 640);  // the source says 0: the descriptor's width
  EXPECT_EQ(a.height, 30);
  EXPECT_EQ(a.colorspace, 3);
  EXPECT_EQ(a.bpc, 8);
  EXPECT_EQ(a.xres, 96);
  EXPECT_EQ(a.yres, 72);
  // With no transform from the source, the box gives one: scale 110 - 10 = 100 by 70 - 20 = 50,
  // moved to 10, 20.
  EXPECT_EQ(a.transform, (Matrix{100, 0, 0, 50, 10, 20}));
  EXPECT_EQ(a.number, 1);

  // The key is not in the map, so the block is still listed, but with empty data. Its width comes
  // from the descriptor, and its missing height becomes 0.
  const auto& b = std::get<OutputImageBlock>(blocks[2]);
  EXPECT_EQ(b.ext, "");
  EXPECT_EQ(b.image, "");
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.colorspace, 0);
  EXPECT_EQ(b.width, 64);
  EXPECT_EQ(b.height, 0);
  EXPECT_EQ(b.bbox, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(b.transform, (Matrix{100, 0, 0, 50, 10, 20}));

  // A transform from the source wins over the one worked out from the box.
  src.transform = Matrix{1, 2, 3, 4, 5, 6};
  blocks = serialize::collect_output_blocks(p, true, &src);
  EXPECT_EQ(std::get<OutputImageBlock>(blocks[1]).transform, (Matrix{1, 2, 3, 4, 5, 6}));

  // No source at all: descriptor sizes, no data.
  blocks = serialize::collect_output_blocks(p, true, nullptr);
  // The height is now the descriptor's 480; with the source present it was the source's 30.
  EXPECT_EQ(std::get<OutputImageBlock>(blocks[1]).width, 640);
  EXPECT_EQ(std::get<OutputImageBlock>(blocks[1]).height, 480);
  EXPECT_EQ(std::get<OutputImageBlock>(blocks[1]).size, 0);
}

// A span whose characters come from two subsets of one font.
TextPage two_subset_page() {
  // Characters 5 wide from x 10 put c at 20..25 and d at 25..30, and numbering from 5 gives a to d
  // the sequence numbers 5 to 8. The filter tests below rely on both.
  auto cs = chars(U"abcd", 10, 100);
  number_chars(cs, 5);
  auto a = std::make_shared<const std::string>("AAAAAA+Times");
  auto b = std::make_shared<const std::string>("BBBBBB+Times");
  cs[0].subset_name = a;
  cs[1].subset_name = a;
  cs[2].subset_name = b;
  // Going back to the first name after c makes sure that runs are split by neighbouring
  // characters, not gathered by name.
  cs[3].subset_name = a;
  TextSpan s = span(std::move(cs), "Times", 10, FLAG_BOLD, 0xff0000);
  // Differs from the identity that span() sets, so a test can tell that the span's own matrix was
  // carried over.
  s.shape().text_matrix = {2, 0, 0, 2, 0, 0};
  return page({block({line({s}, 3)}, 4)});
}

TEST(OutputFilter, OneSpanPerSpanWithoutSubsetNames) {
  const TextPage p = two_subset_page();
  auto blocks = serialize::filter_output_blocks(serialize::collect_output_blocks(p, true, nullptr), false, false);
  const auto& t = std::get<OutputTextBlock>(blocks[0]);
  // Filtered records own their lines and spans, so the pointer back to the page block is cleared.
  EXPECT_EQ(t.source, nullptr);
  EXPECT_EQ(t.number, 4u);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.lines[0].number, 3u);
  ASSERT_EQ(t.lines[0].spans.size(), 1u);
  const OutputSpan& s = t.lines[0].spans[0];
  const TextSpan& src = p.blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.font, "Times");
  EXPECT_EQ(s.text, "abcd");
  EXPECT_TRUE(s.chars.empty());
  EXPECT_EQ(s.bbox, src.bbox);
  EXPECT_EQ(s.quad, src.quad());
  EXPECT_EQ(s.seq, 5u);
  EXPECT_EQ(s.size, 10);
  EXPECT_EQ(s.rendered_size, 10);
  EXPECT_EQ(s.flags, FLAG_BOLD);
  EXPECT_EQ(s.color, 0xff0000u);
  EXPECT_EQ(s.text_matrix, (Matrix{2, 0, 0, 2, 0, 0}));
}

TEST(OutputFilter, SubsetNamesSplitRuns) {
  const TextPage p = two_subset_page();
  auto blocks = serialize::filter_output_blocks(serialize::collect_output_blocks(p, true, nullptr), true, true);
  const auto& spans = std::get<OutputTextBlock>(blocks[0]).lines[0].spans;
  ASSERT_EQ(spans.size(), 3u);
  const struct {
    const char* font;
    std::u32string chars;
    double x0, x1;
    std::uint64_t seq;
  } want[] = {{"AAAAAA+Times", U"ab", 10, 20, 5}, {"BBBBBB+Times", U"c", 20, 25, 7}, {"AAAAAA+Times", U"d", 25, 30, 8}};
  // Each run sums only its own characters: the box and quad span them, and the origin and sequence
  // number are those of the first. At size 10 on baseline 100 the quad runs from 92 to 102.
  for (std::size_t i = 0; i < 3; ++i) {
    const OutputSpan& s = spans[i];
    EXPECT_EQ(s.font, want[i].font);
    EXPECT_EQ(s.text, "");  // raw: characters instead
    ASSERT_EQ(s.chars.size(), want[i].chars.size());
    for (std::size_t k = 0; k < s.chars.size(); ++k) EXPECT_EQ(s.chars[k].c, static_cast<std::uint32_t>(want[i].chars[k]));
    EXPECT_EQ(s.bbox.x0, want[i].x0);
    EXPECT_EQ(s.bbox.x1, want[i].x1);
    EXPECT_EQ(s.quad.ul, (Point{want[i].x0, 92}));
    EXPECT_EQ(s.quad.lr, (Point{want[i].x1, 102}));
    EXPECT_EQ(s.seq, want[i].seq);
    EXPECT_EQ(s.origin.x, want[i].x0);
    EXPECT_EQ(s.flags, FLAG_BOLD);
    // Only the first run of a split span carries the matrices; the later runs leave them unset.
    EXPECT_EQ(s.text_matrix.has_value(), i == 0);
    EXPECT_EQ(s.ctm.has_value(), i == 0);
  }

  // Non-raw split runs carry their own text.
  blocks = serialize::filter_output_blocks(serialize::collect_output_blocks(p, true, nullptr), false, true);
  const auto& plain = std::get<OutputTextBlock>(blocks[0]).lines[0].spans;
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].text, "ab");
  EXPECT_EQ(plain[1].text, "c");
  EXPECT_TRUE(plain[0].chars.empty());
}

TEST(OutputFilter, SubsetNamesWithoutTagsKeepOneRunNamedBySpan) {
  TextPage p = page({text_block(U"xyz", 0, 10)});
  auto blocks = serialize::filter_output_blocks(serialize::collect_output_blocks(p, true, nullptr), false, true);
  const auto& spans = std::get<OutputTextBlock>(blocks[0]).lines[0].spans;
  ASSERT_EQ(spans.size(), 1u);
  // No character has a subset name here, so the run falls back to the span's font, the default
  // that span() sets.
  EXPECT_EQ(spans[0].font, "Helvetica");
  EXPECT_EQ(spans[0].text, "xyz");
  EXPECT_TRUE(spans[0].text_matrix.has_value());

  // A span without characters still gives one run.
  p = page({block({line({span({})})})});
  // Runs are made from characters, so a span without any could easily vanish; one run must remain
  // to stand for it.
  blocks = serialize::filter_output_blocks(serialize::collect_output_blocks(p, true, nullptr), true, true);
  EXPECT_EQ(std::get<OutputTextBlock>(blocks[0]).lines[0].spans.size(), 1u);
}

}  // namespace
}  // namespace pagewren::text
