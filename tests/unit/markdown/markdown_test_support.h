#pragma once
// Helpers of the Markdown tests: hand-built event lists, span shorthands,
// the blocks of real Markdown, and synthetic TrueType fonts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../fonts/sfnt_builder.h"
#include "markdown/events.h"
#include "markdown/fonts.h"
#include "markdown/parse.h"

namespace pagewren::markdown::testing {

inline Event text(std::string_view t) { return Event::of(EventKind::Text, t); }
inline Event open(Container c) { return Event::open(c); }
inline Event close(Container c) { return Event::close(c); }
inline Event link(std::string_view destination) {
  Event e = Event::open(Container::Link);
  e.destination = destination;
  return e;
}
inline Event image(std::string_view destination) {
  Event e = Event::open(Container::Image);
  e.destination = destination;
  return e;
}
inline Event task(bool checked) {
  Event e = Event::of(EventKind::TaskMarker);
  e.checked = checked;
  return e;
}

inline ParsedMarkdown fold(std::vector<Event> events) {
  EventList list(std::move(events));
  return fold_events(list);
}

inline ParsedMarkdown parse(std::string_view md) {
  auto parsed = parse_markdown(md);
  EXPECT_TRUE(parsed) << parsed.error().display();
  return parsed ? std::move(*parsed) : ParsedMarkdown{};
}

// A style from flag letters: b bold, i italic, c code, s strikethrough, l
// link-styled.
inline SpanStyle style(std::string_view flags, std::optional<std::uint32_t> link = std::nullopt) {
  SpanStyle s;
  s.bold = flags.find('b') != std::string_view::npos;
  s.italic = flags.find('i') != std::string_view::npos;
  s.code = flags.find('c') != std::string_view::npos;
  s.strikethrough = flags.find('s') != std::string_view::npos;
  s.link_styled = flags.find('l') != std::string_view::npos;
  s.link = link;
  return s;
}

inline Span plain(std::string t, SpanStyle style = {}) { return Span{Span::Kind::Text, std::move(t), style}; }

// The texts of spans, a LineBreak as "\n".
inline std::string span_text(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& s : spans) out += s.kind == Span::Kind::LineBreak ? std::string("\n") : s.text;
  return out;
}

// A one-line summary per block, nested blocks indented: "P:text", "H2#id:text",
// "I:src", "C:code", "Q", "L3.", "L*", "-[x]", "T", "R".
inline void describe(const std::vector<Block>& blocks, std::vector<std::string>& out, std::string indent = "") {
  for (const Block& b : blocks) {
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) out.push_back(indent + "P:" + span_text(p->spans));
    if (const auto* h = std::get_if<HeadingBlock>(&b.v))
      out.push_back(indent + "H" + std::to_string(h->level) + (h->id ? "#" + *h->id : "") + ":" + span_text(h->spans));
    if (const auto* i = std::get_if<ImageBlock>(&b.v)) out.push_back(indent + "I:" + i->source);
    if (const auto* c = std::get_if<CodeBlock>(&b.v)) out.push_back(indent + "C:" + c->text);
    if (std::holds_alternative<RuleBlock>(b.v)) out.push_back(indent + "R");
    if (std::holds_alternative<TableBlock>(b.v)) out.push_back(indent + "T");
    if (const auto* q = std::get_if<QuoteBlock>(&b.v)) {
      out.push_back(indent + "Q");
      describe(q->blocks, out, indent + "  ");
    }
    if (const auto* l = std::get_if<ListBlock>(&b.v)) {
      out.push_back(indent + (l->ordered ? "L" + std::to_string(l->start) + "." : std::string("L*")));
      for (const ListItem& item : l->items) {
        const char* mark = item.task == TaskState::Checked ? "-[x]" : item.task == TaskState::Unchecked ? "-[ ]" : "-";
        out.push_back(indent + "  " + mark);
        describe(item.blocks, out, indent + "    ");
      }
    }
  }
}

inline std::vector<std::string> describe(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  describe(blocks, out);
  return out;
}

// A TrueType font with a glyph of advance `advance` (thousandths of an em)
// for each character of `chars`, glyph i + 1 for the i-th.
inline std::string synth_font(const std::u32string& chars, std::uint16_t advance = 500) {
  pagewren::testing::SynthFont f;
  f.glyphs.assign(chars.size() + 1, pagewren::testing::simple_glyph());
  for (std::size_t i = 0; i <= chars.size(); ++i) f.metrics.emplace_back(advance, 0);
  for (std::size_t i = 0; i < chars.size(); ++i) f.cmap[chars[i]] = static_cast<std::uint16_t>(i + 1);
  return f.build();
}

inline FontSet font_set(std::optional<std::string> body = std::nullopt, std::optional<std::string> cjk = std::nullopt) {
  Options o;
  o.font = std::move(body);
  o.cjk_font = std::move(cjk);
  auto set = build_font_set(o);
  EXPECT_TRUE(set) << set.error().display();
  return set ? std::move(*set) : FontSet{};
}

}  // namespace pagewren::markdown::testing
