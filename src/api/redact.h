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

// What redaction does to images under the areas: 0 leaves them, 1 stops
// drawing every image an area meets, 2 (the default) blanks what the areas
// cover and stops drawing what they cover whole.
inline constexpr std::int64_t kRedactImageNone = 0;
inline constexpr std::int64_t kRedactImageRemove = 1;
inline constexpr std::int64_t kRedactImagePixels = 2;

// The number of Redact annotations applied (0 when the page has none).
// Errors: Value for an `images` other than 0, 1 or 2; the run's, converted
// ("page index out of range" and "page is not a dictionary" as Syntax,
// RedactionFailed as Redaction).
Result<std::uint64_t> apply_redactions(const Page& page, std::int64_t images = kRedactImagePixels);

}  // namespace pagewren::api
