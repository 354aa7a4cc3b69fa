// Facade of scrubbing (see scrub.h).
#include "api/scrub.h"

#include <utility>

namespace pagewren::api {

Status scrub(const Document& doc, const ScrubOptions& options) {
  auto done = edit::scrub::scrub(doc.store, options);
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  doc.refresh_pages();
  return {};
}

}  // namespace pagewren::api
