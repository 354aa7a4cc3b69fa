// Heading anchors, fragment lookup and outline depths.
#include "markdown/nav.h"

#include <gtest/gtest.h>

#include "markdown_test_support.h"

namespace pagewren::markdown::nav {
namespace {

using testing::plain;
using testing::style;

// The parameters put the level before the id, while HeadingBlock takes spans, id, level in that
// order. A test can then give a level and leave the id out.
Block heading(std::vector<Span> spans, std::uint8_t level = 1, std::optional<std::string> id = std::nullopt) {
  return Block{HeadingBlock{std::move(spans), std::move(id), level}};
}

// Row order is part of the expectations, because an anchor depends on the headings before it. The
// third "Intro" finds "intro" and "intro-1" taken and gets "intro-2"; "Intro 1" slugs to
// "intro-1", also taken, and becomes "intro-1-1". Spaces around dropped punctuation are not
// collapsed, so "A + B & C#" gives "a--b--c". A title with no usable characters has an empty
// anchor, and its repeat is "-1".
TEST(MarkdownNav, AnchorsAreSlugsMadeUnique) {
  const struct {
    const char* title;
    const char* anchor;
  } rows[] = {
      {"Intro", "intro"},          {"Intro", "intro-1"},          {"Intro", "intro-2"},
      {"Intro 1", "intro-1-1"},    {"Hello, World!", "hello-world"}, {"A + B & C#", "a--b--c"},
      {"Ünïcödé", "ünïcödé"},      {"a_b-c", "a_b-c"},            {"!!!", ""},
      {"!!!", "-1"},      {"İstanbul", "istanbul"},      {"Ⅻ ½ ٣", "ⅻ-½-٣"},
      {"ञानी", "ञानी"},              {"x\ty", "x-y"},
  };
  std::vector<Block> blocks;
  for (const auto& r : rows) blocks.push_back(heading({plain(r.title)}));
  const auto entries = collect_headings(blocks);
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(rows[i].title);
    EXPECT_EQ(entries[i].anchor, rows[i].anchor);
  }
}

// The first title joins its spans with the line break read as a space, runs of spaces collapsed
// and styles ignored. Headings inside quotes and list items are collected in document order with
// their own levels.
TEST(MarkdownNav, TitlesExplicitIdsAndNesting) {
  std::vector<Block> blocks;
  blocks.push_back(heading({plain("Foo"), Span::line_break(), plain("  bar  "), plain(" baz", style("b"))}, 2));
  blocks.push_back(heading({plain("Other")}, 3, "foo-bar-baz"));  // an explicit id may repeat an anchor
  QuoteBlock quote;
  quote.blocks.push_back(heading({plain("In quote")}, 4));
  blocks.push_back(Block{std::move(quote)});
  ListBlock list;
  list.items.push_back(ListItem{{heading({plain("In list")}, 5)}, TaskState::NotTask});
  blocks.push_back(Block{std::move(list)});
  // A table adds no entry, so the count below stays at four.
  blocks.push_back(Block{TableBlock{}});
  const auto entries = collect_headings(blocks);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].title, "Foo bar baz");
  EXPECT_EQ(entries[0].anchor, "foo-bar-baz");
  EXPECT_EQ(entries[1].anchor, "foo-bar-baz");
  EXPECT_EQ(entries[2].anchor, "in-quote");
  EXPECT_EQ(entries[3].anchor, "in-list");
  EXPECT_EQ(entries[3].level, 5);
  EXPECT_EQ(find_anchor("foo-bar-baz", entries), 0u);  // the first of two
}

TEST(MarkdownNav, FindAnchor) {
  std::vector<HeadingEntry> entries = {{"Hello World", "hello-world", 1}, {"été", "été", 1}, {"", "", 1},
                                       {"x", "%zz", 1}, {"y", "!!", 1}};
  const struct {
    const char* fragment;
    std::optional<std::size_t> found;
  } cases[] = {
      {"hello-world", 0}, {"Hello%20World", 0}, {"%C3%A9t%C3%A9", 1}, {"%c3%a9t%c3%a9", 1}, {"", std::nullopt},
      {"%zz", 3},         {"!!", 4},            {"??", std::nullopt},   {"nothing", std::nullopt}, {"HELLO-WORLD", 0},
      {"%", std::nullopt}, {"%4", std::nullopt}, {"%FF", std::nullopt},
  };
  const AnchorIndex index(entries);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    EXPECT_EQ(find_anchor(c.fragment, entries), c.found);
    EXPECT_EQ(index.find(c.fragment), c.found);
  }
}

// A depth counts the open ancestors, not the heading level. In 3, 1, 4, 6, 5 the 4 sits under the
// 1 at depth 2, the 6 under the 4 at depth 3, and the 5 closes the 6 and takes its place at depth
// 3.
TEST(MarkdownNav, OutlineDepths) {
  const auto depths = [](std::vector<std::uint8_t> levels) {
    std::vector<HeadingEntry> entries;
    for (auto l : levels) entries.push_back({"t", "t", l});
    return outline_depths(entries);
  };
  EXPECT_EQ(depths({2, 3, 3, 1, 2}), (std::vector<std::uint32_t>{1, 2, 2, 1, 2}));
  EXPECT_EQ(depths({1, 3, 2}), (std::vector<std::uint32_t>{1, 2, 2}));
  EXPECT_EQ(depths({3, 1, 4, 6, 5}), (std::vector<std::uint32_t>{1, 1, 2, 3, 3}));
  EXPECT_TRUE(depths({}).empty());
}

// The first heading has no suffix, so the 50000th ends in 49999. Trying suffixes from 1 again for
// each heading would take about 50000 x 49999 / 2, or 1.25 billion, lookups.
TEST(MarkdownNav, ManyEqualTitlesStayFast) {
  std::vector<Block> blocks(50000, heading({plain("same")}));
  const auto entries = collect_headings(blocks);
  EXPECT_EQ(entries.back().anchor, "same-49999");
}

}  // namespace
}  // namespace pagewren::markdown::nav
