// The Widget class: one form-field widget of a document. Its value is the
// facade's WidgetHandle (its own shared handle onto the store and the
// widget's reference), immutable. Made only by Page.widgets and
// Page.first_widget; every member reads or writes the widget and its field
// as they are in the store at that moment.
#pragma once

#include "api/widgets.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::WidgetHandle, false);

namespace pagewren::pyapi {

// The Document members over the form (the Document class adds them).
std::vector<PyMethodDef> document_form_methods();
std::vector<PyGetSetDef> document_form_attributes();

}  // namespace pagewren::pyapi
