// The image-table classes: ImageTable, one table Page.find_image_tables
// reconstructed from a page raster by OCR, and ImageTableCell, one of its
// cells. Both are immutable values that hold no document: they stay valid
// after the page or document changes or closes. The cell objects are made
// once per result; a table holds references to them. Neither class can be
// constructed from Python.
#pragma once

#include <vector>

#include "api/image_table.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// The payload of a Python ImageTable.
struct PyImageTable {
  std::vector<double> cols;
  std::vector<double> rows;
  std::vector<py::Object> cells;  // ImageTableCell objects, row-major
  core::Rect bbox;
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
};

// Page.find_image_tables; the Page class adds it after find_tables.
PyMethodDef page_find_image_tables_method();

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyImageTable, false);
PAGEWREN_PY_CLASS(pagewren::api::image_table::ImageTableCell, false);
