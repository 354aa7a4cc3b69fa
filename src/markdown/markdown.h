#pragma once
// Markdown to PDF: one Markdown text (CommonMark with GFM tables,
// strikethrough and task lists, plus heading attributes) into the bytes of
// a new, self-contained PDF: text in Helvetica and Courier or in the
// caller's TrueType fonts, local and data: images, links and an outline of
// the headings.
//
// A pure function of its inputs: it reads image files but keeps nothing
// between calls and never touches an existing document; any number of
// conversions may run at once on different threads. Errors are core errors;
// the converter's own are InvalidArgument or Unsupported with texts that
// begin "markdown_to_pdf: ". No partial output is ever returned.
//
// Hostile input: tables whose padded cells would pass kMaxTableCells are
// refused before parsing (cmark-gfm's table code is quadratic in them);
// containers nest at most kMaxNesting deep (deeper ones fold into the
// deepest kept); image files are bounded (images.h). Memory: the parser's
// tree until the blocks are folded from it, then the blocks, the page being
// laid out (a paragraph or code block of any length goes line by line) and
// the content streams of the pages written so far.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "markdown/options.h"

namespace pagewren::markdown {

// Checks the page geometry and body size: finite and not negative
// ("markdown_to_pdf: page geometry must be finite and non-negative"), a
// positive body size ("markdown_to_pdf: body_font_size must be positive"),
// and room for two body lines each way ("markdown_to_pdf: margins leave no
// usable content area"); all InvalidArgument.
core::Status validate_options(const Options& options);

// `warnings`, when given, receives one text per remote image drawn as its
// alternative text (each URL once) and per character that no face has
// (each once): "markdown_to_pdf: remote image not fetched, drawn as its
// alternative text: <url>", "markdown_to_pdf: no font has a glyph for
// U+XXXX".
core::Result<core::Bytes> markdown_to_pdf(std::string_view markdown, const Options& options,
                                          std::vector<std::string>* warnings = nullptr);

}  // namespace pagewren::markdown
