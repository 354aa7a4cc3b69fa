// Page.find_image_tables and the ImageTable and ImageTableCell classes.
// Rendering, recognition and reconstruction run without the interpreter
// lock; the Python objects are built afterwards, with it.
#include "python/image_tables.h"

#include <string>
#include <utility>

#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using api::image_table::ImageTable;
using api::image_table::ImageTableCell;
using api::image_table::ImageTableOptions;
using py::Given;
using py::Result;

// ---------------------------------------------------------------------------
// Page.find_image_tables

api::Result<std::vector<ImageTable>> page_find_image_tables_nogil(const api::Page& page, const std::string& engine,
                                                                  const ImageTableOptions& options) {
  // The lambda captures by reference, so the page, engine name and options must stay alive and
  // unchanged until the call returns; `find_image_tables` below holds the latter two as locals for
  // that time. The result consists of plain C++ values, which can be made without the lock.
  return py::without_gil([&] { return api::image_table::find_image_tables(page, engine, options); });
}

// Takes the engine's table apart by moving its parts into the Python payload. The cells are
// wrapped once, here, which is why later reads of `cells` can hand out the same objects. Must run
// with the interpreter lock held.
Result<py::Object> wrap_table(ImageTable table) {
  PyImageTable out;
  out.cells.reserve(table.cells.size());
  for (ImageTableCell& cell : table.cells) {
    // If wrapping a cell fails, `out` is destroyed on return and releases the cells wrapped so
    // far.
    auto o = py::wrap<ImageTableCell>(std::move(cell));
    if (!o) return py::fail();
    out.cells.push_back(std::move(*o));
  }
  // The line positions and the counts are kept separately, as there is one line more than there
  // are rows or columns: a table of 2 rows and 3 columns has 3 entries in `rows` and 4 in `cols`.
  out.cols = std::move(table.cols);
  out.rows = std::move(table.rows);
  out.bbox = table.bbox;
  out.row_count = table.row_count;
  out.col_count = table.col_count;
  return py::wrap<PyImageTable>(std::move(out));
}

// The float arguments are read as Python floats; min_confidence is then
// narrowed to 32 bits, the precision the engine's confidences have.
Result<std::vector<py::Object>> find_image_tables(const api::Page& self, Given<std::string> engine,
                                                  Given<std::uint32_t> dpi, Given<std::string> language,
                                                  Given<double> min_confidence, Given<double> row_gap_ratio,
                                                  Given<double> col_gap_ratio) {
  // The fallbacks below repeat the defaults shown in the signature text of
  // `page_find_image_tables_method`. Python users see that text, so the two places have to change
  // together.
  ImageTableOptions options;
  options.dpi = dpi.value_or(150);
  options.language = language.value_or("eng");
  options.min_confidence = static_cast<float>(min_confidence.value_or(0.0));
  options.row_gap_ratio = row_gap_ratio.value_or(0.5);
  options.col_gap_ratio = col_gap_ratio.value_or(0.7);
  // The engine name is not checked here; it goes to the engine call as given, and a name refused
  // there comes back as an error in `tables`.
  const std::string name = engine.value_or("paddle");
  // The lock is released only inside this call. The arguments were converted before it and the
  // wrapping comes after it, so both may use Python objects.
  auto tables = page_find_image_tables_nogil(self, name, options);
  if (!tables) return api_error_to_pyerr(std::move(tables.error()));
  // No table found is not an error: the loop does not run and the caller gets an empty list, not
  // None.
  std::vector<py::Object> out;
  out.reserve(tables->size());
  for (ImageTable& t : *tables) {
    // Each table is moved from, so the entries of `tables` must not be read after their turn. If
    // one cannot be wrapped, the tables already wrapped are released and the exception is raised
    // instead of a shorter list.
    auto o = wrap_table(std::move(t));
    if (!o) return py::fail();
    out.push_back(std::move(*o));
  }
  return out;
}

// ---------------------------------------------------------------------------
// ImageTable

core::Rect table_bbox(const PyImageTable& self) { return self.bbox; }
std::uint64_t table_row_count(const PyImageTable& self) { return self.row_count; }
std::uint64_t table_col_count(const PyImageTable& self) { return self.col_count; }
// Returned by value, so Python gets a list of its own: changing it does not alter the table, and
// reading the attribute twice gives two separate lists.
std::vector<double> table_cols(const PyImageTable& self) { return self.cols; }
std::vector<double> table_rows(const PyImageTable& self) { return self.rows; }
// A new list of the same cell objects on every read.
std::vector<py::Object> table_cells(const PyImageTable& self) { return self.cells; }

// Writes rows before columns. A table of 3 rows and 4 columns with 10 cells gives
// `<pagewren._core.ImageTable 3x4 cells=10>`; the cell count can be below 12 because positions
// without words have no cell and a spanning cell covers several.
std::string table_repr(const PyImageTable& self) {
  return "<pagewren._core.ImageTable " + std::to_string(self.row_count) + "x" + std::to_string(self.col_count) +
         " cells=" + std::to_string(self.cells.size()) + ">";
}

// ---------------------------------------------------------------------------
// ImageTableCell

