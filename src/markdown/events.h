#pragma once
// The stream of Markdown events that the block fold reads: starts and ends
// of containers, text, code, HTML, breaks, rules and task-list markers, in
// document order. The parser adapter (cmark_events.h) produces it from
// cmark-gfm's tree; tests build it by hand.
//
// Event texts are views: into the parser's tree (alive as long as the
// adapter) or into the caller's strings. The fold copies what it keeps.
//
// Nesting is bounded by DepthCap: containers nested deeper than kMaxNesting
// lose their start and end events and their content joins the deepest
// container kept, so no walk over the result recurses further.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "markdown/blocks.h"

namespace pagewren::markdown {

inline constexpr std::size_t kMaxNesting = 128;

enum class EventKind : std::uint8_t {
  Start,
  End,
  Text,
  Code,        // inline code
  Html,        // a line of an HTML block
  InlineHtml,
  FootnoteReference,
  SoftBreak,
  HardBreak,
  Rule,
  TaskMarker,
};

enum class Container : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
  Other,
};

struct Event {
  EventKind kind = EventKind::Text;
  Container container = Container::Other;  // Start and End
  std::string_view text;                   // Text, Code, Html, InlineHtml, FootnoteReference
  std::string_view destination;            // Start of Link and Image
  std::optional<std::string_view> id;      // Start of Heading: its id attribute
  std::uint8_t level = 0;                  // Start of Heading
  std::optional<std::uint64_t> start;      // Start of List: the number of an ordered list
  std::vector<Alignment> alignments;       // Start of Table
  bool checked = false;                    // TaskMarker

  static Event open(Container c) {
    Event e;
    e.kind = EventKind::Start;
    e.container = c;
    return e;
  }
  static Event close(Container c) {
    Event e;
    e.kind = EventKind::End;
    e.container = c;
    return e;
  }
  static Event of(EventKind k, std::string_view text = {}) {
    Event e;
    e.kind = k;
    e.text = text;
    return e;
  }
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event; none at the end of the input.
  virtual std::optional<Event> next() = 0;
};

// Events handed out from a list (tests).
class EventList final : public EventSource {
 public:
  explicit EventList(std::vector<Event> events) : events_(std::move(events)) {}
  std::optional<Event> next() override {
    if (pos_ >= events_.size()) return std::nullopt;
    return std::move(events_[pos_++]);
  }

 private:
  std::vector<Event> events_;
  std::size_t pos_ = 0;
};

// Passes the events of `inner` on with at most kMaxNesting containers open.
// A container that would go deeper (a list needs room for its items too, a
// table for its rows and cells) loses its start and end; what it holds
// stays, so text is kept. Ends are matched to starts by nesting, an end
// without a start is passed on.
class DepthCap final : public EventSource {
 public:
  explicit DepthCap(EventSource& inner) : inner_(inner) {}
  std::optional<Event> next() override;

 private:
  EventSource& inner_;
  std::vector<bool> kept_;  // per open container: whether its start was passed on
  std::size_t open_kept_ = 0;
};

}  // namespace pagewren::markdown
