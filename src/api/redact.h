#pragma once
// Facade of redaction. apply_redactions is the redaction run of a page
// (edit/redact_run.h): its Redact annotations are applied and deleted, and
// the document can no longer be saved incrementally. redact_areas redacts
// under given areas without Redact annotations: no fills are painted, no
// annotation is removed and the document keeps its saving mode (the
// internal entry of the tests and benchmarks that judge the content filter
// on its own). Both run without the interpreter lock.
#include <cstdint>
#include <span>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"

namespace pagewren::api {

// Errors: the redaction's, converted (RedactionFailed as the Redaction
// kind).
Status redact_areas(const Page& page, std::span<const core::Rect> areas);

// The number of Redact annotations applied (0 when the page has none).
// Errors: the run's, converted ("page index out of range" and "page is not
// a dictionary" as Syntax, RedactionFailed as Redaction).
Result<std::uint64_t> apply_redactions(const Page& page);

}  // namespace pagewren::api
