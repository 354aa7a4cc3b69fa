// Page.find_tables and the TableFinder and Table classes. Finding runs
// without the interpreter lock; the members of a Table compute its texts
// from the shared words with the lock held (a table has at most a million
// slots, and each cell looks only at the words level with it).
#include "python/tables.h"

#include <string>
#include <tuple>
#include <utility>

#include "python/geometry.h"
#include "python/image_tables.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Handle;
using py::Result;
using text::tables::FoundTable;

// ---------------------------------------------------------------------------
// Page.find_tables

std::vector<api::ApiTable> page_find_tables_nogil(const api::Page& page, const api::TableOptions& options) {
  // The lambda works on C++ values alone, since no Python object may be touched while the lock is
  // released. Its captures by reference hold because without_gil hands back the call's result, so
  // the call has finished before `page` and `options` can go out of scope.
  return py::without_gil([&] { return api::find_tables(page, options); });
}

// An argument left out falls back to the default given here. The same four defaults are written
// out again in the signature text in page_table_methods, which is what help() shows, so change
// both together.
PyTableFinder find_tables(const api::Page& self, Given<std::string> strategy, Given<double> line_max_thickness,
                          Given<double> snap_tolerance, Given<double> min_line_length) {
  api::TableOptions options;
  options.strategy = api::parse_table_strategy(strategy.value_or("lines"));
  options.line_max_thickness = line_max_thickness.value_or(3.0);
  options.snap_tolerance = snap_tolerance.value_or(3.0);
  options.min_line_length = min_line_length.value_or(3.0);
  // The finder becomes the owner of the result vector. The accessors below read it and hand out
  // copies, so nothing a caller does to a Table reaches back into the finder.
  return PyTableFinder{page_find_tables_nogil(self, options)};
}

// ---------------------------------------------------------------------------
// TableFinder

std::vector<api::ApiTable> finder_tables(const PyTableFinder& self) { return self.tables; }

// Python also uses the length for truth tests: a finder without tables is false, so `if
// page.find_tables():` asks whether there are any.
std::size_t finder_length(const PyTableFinder& self) { return self.tables.size(); }

// The index is read as an unsigned number, so there is no counting back from the end as with a
// list. The table is returned by value: two reads of finder[0] give two separate Table objects,
// and each remains usable after the finder is gone.
Result<api::ApiTable> finder_getitem(const PyTableFinder& self, Handle key) {
  auto index = py::index_as_u64(key.get());
  if (!index) return py::detail::note_argument("index");
  // The check comes before the narrowing cast, so a huge index cannot wrap round to a small one
  // where size_t has 32 bits: 4294967296 would turn into 0. With three tables, 2 is the last valid
  // index and 3 raises IndexError.
  if (*index >= self.tables.size()) return py::raise(PyExc_IndexError, "table index out of range");
  return self.tables[static_cast<std::size_t>(*index)];
}

// Iteration walks a list of new tables built in full first.
Result<py::Object> finder_iter(const PyTableFinder& self) {
  py::Object list = py::Object::steal(py::to_python(self.tables));
  if (!list) return py::fail();
  // The iterator holds its own reference to the list, so the list outlives the local handle that
  // is released on return. PyObject_GetIter returns a new reference, which is why the result is
  // stolen and not borrowed.
  PyObject* it = PyObject_GetIter(list.get());
  if (!it) return py::fail();
  return py::Object::steal(it);
}

std::string finder_repr(const PyTableFinder& self) {
  return "<pagewren._core.TableFinder tables=" + std::to_string(self.tables.size()) + ">";
}

// ---------------------------------------------------------------------------
// Table

using SpanTuple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, core::Rect>;

core::Rect table_bbox(const api::ApiTable& self) { return self.table.bbox; }
std::uint64_t table_row_count(const api::ApiTable& self) { return self.table.row_count; }
std::uint64_t table_col_count(const api::ApiTable& self) { return self.table.col_count; }
// The header is stored in the table record, so reading it does no matching of words, unlike
// extract and cell_records.
text::tables::CellTexts table_header(const api::ApiTable& self) { return self.table.header; }
std::vector<double> table_rows(const api::ApiTable& self) { return self.table.rows; }
std::vector<double> table_cols(const api::ApiTable& self) { return self.table.cols; }
std::vector<std::vector<text::tables::CellSlot>> table_cells(const api::ApiTable& self) { return self.table.cells; }

// Each cell is flattened into a plain tuple whose positions callers unpack, so the field order is
// part of the interface. A cell at row 0, column 1 that covers two columns comes out as (0, 1, 1,
// 2, box).
std::vector<SpanTuple> table_spans(const api::ApiTable& self) {
  std::vector<SpanTuple> out;
  out.reserve(self.table.spans.size());
  for (const auto& c : self.table.spans) out.emplace_back(c.row, c.col, c.row_span, c.col_span, c.box);
  return out;
}

std::vector<text::tables::CellTexts> table_extract(const api::ApiTable& self) { return api::table_extract(self); }

using RecordTuple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, core::Rect,
                               std::optional<std::string>>;

