// The Document class: the caller's handle on one open PDF, holding one facade
// document (shared handles onto the store, the page list and the journal).
// Its members are spread over several files; each group registers its
// method and attribute tables with the class here.
#pragma once

#include <vector>

#include "api/document.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::Document, false);

namespace pagewren::pyapi {

// The Document members, one group per file; each returns its entries
// without the terminating zeroed entry. The class joins them in this order.
std::vector<PyMethodDef> document_page_methods();     // pages, state, authentication
std::vector<PyGetSetDef> document_page_attributes();
std::vector<PyMethodDef> document_journal_methods();  // the undo journal
std::vector<PyMethodDef> document_save_methods();     // saving
std::vector<PyMethodDef> document_object_methods();   // numbered objects
std::vector<PyMethodDef> document_font_methods();     // font objects
std::vector<PyMethodDef> document_structure_methods();  // outline, destinations, labels
std::vector<PyGetSetDef> document_structure_attributes();
std::vector<PyMethodDef> document_layer_methods();  // optional content
std::vector<PyMethodDef> document_page_structure_methods();  // page-tree edits and page queries

}  // namespace pagewren::pyapi
