// Facade of content redaction under given areas (see redact.h).
#include "api/redact.h"

#include <utility>
#include <vector>

#include "edit/redact.h"
#include "edit/redact_run.h"

namespace pagewren::api {

// Addresses the page by its object reference, so the page's position in the document plays no part
// here.
Status redact_areas(const Page& page, std::span<const core::Rect> areas) {
  std::vector<edit::redact::RedactArea> list;
  list.reserve(areas.size());
  // Only the rectangle is given; the area's second member stays at its empty default.
  for (const core::Rect& r : areas) list.push_back(edit::redact::RedactArea{r, {}});
  auto done = edit::redact::redact_page(page.store, page.page_ref, list);
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return {};
}

Result<std::uint64_t> apply_redactions(const Page& page, std::int64_t images) {
  // Checked before the cast below, so the enum receives only 0, 1 or 2; -1 or 3 ends here with
  // nothing changed.
  if (images < kRedactImageNone || images > kRedactImagePixels) {
    return fail(ApiError::value("images must be 0 (leave), 1 (remove) or 2 (blank pixels)"));
  }
  // The page goes by index here, not by reference as in redact_areas, so page.index must still be
  // its current position.
  auto done = edit::redact::apply_redactions(page.store, page.index, static_cast<edit::redact::ImageMode>(images));
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return *done;
}

}  // namespace pagewren::api