std::uint64_t cell_row(const ImageTableCell& self) { return self.row; }
std::uint64_t cell_col(const ImageTableCell& self) { return self.col; }
std::uint64_t cell_row_span(const ImageTableCell& self) { return self.row_span; }
std::uint64_t cell_col_span(const ImageTableCell& self) { return self.col_span; }
core::Rect cell_bbox(const ImageTableCell& self) { return self.bbox; }
std::string cell_text(const ImageTableCell& self) { return self.text; }
// The value has 32-bit precision, so widened to a Python float it can show extra digits: 96.3 held
// this way reads as about 96.300003. Compare it with a tolerance, not for equality.
float cell_confidence(const ImageTableCell& self) { return self.confidence; }
api::image_table::Rgb cell_bg_color(const ImageTableCell& self) { return self.bg_color; }
api::image_table::Rgb cell_text_color(const ImageTableCell& self) { return self.text_color; }

// Shows the grid position as row, then column, so the cell at row 0 and column 2 starts with
// `<pagewren._core.ImageTableCell (0,2)`. The text comes from the cell's own `quoted_text`.
std::string cell_repr(const ImageTableCell& self) {
  return "<pagewren._core.ImageTableCell (" + std::to_string(self.row) + "," + std::to_string(self.col) + ") " +
         self.quoted_text() + ">";
}

}  // namespace

// Returns the method entry by value, for the caller to copy into the Page class's table. In the
// signature text `$self` marks the instance, and the `*` after it makes the remaining parameters
// keyword-only, matching the order of the C++ parameters after `self`.
PyMethodDef page_find_image_tables_method() {
  return py::def<&find_image_tables,
                 "find_image_tables($self, *, engine=\"paddle\", dpi=150, language=\"eng\", min_confidence=0.0, "
                 "row_gap_ratio=0.5, col_gap_ratio=0.7)",
                 "The table inside the page's image, read by OCR: a list of at most one ImageTable. The "
                 "page is rendered at `dpi` and read by the in-process engine (`engine` must be "
                 "\"paddle\"); recognised lines below `min_confidence` are dropped, the rest clustered "
                 "into rows and columns by their centres (a new row more than `row_gap_ratio` times the "
                 "median line height below the row, a new column more than `col_gap_ratio` times the "
                 "median line width right of the previous centre). [] when fewer than two lines are "
                 "read. Runs with the interpreter lock released.">();
}

}  // namespace pagewren::pyapi

// Supplies the Python type whose payload is PyImageTable. The module's execution step calls it to
// register the class and treats a null result as failure.
PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyImageTable>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyImageTable>([] {
    // Static because the type's attribute descriptors keep pointing into this array after the
    // function returns. The empty last entry ends the table; Python reads entries until it meets
    // one without a name.
    static PyGetSetDef getset[] = {
        attribute<&table_bbox, "bbox", "The table's box (x0, y0, x1, y1) in points, the union of its cells'.">(),
        attribute<&table_row_count, "row_count", "The number of grid rows.">(),
        attribute<&table_col_count, "col_count", "The number of grid columns.">(),
        attribute<&table_cols, "cols", "A new list of the col_count + 1 vertical grid lines (x, points).">(),
        attribute<&table_rows, "rows", "A new list of the row_count + 1 horizontal grid lines (y, points).">(),
        attribute<&table_cells, "cells",
                  "A new list of the table's ImageTableCell objects (the same objects on every read), "
                  "row by row; grid positions without words have none.">(),
        {},
    };
    // The part of the name after the last dot, "ImageTable", becomes the class's `__name__`, and
    // the execution step in module.cpp registers the class under it. Changing it here renames the
    // module attribute as well.
    return ClassSpec{
        .name = "pagewren._core.ImageTable",
        .doc =
            "A table reconstructed by OCR from a page image (Page.find_image_tables), in points of the "
            "rendered page with y downward. Immutable; it holds no document.",
        .getset = getset,
        .slots = {repr<&table_repr>()},
    };
  });
}

// Here the payload is the engine's own cell struct, with no separate wrapper struct as for the
// table, because a cell has no Python objects to hold.
PyTypeObject* pagewren::py::ClassOf<pagewren::api::image_table::ImageTableCell>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::image_table::ImageTableCell>([] {
    // Needs static storage and the empty last entry for the same reasons as the table's array
    // above.
    static PyGetSetDef getset[] = {
        attribute<&cell_row, "row", "The grid row of the cell's top-left position.">(),
        attribute<&cell_col, "col", "The grid column of the cell's top-left position.">(),
        attribute<&cell_row_span, "row_span", "The number of grid rows the cell covers (at least 1).">(),
        attribute<&cell_col_span, "col_span", "The number of grid columns the cell covers (at least 1).">(),
        attribute<&cell_bbox, "bbox", "The cell's box (x0, y0, x1, y1) in points.">(),
        attribute<&cell_text, "text", "The recognised text of the cell's lines, top down, joined by spaces.">(),
        attribute<&cell_confidence, "confidence", "The mean recognition confidence of the cell's lines, 0 to 100.">(),
        attribute<&cell_bg_color, "bg_color", "The background colour sampled from the image, (r, g, b).">(),
        attribute<&cell_text_color, "text_color", "The text colour sampled from the image, (r, g, b).">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.ImageTableCell",
        .doc = "One cell of an ImageTable: its grid position and span, box, text, confidence and colours. "
               "Immutable; it holds no document.",
        .getset = getset,
        .slots = {repr<&cell_repr>()},
    };
  });
}
