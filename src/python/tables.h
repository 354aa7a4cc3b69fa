// The table classes: TableFinder, the tables Page.find_tables found on one
// page, and Table, one of them with its grid, cells and texts. Both hold
// owned copies of the facade's table records (the page's words shared by
// reference), never the document: a Table stays valid after its page or
// document changes or closes. Neither can be constructed from Python, and
// neither changes after creation.
#pragma once

#include <vector>

#include "api/tables.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// The payload of a Python TableFinder.
struct PyTableFinder {
  std::vector<api::ApiTable> tables;
};

// Page.find_tables; the Page class adds it to its table.
std::vector<PyMethodDef> page_table_methods();

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyTableFinder, false);
PAGEWREN_PY_CLASS(pagewren::api::ApiTable, false);
