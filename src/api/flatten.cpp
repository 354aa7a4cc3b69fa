// Facade of flattening (see flatten.h).
#include "api/flatten.h"

#include <utility>

#include "edit/bake.h"
#include "edit/flatten.h"

namespace pagewren::api {

// The engine edits the store first, and a failure returns before the page list is touched.
Status bake(const Document& doc, bool annots, bool widgets) {
  auto done = edit::bake::bake(*doc.store, annots, widgets);
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  // Reached after success alone; doc is const, yet its page list is rebuilt here.
  doc.refresh_pages();
  return {};
}

Status form_flatten(const Document& doc) {
  auto done = edit::form::form_flatten(*doc.store);
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  doc.refresh_pages();
  return {};
}

}  // namespace pagewren::api
