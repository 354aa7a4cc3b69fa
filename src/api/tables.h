#pragma once
// The facade's table finding: a page's words and painted paths gathered in
// the space of its text page (one interpretation of the page feeds both),
// handed to the table finder, and every table found wrapped with a shared
// handle to the page's words, so that its texts can be computed long after
// the call without touching the document.
//
// Nothing here fails: a page that cannot be read has no tables. Runs on the
// caller's thread (the Python layer releases the interpreter lock); the
// word list is immutable once made and may be shared across threads.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/document.h"
#include "text/output/words.h"
#include "text/tables/cell_text.h"
#include "text/tables/records.h"

namespace pagewren::api {

using TableStrategy = text::tables::TableStrategy;
using TableOptions = text::tables::TableOptions;
// The words of one page, shared by every table found on it.
using PageWords = std::shared_ptr<const std::vector<text::TextWord>>;

// One table with the words its texts come from.
struct ApiTable {
  text::tables::FoundTable table;
  PageWords words;
};

// "text" and "lines_strict" in any ASCII letter case; any other name
// (also "lines" and "") is Lines.
TableStrategy parse_table_strategy(std::string_view name);

// The page's tables, from the top of the page down.
std::vector<ApiTable> find_tables(const Page& page, const TableOptions& options);

// The cell texts of a table, one row per row of its cells, one entry per
// slot: the slot's cell text, none for a slot without a cell or words.
std::vector<text::tables::CellTexts> table_extract(const ApiTable& table);

// One record per cell with its text: none for every cell when the page has
// no words, "" for a cell without words (or with white space only).
std::vector<text::tables::CellRecord> table_cell_records(const ApiTable& table);

// The table as GitHub-Flavored Markdown and as one HTML table element.
std::string table_markdown(const ApiTable& table);
std::string table_html(const ApiTable& table);

}  // namespace pagewren::api
