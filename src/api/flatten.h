#pragma once
// Facade of flattening: bake and form_flatten through edit/bake.h and
// edit/flatten.h, then the page list rebuilt. Holds no lock of the
// interpreter's: the binding calls them without.
#include "api/document.h"
#include "api/error.h"

namespace pagewren::api {

// Errors: the engine's, converted (pages done before it stay done; the page
// list is then left as it was).
Status bake(const Document& doc, bool annots, bool widgets);
Status form_flatten(const Document& doc);

}  // namespace pagewren::api
