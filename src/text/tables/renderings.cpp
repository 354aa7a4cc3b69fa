/*
 * Renders a found table as cell records, Markdown or HTML, reading the cell texts from a word set
 * on each call. Markdown goes slot by slot through the text grid and knows no spans, while HTML
 * starts from the spans and writes colspan and rowspan. The overloads that take plain words build
 * a WordSet and pass it on, so a caller with several renderings to make can build the set once and
 * use the others.
 */
#include "text/tables/renderings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/layout_util.h"

namespace pagewren::text::tables {

namespace {

bool only_white_space(std::string_view text) {
  // Empty text counts as white, since no code point clears the flag.
  bool white = true;
  layout::for_each_code_point(text, [&](std::uint32_t cp) { white = white && layout::is_white_space(cp); });
  return white;
}

// Appends `text` with &, <, > and the double quote as entities.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::vector<CellRecord> cell_records(std::span<const TableCell> spans, const WordSet& words) {
  std::vector<CellRecord> out;
  out.reserve(spans.size());
  for (const TableCell& cell : spans) {
    // An empty word set gives no text at all, which callers can tell from the empty string of a
    // cell that holds no words.
    if (words.empty()) {
      out.push_back(CellRecord{cell, std::nullopt});
      continue;
    }
    std::optional<std::string> text = cell_text(cell.box, words);
    if (!text || only_white_space(*text)) text = std::string();
    out.push_back(CellRecord{cell, std::move(text)});
  }
  return out;
}

std::vector<CellRecord> cell_records(std::span<const TableCell> spans, std::span<const TextWord> words) {
  return cell_records(spans, WordSet(words));
}

std::string markdown_cell(std::span<const std::optional<std::string>> row, std::size_t column) {
  // A row may be shorter than the table's column count; the missing slots come out empty, so every
  // Markdown line has the same number of cells.
  if (column >= row.size() || !row[column]) return {};
  std::string escaped;
  // A first estimate only, as each "|" grows to two bytes.
  escaped.reserve(row[column]->size());
  for (char c : *row[column]) {
    if (c == '\n')
      escaped += ' ';
    else if (c == '|')
      escaped += "\\|";
    else
      escaped += c;
  }
  // Trim white space: from the first character that is not, to the end of
  // the last one that is not.
  std::size_t first = escaped.size(), last = 0;
  for (std::size_t i = 0; i < escaped.size();) {
    std::uint32_t cp = 0;
    // White space is judged by code point because one may take several bytes; i and next are byte
    // offsets, so the cut never splits a character.
    const std::size_t next = layout::decode_code_point(escaped, i, cp);
    if (!layout::is_white_space(cp)) {
      first = std::min(first, i);
      last = next;
    }
    i = next;
  }
  // For " ab " first is 1 and last is 3, giving "ab". Text that is all white leaves first at the
  // size and last at 0, hence the empty result.
  return first < last ? escaped.substr(first, last - first) : std::string();
}

std::string to_markdown(const FoundTable& table, const WordSet& words) {
  const std::vector<CellTexts> grid = extract_grid(table.cells, words);
  if (grid.empty() || table.col_count == 0) return {};
  std::string out;
  // With two columns, a row holding "a" and an absent text becomes "| a |  |".
  auto line = [&](const CellTexts& row) {
    out += '|';
    for (std::uint64_t c = 0; c < table.col_count; ++c) {
      out += ' ';
      out += markdown_cell(row, static_cast<std::size_t>(c));
      out += " |";
    }
    out += '\n';
  };
  line(grid.front());
  out += '|';
  for (std::uint64_t c = 0; c < table.col_count; ++c) out += " --- |";
  out += '\n';
  for (std::size_t r = 1; r < grid.size(); ++r) line(grid[r]);
  return out;
}

std::string to_markdown(const FoundTable& table, std::span<const TextWord> words) {
  return to_markdown(table, WordSet(words));
}

std::string to_html(const FoundTable& table, const WordSet& words) {
  std::string out = "<table>";
  const std::uint64_t m = table.row_count, n = table.col_count;
  if (m > 0 && n > 0) {
    // Per slot: the first cell starting there (by the order of the spans),
    // and whether some cell covers it.
    constexpr std::uint32_t kNoCell = UINT32_MAX;
    std::vector<std::uint32_t> starts(m * n, kNoCell);
    // Kept apart from starts because a slot without a starting cell may be either inside a span or
    // truly vacant, and the two are written differently.
    std::vector<bool> covered(m * n, false);
    for (std::size_t i = 0; i < table.spans.size(); ++i) {
      const TableCell& c = table.spans[i];
      // Origins outside the grid are skipped before they are used as an index.
      if (c.row >= m || c.col >= n) continue;
      std::uint32_t& first = starts[c.row * n + c.col];
      // When two cells share an origin the earlier one is kept and the later one is not written.
      if (first == kNoCell) first = static_cast<std::uint32_t>(i);
      // Coverage stops at the grid's edge, so a span running past it marks nothing outside the
      // array.
      for (std::uint64_t r = c.row; r < std::min(m, c.row + c.row_span); ++r)
        for (std::uint64_t k = c.col; k < std::min(n, c.col + c.col_span); ++k) covered[r * n + k] = true;
    }
    // One header text is enough to turn the whole first row into th cells.
    const bool header =
        std::any_of(table.header.begin(), table.header.end(), [](const auto& h) { return h.has_value(); });
    for (std::uint64_t r = 0; r < m; ++r) {
      const std::string_view tag = r == 0 && header ? "th" : "td";
      out += "<tr>";
      for (std::uint64_t c = 0; c < n; ++c) {
        const std::uint32_t first = starts[r * n + c];
        if (first == kNoCell) {
          // A vacant slot needs an empty cell, or the cells after it would shift left; a covered
          // slot writes nothing because the span already fills it. In a row of three whose first
          // cell has col_span 2, slot 0 writes the cell, slot 1 nothing and slot 2 its own.
          if (!covered[r * n + c]) out.append("<").append(tag).append("></").append(tag).append(">");
          continue;
        }
        const TableCell& cell = table.spans[first];
        out.append("<").append(tag);
        if (cell.col_span > 1) out.append(" colspan=\"").append(std::to_string(cell.col_span)).append("\"");
        if (cell.row_span > 1) out.append(" rowspan=\"").append(std::to_string(cell.row_span)).append("\"");
        out += '>';
        const CellLines lines = cell_lines(cell.box, words);
        for (std::size_t l = 0; l < lines.size(); ++l) {
          if (l > 0) out += "<br>";
          for (std::size_t w = 0; w < lines[l].size(); ++w) {
            if (w > 0) out += ' ';
            // Each word is escaped by itself, so the <br> and spaces added between words stay as
            // markup.
            append_escaped(out, lines[l][w]->text);
          }
        }
        out.append("</").append(tag).append(">");
      }
      out += "</tr>";
    }
  }
  out += "</table>";
  return out;
}

std::string to_html(const FoundTable& table, std::span<const TextWord> words) { return to_html(table, WordSet(words)); }

}  // namespace pagewren::text::tables
