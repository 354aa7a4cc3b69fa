#pragma once
// The parser adapter: Markdown text parsed by cmark-gfm and its tree read
// back as the event stream of events.h.
//
// Parser configuration: CommonMark with exactly the GFM extensions "table",
// "strikethrough" and "tasklist" (no autolinks, no tag filter, no
// footnotes, no smart punctuation); strikethrough needs double tildes.
// Heading attributes are read here: a heading whose text ends with a block
// in braces ("# Title {#intro .wide}") loses the block and the blanks before
// it, and the last "#name" token in it becomes the heading's id. Only a
// block written plainly in the source counts (an escaped or entity-written
// brace leaves the text as it is); the tree's source positions tell.
//
// cmark-gfm is opened on first use; a library that cannot be loaded gives
// Unsupported naming it. The adapter holds the parsed tree and views into
// `text`, which must outlive it. One thread at a time per adapter. Parsing
// itself takes a process-wide mutex: the library's table of the characters
// its extensions react to is shared by all parsers, and each parser changes
// it when it is made and freed.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "markdown/events.h"

struct cmark_node;
struct cmark_iter;
struct cmark_syntax_extension;

namespace pagewren::markdown {

// The attribute block at the end of a heading's text: `keep` is the length
// of the text before it (blanks before the block left out); `id` the text
// after the '#' of its last "#name" token. None when the text does not end
// with "{...}" (the block may hold no further braces).
struct HeadingAttributes {
  std::size_t keep = 0;
  std::size_t block = 0;  // where the block's '{' is
  std::optional<std::string_view> id;
};
std::optional<HeadingAttributes> heading_attributes(std::string_view text);

class CmarkEvents final : public EventSource {
 public:
  static core::Result<std::unique_ptr<CmarkEvents>> parse(std::string_view text);
  ~CmarkEvents() override;
  CmarkEvents(const CmarkEvents&) = delete;
  CmarkEvents& operator=(const CmarkEvents&) = delete;

  std::optional<Event> next() override;

 private:
  struct Private {};

 public:
  CmarkEvents(Private, std::string_view text, cmark_node* document, cmark_syntax_extension* tasklist);

 private:
  // Sets the id and the cut of the heading's last text node.
  void read_heading_attributes(cmark_node* heading, Event& start);
  std::string_view source_line(int number);

  std::string_view text_;
  cmark_node* document_ = nullptr;
  cmark_iter* iter_ = nullptr;
  cmark_syntax_extension* tasklist_ = nullptr;
  std::vector<Event> queued_;  // events of one node still to hand out, in reverse
  cmark_node* cut_node_ = nullptr;
  std::size_t cut_length_ = 0;
  std::vector<std::size_t> line_starts_;  // built on first use
};

}  // namespace pagewren::markdown
