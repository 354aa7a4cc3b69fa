#pragma once
// Markdown text into the block model (blocks.h): the parser's events
// (cmark_events.h) folded into blocks, with the link destinations interned.
//
// The fold keeps only what the layout draws: raw HTML, footnote references,
// link titles, image alternative text, code-block info strings and heading
// classes are dropped; images inside paragraphs become blocks of their own
// (in headings and table cells they vanish). It reads any event stream, also
// a malformed one, without failing, and recurses no deeper than the
// containers of the stream, which DepthCap bounds.
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "markdown/blocks.h"
#include "markdown/events.h"

namespace pagewren::markdown {

// The blocks of an event stream (nesting capped by DepthCap first).
ParsedMarkdown fold_events(EventSource& events);

// Parses the text and folds its events. Fails only when the parser library
// cannot be loaded.
core::Result<ParsedMarkdown> parse_markdown(std::string_view text);

// Bounds the parser's work on tables before it runs, failing with
// InvalidArgument "markdown_to_pdf: table too large" in one pass over the
// text. A delimiter row (a line of '|', '-' and ':' after any block-quote
// markers) makes the line before it a header candidate and the non-blank
// lines after it table rows. Two costs are bounded:
// - rows are padded to the table's column count, so a delimiter row's
//   columns times the non-blank lines that follow it (the most rows its
//   table can have) may not pass kMaxTableCells;
// - the parser splits a row into cells in time quadratic in their number,
//   so the squares of the cells of those lines (counted as '|' + 1), summed
//   over a stretch of non-blank lines, may not pass kMaxTableRowWork.
inline constexpr std::uint64_t kMaxTableCells = 262144;
inline constexpr std::uint64_t kMaxTableRowWork = std::uint64_t{1} << 28;
core::Status check_table_size(std::string_view text);

}  // namespace pagewren::markdown
