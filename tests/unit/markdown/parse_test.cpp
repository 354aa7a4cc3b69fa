// Real Markdown through cmark-gfm and the fold: the parser configuration
// (which extensions are on), heading attributes, tasks, tables, hostile
// nesting, and the bound on table sizes checked before parsing.
#include <gtest/gtest.h>

#include <chrono>

#include "markdown/cmark_events.h"
#include "markdown/parse.h"
#include "markdown_test_support.h"

namespace pagewren::markdown {
namespace {

using namespace testing;
using S = std::vector<std::string>;

// In the described form the number after H is the level, the part after # the id and the part
// after the colon the remaining text. "{a}b}" stays text because a closing brace stands inside it,
// while "{#}" is removed although it yields no id.
TEST(MarkdownParse, HeadingAttributes) {
  const struct {
    const char* md;
    const char* described;
  } cases[] = {
      {"# Title {#my-id}", "H1#my-id:Title"},
      {"# Title {#my_id}", "H1#my_id:Title"},
      {"## T {.wide #a key=v #b}", "H2#b:T"},   // the last id counts, the rest is dropped
      {"# T {.wide}", "H1:T"},                   // a block without an id still goes
      {"# T{#x}", "H1#x:T"},
      {"# T {#x} ##", "H1#x:T"},                 // after the closing sequence
      {"# {#only}", "H1#only:"},
      {"# T \\{#x}", "H1:T {#x}"},               // an escaped brace is text
      {"# T &#123;#x}", "H1:T {#x}"},            // so is an entity
      {"# T {a}b}", "H1:T {a}b}"},
      {"# *T* {#e}", "H1#e:T"},
      {"Setext {#s}\n===", "H1#s:Setext"},
      {"# T {#}", "H1:T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(describe(parse(c.md).blocks), S{c.described});
  }
  // Attributes are also taken from headings inside containers. The description indents by two
  // spaces for a block in a quote and by four for one in a list item, below the item's own line.
  EXPECT_EQ(describe(parse("> # Q {#q}\n\n- # L {#l}").blocks), (S{"Q", "  H1#q:Q", "L*", "  -", "    H1#l:L"}));
}

// Each row pins one parser setting or one choice of the fold. An ordered list keeps its first
// number, so "3." and "4." give a single L3. list, and "[X]" is described the same way as "[x]".
TEST(MarkdownParse, ExtensionsOnAndOff) {
  const struct {
    const char* md;
    S described;
  } cases[] = {
      {"~x~ ~~y~~", {"P:~x~ y"}},                 // single tildes stay literal
      {"a[^1] b", {"P:a[^1] b"}},                // no footnotes
      {"see www.example.com", {"P:see www.example.com"}},    // no bare autolinks
      {"<div>\nx\n</div>\n\n<b>y</b>", {"P:y"}},  // raw HTML dropped
      {"```py\ncode\n\n```", {"C:code\n"}},        // one final line feed removed, language lost
      {"- [x] a\n- [ ] b\n  - [X] c\n- d", {"L*", "  -[x]", "    P:a", "  -[ ]", "    P:b", "    L*", "      -[x]",
                                             "        P:c", "  -", "    P:d"}},
      {"3. a\n4. b", {"L3.", "  -", "    P:a", "  -", "    P:b"}},
      {"![i](a.png)", {"I:a.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(describe(parse(c.md).blocks), c.described);
  }
  // The description prints struck text as a plain "y", so the style flag has to be read from the
  // span itself.
  const auto strike = parse("~~y~~");
  EXPECT_TRUE(std::get<ParagraphBlock>(strike.blocks[0].v).spans[0].style.strikethrough);
}

// cmark already puts "mailto:" in front of an email autolink's target; adding it again in the fold
// would give "mailto:mailto:". The targets are listed in document order, and the fragment and the
// https address pass through unchanged.
TEST(MarkdownParse, EmailAutolinksGetMailtoOnce) {
  const auto parsed = parse("<me@example.com> [a](#x) <https://e.x/p>");
  EXPECT_EQ(parsed.link_targets, (S{"mailto:me@example.com", "#x", "https://e.x/p"}));
}

// The delimiter row fixes four columns, and "---" without colons counts as left. The body row with
// one cell is filled up with empty ones, so code that indexes a row by column finds a cell there.
TEST(MarkdownParse, TablesKeepAlignmentsAndPadShortRows) {
  const auto parsed = parse("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 |\n| 1 | 2 | 3 | 4 | 5 |");
  ASSERT_EQ(parsed.blocks.size(), 1u);
  const auto& t = std::get<TableBlock>(parsed.blocks[0].v);
  EXPECT_EQ(t.alignments, (std::vector<Alignment>{Alignment::Left, Alignment::Center, Alignment::Right, Alignment::Left}));
  ASSERT_EQ(t.header.size(), 4u);
  EXPECT_EQ(span_text(t.header[3]), "d");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(span_text(t.rows[0][0]), "1");
  for (std::size_t c = 1; c < t.rows[0].size(); ++c) EXPECT_TRUE(t.rows[0][c].empty());
}

// The quote and list markers nest blocks 100000 deep, far past kMaxNesting. The asterisks nest
// emphasis within one paragraph, so for them the walk below stops at depth 0 and the time limit is
// what counts.
TEST(MarkdownParse, DeepNestingIsCappedQuickly) {
  for (const std::string unit : {"> ", "- ", "1. ", "*"}) {
    SCOPED_TRACE(unit);
    std::string md;
    for (int i = 0; i < 100000; ++i) md += unit;
    // Without the letter the line would be a thematic break, and without the closing run the
    // asterisks would have nothing to pair with.
    if (unit == "*") md += "a" + std::string(100000, '*');
    const auto t0 = std::chrono::steady_clock::now();
    const auto parsed = parse(md);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Count the nesting of the first block chain.
    std::size_t depth = 0;
    // Walks down through the first child with a pointer instead of recursion. The pointer refers
    // to blocks owned by parsed, which must stay alive and unchanged until the loop ends at a
    // leaf, an empty list or an empty container.
    const std::vector<Block>* level = &parsed.blocks;
    while (!level->empty()) {
      if (const auto* q = std::get_if<QuoteBlock>(&level->front().v)) {
        level = &q->blocks;
      } else if (const auto* l = std::get_if<ListBlock>(&level->front().v); l && !l->items.empty()) {
        level = &l->items.front().blocks;
      } else {
        break;
      }
      ++depth;
    }
    EXPECT_LE(depth, kMaxNesting);
  }
}

// Cells are counted as columns times body rows, without the header: 512 x 512 = 262144 passes, 512
// x 513 = 262656 does not. Rows count at full width even when they hold a single "x", because
// short rows are padded. The second limit is on splitting work, which grows with the square of a
// row's cells: 12000 columns are refused at 144 million, while two tables of 9000 come to 162
// million together and pass because the blank line restarts the sum.
TEST(MarkdownParse, TableSizeIsBoundedBeforeParsing) {
  // The prefix is repeated on each line, so "> " puts the whole table inside a quote.
  const auto table = [](int columns, int rows, std::string prefix = "") {
    std::string md = prefix;
    for (int c = 0; c < columns; ++c) md += "|a";
    md += "|\n" + prefix;
    for (int c = 0; c < columns; ++c) md += "|-";
    md += "|\n";
    for (int r = 0; r < rows; ++r) md += prefix + "x\n";
    return md;
  };
  const struct {
    const char* name;
    std::string md;
    bool ok;
  } cases[] = {
      {"4000 x 4000", table(4000, 4000), false},
      {"at the bound", table(512, 512), true},     // 512 x 512 = 262144
      {"one past", table(512, 513), false},
      {"in a quote", table(4000, 4000, "> "), false},
      {"blank line ends the rows", table(4000, 10) + "\n" + std::string(8000, 'x') + "\n", true},
      {"narrow and long", table(2, 131072), true},
      {"no pipe is no delimiter row", "a\n" + std::string(300000, '-') + "\n" + std::string(10, 'x'), true},
      {"CRLF lines", "|a|b|\r\n|-|-|\r\nx\r\n", true},
      // Rows the parser splits into cells, in time quadratic in their number.
      {"a wide header candidate", std::string(20000, '|') + "\n|-|-|\n", false},
      {"a wide table without rows", table(12000, 0), false},
      {"a wide body row", "a|b\n-|-\n" + std::string(20000, '|') + "\n", false},
      {"many pipes in a paragraph", std::string(100000, '|') + "\nx\n", true},
      {"a hundred columns, a thousand rows", table(100, 1000), true},
      {"row work restarts after a blank line", table(9000, 0) + "\n" + table(9000, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check is called on its own, without parse, so the oversized inputs are never built into
    // tables here. Both limits report the same error.
    const auto status = check_table_size(c.md);
    EXPECT_EQ(status.has_value(), c.ok);
    if (!status) {
      EXPECT_EQ(status.error().display(), "invalid argument: markdown_to_pdf: table too large");
    }
  }
}

// keep is the length of the text that remains, with the blanks before the block cut off too: "T
// {#a}" keeps 1. In "a {b} {#c}" just the last block goes, which leaves the 5 bytes of "a {b}". A
// block without an id still returns a value, unlike text with no block at its end.
TEST(MarkdownParse, HeadingAttributeBlocks) {
  const struct {
    const char* text;
    std::optional<std::size_t> keep;
    std::optional<std::string_view> id;
  } cases[] = {
      {"T {#a}", 1, "a"}, {"T\t {#a .b}  ", 1, "a"}, {"{}", 0, std::nullopt}, {"T {#a", std::nullopt, std::nullopt},
      {"T }", std::nullopt, std::nullopt}, {"a {b} {#c}", 5, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = heading_attributes(c.text);
    // Both sides must agree before either optional is read; after this line and the continue, a
    // and c.keep are known to hold values.
    ASSERT_EQ(a.has_value(), c.keep.has_value());
    if (!a) continue;
    EXPECT_EQ(a->keep, *c.keep);
    EXPECT_EQ(a->id, c.id);
  }
}

}  // namespace
}  // namespace pagewren::markdown
