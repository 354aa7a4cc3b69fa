#pragma once
// Facade of content redaction under given areas (edit/redact.h), without
// Redact annotations: no fills are painted, no annotation is removed and
// the document keeps its saving mode. The internal entry of the tests and
// benchmarks that judge the content filter on its own. Runs without the
// interpreter lock.
#include <span>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"

namespace pagewren::api {

// Errors: the redaction's, converted (RedactionFailed as the Redaction
// kind).
Status redact_areas(const Page& page, std::span<const core::Rect> areas);

}  // namespace pagewren::api
