#pragma once
// Facade of scrubbing: removes the document's metadata, scripts, embedded
// files and (on request) links through edit/scrub.h, then rebuilds the page
// list. Holds no lock of the interpreter's: the binding calls it without.
#include "api/document.h"
#include "api/error.h"
#include "edit/scrub.h"

namespace pagewren::api {

using ScrubOptions = edit::scrub::ScrubOptions;

// Errors: the store's, converted (the earlier steps stay done).
Status scrub(const Document& doc, const ScrubOptions& options);

}  // namespace pagewren::api