std::vector<RecordTuple> table_cell_records(const api::ApiTable& self) {
  std::vector<RecordTuple> out;
  // The loop keeps the returned records alive until it ends, so each text can be moved out instead
  // of copied. Moving keeps the difference between no text (None) and an empty one ("").
  for (text::tables::CellRecord& r : api::table_cell_records(self))
    out.emplace_back(r.cell.row, r.cell.col, r.cell.row_span, r.cell.col_span, r.cell.box, std::move(r.text));
  return out;
}

std::string table_to_markdown(const api::ApiTable& self) { return api::table_markdown(self); }
std::string table_to_html(const api::ApiTable& self) { return api::table_html(self); }

// Rows come first: three rows and four columns print as "<pagewren._core.Table 3x4>".
std::string table_repr(const api::ApiTable& self) {
  return "<pagewren._core.Table " + std::to_string(self.table.row_count) + "x" + std::to_string(self.table.col_count) +
         ">";
}

}  // namespace

// The list has no empty end entry, unlike the static arrays below, because it is only a part of
// Page's method table, and an empty entry in the middle would cut off the methods after it.
std::vector<PyMethodDef> page_table_methods() {
  using py::def;
  // The bare * in the signature makes all four options keyword-only; they are named in the order
  // of the C++ parameters.
  return {
      def<&find_tables,
          "find_tables($self, *, strategy=\"lines\", line_max_thickness=3.0, snap_tolerance=3.0, "
          "min_line_length=3.0)",
          "The tables of the page as a TableFinder, from the top of the page down, in page space. \"lines\" (the "
          "default; also \"lines_strict\" and any unknown name) finds them from ruling lines and "
          "outlined rectangles thinner than `line_max_thickness` and at least `min_line_length` "
          "long, snapping positions within `snap_tolerance`; \"text\" from the alignment of the "
          "words. Runs with the interpreter lock released.">(),
      page_find_image_tables_method(),
  };
}

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyTableFinder>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyTableFinder>([] {
    // Python keeps pointers into this array for as long as the type exists, so it must be static.
    // The empty entry marks its end.
    static PyGetSetDef getset[] = {
        attribute<&finder_tables, "tables", "A new list of new Table objects, one per table, in order.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.TableFinder",
        .doc =
            "The tables found on one page by Page.find_tables, from the top of the page down. "
            "len() counts them; indexing (0 and up) and iteration give new Table objects.",
        .getset = getset,
        .slots = {length<&finder_length>(), item<&finder_getitem>(), iter<&finder_iter>(), repr<&finder_repr>()},
    };
  });
}

// The facade's record is itself the payload of a Python Table, with no wrapper struct around it,
// so finder_tables and finder_getitem can return it directly.
PyTypeObject* pagewren::py::ClassOf<pagewren::api::ApiTable>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::ApiTable>([] {
    static PyMethodDef methods[] = {
        def<&table_extract, "extract($self)",
            "The cell texts as a list of rows, one entry per slot of `cells`: the words centred in "
            "the slot's rectangle, line by line and left to right, joined by spaces; None for a "
            "slot without a rectangle or without words.">(),
        def<&table_to_markdown, "to_markdown($self)",
            "The table as GitHub-Flavored Markdown: the first row as the header row, then a separator "
            "line and one line per further row, every row with one cell per column (empty for a slot "
            "without text) and ending in a line feed; \"\" for a table without rows or columns. A "
            "cell's lines are joined by spaces and only \"|\" is escaped (as \"\\|\"): page text "
            "that looks like Markdown or HTML is passed on unchanged.">(),
        def<&table_to_html, "to_html($self)",
            "The table as one HTML table element without line breaks: a td (th in the first row when "
            "the header has any text) per cell, with colspan and rowspan for merged cells, lines "
            "inside a cell separated by <br>, and &, <, > and the double quote written as entities.">(),
        {},
    };
    // Each read of an attribute calls its getter and builds a new Python value, so editing a
    // returned list leaves the table unchanged. For cell_records a read also gathers the texts
    // again; a loop should read it once and keep the result.
    static PyGetSetDef getset[] = {
        attribute<&table_bbox, "bbox", "The table's box (x0, y0, x1, y1).">(),
        attribute<&table_row_count, "row_count", "The number of rows.">(),
        attribute<&table_col_count, "col_count", "The number of columns.">(),
        attribute<&table_header, "header",
                  "The texts of the first row, one per slot (None where the slot has no cell or the "
                  "cell no words); [] for a table without rows.">(),
        attribute<&table_rows, "rows", "The y positions of the horizontal grid lines, top down.">(),
        attribute<&table_cols, "cols", "The x positions of the vertical grid lines, left to right.">(),
        attribute<&table_cells, "cells",
                  "Per row, per slot: the box (x0, y0, x1, y1) of the cell that starts there, or None.">(),
        attribute<&table_spans, "spans",
                  "One (row, col, row_span, col_span, (x0, y0, x1, y1)) per cell, row by row.">(),
        attribute<&table_cell_records, "cell_records",
                  "One (row, col, row_span, col_span, (x0, y0, x1, y1), text) per cell, row by row: the "
                  "text of the words in the cell (not trimmed), \"\" for a cell without words, None for "
                  "every cell when the page has no words.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.Table",
        .doc =
            "One table found on a page: its grid lines, cells and spans, header texts and "
            "renderings. The texts come from the page's words as they were when the table was "
            "found.",
        .methods = methods,
        .getset = getset,
        .slots = {repr<&table_repr>()},
    };
  });
}
