/*
 * Finds the tables of a page and gives their texts on demand. One interpretation of the page
 * yields both the text and the painted paths; both are brought into the same space, the finder
 * works on them, and each table leaves with a handle to a shared word list. The text functions
 * need only that table, so they can run later and in any order.
 */
#include "api/tables.h"

#include <algorithm>
#include <string>
#include <utility>

#include "content/page_drawings.h"
#include "text/layout.h"
#include "text/tables/finder.h"
#include "text/tables/paths.h"
#include "text/tables/renderings.h"

namespace pagewren::api {

TableStrategy parse_table_strategy(std::string_view name) {
  std::string lower(name);
  // Folding by hand touches ASCII letters only and does not depend on the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "text") return TableStrategy::Text;
  if (lower == "lines_strict") return TableStrategy::LinesStrict;
  return TableStrategy::Lines;
}

namespace {

// The part of `box` inside `clip` (none: all of it).
core::Rect within(const std::optional<core::Rect>& clip, core::Rect box) {
  box = core::normalized(box);
  if (!clip) return box;
  const core::Rect c = core::normalized(*clip);
  // Boxes that do not meet give an inverted result: 0..10 against 20..30 leaves x0 = 20 and x1 =
  // 10.
  return core::Rect{std::max(c.x0, box.x0), std::max(c.y0, box.y0), std::min(c.x1, box.x1), std::min(c.y1, box.y1)};
}

}  // namespace

std::vector<ApiTable> find_tables(const Page& page, const TableOptions& options) {
  std::vector<ApiTable> out;
  auto run = text::layout::run_page(page.store, page.page_ref);
  if (!run) return out;
  const text::TextPage textpage = text::layout::text_page_for_run(page.store, *run, 0);
  // This first list serves the search for tables only; it is replaced once their edges are known.
  PageWords words = std::make_shared<const std::vector<text::TextWord>>(text::serialize::words(textpage));
  // Paths into the upright, top-left-origin space of the text page.
  const core::Matrix to_text = core::page_display_matrix(run->cropbox, run->rotation);
  auto paths = text::tables::paths_to_table_space(run->capture.paths, to_text);
  // Nothing outside the crop box is seen: it rules no table.
  const core::Rect visible = content::interp::transformed_rect_bounds(run->cropbox, to_text);
  for (content::interp::CapturedPath& path : paths) path.clip = within(path.clip, visible);
  std::vector<text::tables::FoundTable> tables = text::tables::find_tables(*words, paths, options);
  if (tables.empty()) return out;
  // Cells are read character by character: words cut at the tables' edges.
  words = std::make_shared<const std::vector<text::TextWord>>(text::tables::cell_words(textpage, tables));
  // Headers are filled after the swap, so they are read from the same words as the cells.
  text::tables::fill_headers(tables, *words);
  for (text::tables::FoundTable& table : tables) out.push_back(ApiTable{std::move(table), words});
  return out;
}

namespace {

std::span<const text::TextWord> words_of(const ApiTable& table) {
  // A table made without words reads as one with an empty list.
  if (!table.words) return {};
  return *table.words;
}

}  // namespace

std::vector<text::tables::CellTexts> table_extract(const ApiTable& table) {
  return text::tables::extract_grid(table.table.cells, words_of(table));
}

std::vector<text::tables::CellRecord> table_cell_records(const ApiTable& table) {
  return text::tables::cell_records(table.table.spans, words_of(table));
}

std::string table_markdown(const ApiTable& table) { return text::tables::to_markdown(table.table, words_of(table)); }

std::string table_html(const ApiTable& table) { return text::tables::to_html(table.table, words_of(table)); }

}  // namespace pagewren::api
