// The fold of Markdown events into blocks, on hand-built event lists: image
// blocks split out of paragraphs, span styles and links, task states, lists,
// tables, code blocks, what is dropped, and the nesting cap.
#include <gtest/gtest.h>

#include "markdown/parse.h"
#include "markdown_test_support.h"

namespace pagewren::markdown {
namespace {

using namespace testing;
using C = Container;
using S = std::vector<std::string>;

TEST(MarkdownFold, ImagesLeaveParagraphsAsBlocksOfTheirOwn) {
  // The alt text between an image's start and end leaves no trace in the blocks. Blank text around
  // or between images makes no paragraph, and a no-break space counts as blank, but a hard break
  // is enough to keep a paragraph alive.
  const struct {
    const char* name;
    std::vector<Event> inline_events;
    S blocks;
  } cases[] = {
      {"image alone", {image("a.png"), text("alt"), close(C::Image)}, {"I:a.png"}},
      {"text around", {text("a "), image("x"), close(C::Image), text(" b")}, {"P:a ", "I:x", "P: b"}},
      {"two images and a space", {image("1"), close(C::Image), text(" "), image("2"), close(C::Image)}, {"I:1", "I:2"}},
      {"a break keeps blank spans", {text(" "), Event::of(EventKind::HardBreak)}, {"P: \n"}},
      {"only blanks vanish", {text(" \t\xC2\xA0")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases list only inline events; the paragraph around them is added here, so an image
    // always starts inside an open paragraph.
    std::vector<Event> events{open(C::Paragraph)};
    events.insert(events.end(), c.inline_events.begin(), c.inline_events.end());
    events.push_back(close(C::Paragraph));
    EXPECT_EQ(describe(fold(events).blocks), c.blocks);
  }
}

TEST(MarkdownFold, StylesMergeAndDoNotLeakToSiblings) {
  const auto parsed = fold({open(C::Paragraph), open(C::Emphasis), open(C::Strong), text("a"), close(C::Strong),
                            text("b"), close(C::Emphasis), text("c"), Event::of(EventKind::SoftBreak), text("d"),
                            Event::of(EventKind::Code, "e"), open(C::Strikethrough), text("f"),
                            close(C::Strikethrough), close(C::Paragraph)});
  // Stops the test before blocks[0] is touched if the fold yielded nothing.
  ASSERT_EQ(parsed.blocks.size(), 1u);
  const auto& spans = std::get<ParagraphBlock>(parsed.blocks[0].v).spans;
  // Closing Strong takes away only the bold, so "b" is still italic, and closing Emphasis leaves
  // "c" plain. A soft break turns into a space, and neighbours of equal style join: "c", " " and
  // "d" are one span. Code is a single event with its own style, which does not reach "f".
  const std::vector<Span> expected = {plain("a", style("bi")), plain("b", style("i")),
                                      plain("c d"), plain("e", style("c")), plain("f", style("s"))};
  EXPECT_EQ(spans, expected);
}

TEST(MarkdownFold, LinksAreInternedInOrderOfFirstUse) {
  const auto parsed = fold({open(C::Paragraph), link("b"), text("1"), close(C::Link), link("a"), text("2"),
                            close(C::Link), link("b"), text("3"), close(C::Link), link(""), text("4"), close(C::Link),
                            link("mailto:x@y.z"), text("x@y.z"), close(C::Link), close(C::Paragraph)});
  // Targets are stored once: the second use of "b" gets index 0 again, and the empty destination
  // takes no slot, so the mail link is number 2.
  EXPECT_EQ(parsed.link_targets, (S{"b", "a", "mailto:x@y.z"}));
  const auto& spans = std::get<ParagraphBlock>(parsed.blocks[0].v).spans;
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0].style.link, 0u);
  EXPECT_EQ(spans[1].style.link, 1u);
  EXPECT_EQ(spans[2].style.link, 0u);
  EXPECT_TRUE(spans[3].style.link_styled);  // an empty destination: styled, no target
  // Index 0 is a valid target, so a missing one has to be an empty optional, not zero.
  EXPECT_FALSE(spans[3].style.link.has_value());
  EXPECT_EQ(spans[4].style.link, 2u);
}

TEST(MarkdownFold, TaskMarkersReachOnlyTheirOwnItem) {
  // The marker right after the item's start (tight items) or inside its
  // first paragraph; a nested task item keeps its own state.
  const auto parsed = fold({
      open(C::List),
      open(C::Item), task(true), open(C::Paragraph), text("a"), close(C::Paragraph),
      open(C::List), open(C::Item), task(false), text("b"), close(C::Item), close(C::List),
      close(C::Item),
      open(C::Item), open(C::Paragraph), task(false), text("c"), close(C::Paragraph), close(C::Item),
      open(C::Item), text("d"), close(C::Item),
      close(C::List),
  });
  // Each level is indented by two spaces. An item with a marker shows [x] or [ ], one without
  // shows a bare dash. Text placed straight into an item, such as "b" and "d", gets a paragraph of
  // its own.
  EXPECT_EQ(describe(parsed.blocks),
            (S{"L*", "  -[x]", "    P:a", "    L*", "      -[ ]", "        P:b", "  -[ ]", "    P:c", "  -", "    P:d"}));
}

TEST(MarkdownFold, ListsTablesAndCodeBlocks) {
  Event ordered = open(C::List);
  // The start number makes the list an ordered one, described as "L3."; a list without it reads
  // "L*".
  ordered.start = 3;
  Event table = open(C::Table);
  table.alignments = {Alignment::Left, Alignment::Right};
  // The two texts of the first code block join to "a\n\n" and come out one line feed shorter. The
  // empty code block is kept, unlike a blank paragraph, so the table is block 3.
  const auto parsed = fold({
      ordered, open(C::Item), text("x"), close(C::Item), close(C::List),
      open(C::CodeBlock), text("a\n"), text("\n"), close(C::CodeBlock),
      open(C::CodeBlock), close(C::CodeBlock),
      table, open(C::TableRow), open(C::TableCell), text("1"), image("i"), close(C::Image), close(C::TableCell),
      close(C::TableRow), close(C::Table),
      Event::of(EventKind::Rule),
  });
  EXPECT_EQ(describe(parsed.blocks), (S{"L3.", "  -", "    P:x", "C:a\n", "C:", "T", "R"}));
  const auto& t = std::get<TableBlock>(parsed.blocks[3].v);
  EXPECT_EQ(t.alignments, table.alignments);
  // The stream has no table head, so its row belongs to the body and the header stays empty.
  EXPECT_TRUE(t.header.empty());
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(span_text(t.rows[0][0]), "1");  // the image in the cell is gone
}

TEST(MarkdownFold, DropsHtmlFootnotesAndHeadingImages) {
  Event heading = open(C::Heading);
  heading.level = 2;
  heading.id = "top";
  // The Other container adds no block, but its content moves up to the level around it. A heading
  // has no room for an image block, so the image goes together with its alt text.
  const auto parsed = fold({
      open(C::HtmlBlock), Event::of(EventKind::Html, "<div>"), close(C::HtmlBlock),
      heading, text("T"), image("h.png"), text("alt"), close(C::Image), close(C::Heading),
      open(C::Paragraph), Event::of(EventKind::InlineHtml, "<b>"), text("x"),
      Event::of(EventKind::FootnoteReference, "1"), close(C::Paragraph),
      open(C::Other), open(C::Paragraph), text("kept"), close(C::Paragraph), close(C::Other),
  });
  EXPECT_EQ(describe(parsed.blocks), (S{"H2#top:T", "P:x", "P:kept"}));
}

TEST(MarkdownFold, NestingDeeperThanTheCapFoldsIntoTheDeepestContainer) {
  std::vector<Event> events;
  // 300 has to stay above kMaxNesting, or nothing would be folded.
  for (int i = 0; i < 300; ++i) events.push_back(open(C::BlockQuote));
  events.push_back(open(C::Paragraph));
  events.push_back(text("deep"));
  events.push_back(close(C::Paragraph));
  // Ends arrive for the folded quotes too. They must pair up with the starts that were not kept,
  // so that "after" lands at the top level again.
  for (int i = 0; i < 300; ++i) events.push_back(close(C::BlockQuote));
  events.push_back(open(C::Paragraph));
  events.push_back(text("after"));
  events.push_back(close(C::Paragraph));
  const auto parsed = fold(std::move(events));
  ASSERT_EQ(parsed.blocks.size(), 2u);
  std::size_t depth = 0;
  const std::vector<Block>* level = &parsed.blocks;
  // Follows the first block of each level; every quote here holds one child, so the walk ends at
  // the paragraph.
  while (const auto* q = std::get_if<QuoteBlock>(&level->front().v)) {
    ++depth;
    level = &q->blocks;
  }
  EXPECT_EQ(depth, kMaxNesting);
  EXPECT_EQ(describe(*level), S{"P:deep"});  // the paragraph lost its own start: text kept
  EXPECT_EQ(describe({parsed.blocks[1]}), S{"P:after"});
}

TEST(MarkdownFold, ListsAndTablesAtTheCapKeepTheirText) {
  // A list that has no room left for its items, and a table none for its
  // cells, lose their structure, not their text.
  for (const C inner : {C::List, C::Table}) {
    SCOPED_TRACE(static_cast<int>(inner));
    std::vector<Event> events;
    // Opens kMaxNesting - 1 quotes, which leaves exactly one level for the list or table and none
    // for what goes inside. Written as i + 1 so that the unsigned bound needs no subtraction.
    for (std::size_t i = 0; i + 1 < kMaxNesting; ++i) events.push_back(open(C::BlockQuote));
    events.push_back(open(inner));
    events.push_back(open(inner == C::List ? C::Item : C::TableRow));
    if (inner == C::Table) events.push_back(open(C::TableCell));
    events.push_back(text("t"));
    if (inner == C::Table) events.push_back(close(C::TableCell));
    events.push_back(close(inner == C::List ? C::Item : C::TableRow));
    events.push_back(close(inner));
    for (std::size_t i = 0; i + 1 < kMaxNesting; ++i) events.push_back(close(C::BlockQuote));
    const auto parsed = fold(std::move(events));
    const std::vector<Block>* level = &parsed.blocks;
    // The emptiness test protects front(), so that lost text shows up as a failed comparison below
    // and not as a bad access.
    while (!level->empty()) {
      const auto* q = std::get_if<QuoteBlock>(&level->front().v);
      if (q == nullptr) break;
      level = &q->blocks;
    }
    EXPECT_EQ(describe(*level), S{"P:t"});
  }
}

TEST(MarkdownFold, MalformedStreamsEndWithoutFailing) {
  // An end without a start, a paragraph in a list without an item, text in a table head without a
  // cell, a link and emphasis left open, and a start inside a code block.
  const std::vector<std::vector<Event>> streams = {
      {close(C::Paragraph), text("a")},
      {open(C::List), open(C::Paragraph), text("x")},
      {open(C::Table), open(C::TableHead), text("x")},
      {open(C::Paragraph), link("d"), open(C::Emphasis), text("x")},
      {open(C::CodeBlock), open(C::Emphasis), text("x"), close(C::Emphasis), text("y")},
  };
  // The blocks are of no interest here: the test passes if fold returns for each stream.
  for (const auto& s : streams) fold(s);
}

}  // namespace
}  // namespace pagewren::markdown
