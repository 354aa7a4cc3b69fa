// The Annot class: one annotation of one page. Its value is the facade's
// AnnotHandle (its own shared handle onto the store, the page's and the
// annotation's references), immutable, so several calls may use one Annot at
// once. Made only by the Page members that list or create annotations; every
// member reads or writes the annotation as it is in the store at that
// moment.
#pragma once

#include <vector>

#include "api/annots.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::AnnotHandle, false);

namespace pagewren::pyapi {

// The Page members over annotations (creation, listing, deletion); the Page
// class adds them to its tables.
std::vector<PyMethodDef> page_annot_methods();
std::vector<PyGetSetDef> page_annot_attributes();

}  // namespace pagewren::pyapi
