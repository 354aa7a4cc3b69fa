#pragma once
// What a found table is rendered as: its cell records with texts, GitHub-
// Flavored Markdown and an HTML table. All are computed afresh from the
// table and the page's words on every call; none fails.
//
// Escaping is deliberately minimal and fixed: Markdown escapes only "|"
// (page text that looks like Markdown or HTML passes unchanged), HTML only
// &, <, > and the double quote (no attribute carries page text). Cost is
// linear in the slots plus the words level with each cell.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "text/tables/cell_text.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

// One record per cell, in order: with no words at all every text is none;
// otherwise the cell text, or "" for a cell without words or with white
// space only (other texts are not trimmed).
std::vector<CellRecord> cell_records(std::span<const TableCell> spans, const WordSet& words);
std::vector<CellRecord> cell_records(std::span<const TableCell> spans, std::span<const TextWord> words);

// The Markdown text of one slot of a text-grid row: "" for a missing column
// or an absent text; otherwise line feeds become spaces, "|" becomes "\|"
// and white space is trimmed at both ends.
std::string markdown_cell(std::span<const std::optional<std::string>> row, std::size_t column);

// The table as Markdown: the first row of its text grid as the header line,
// a separator line, then the other rows; col_count cells per line, every
// line ending in a line feed. "" without rows or columns.
std::string to_markdown(const FoundTable& table, const WordSet& words);
std::string to_markdown(const FoundTable& table, std::span<const TextWord> words);
// The same function under the name other parts of the system use for it.
inline std::string text_grid(const FoundTable& table, std::span<const TextWord> words) {
  return to_markdown(table, words);
}

// The table as one HTML <table> element without line breaks: a cell per
// originating cell with colspan and rowspan, th cells in the first row when
// the header has some text, lines inside a cell separated by <br>.
std::string to_html(const FoundTable& table, const WordSet& words);
std::string to_html(const FoundTable& table, std::span<const TextWord> words);

}  // namespace pagewren::text::tables
