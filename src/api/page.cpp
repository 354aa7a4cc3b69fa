#include "api/page.h"

#include <string_view>
#include <utility>

#include "edit/page_ops.h"

namespace pagewren::api {

namespace {

Status set_entry(const Page& page, std::string_view key, core::PdfObject value) {
  auto root = edit::page_ops::flatten_page_tree(page.store);
  if (!root) return fail(ApiError::from_core(std::move(root.error())));
  auto done = edit::page_ops::set_page_entry(*root, page.index, key, std::move(value));
  if (!done) return fail(ApiError::from_core(std::move(done.error())));
  return {};
}

Status set_box(const Page& page, std::string_view key, const core::Rect& rect) {
  return set_entry(page, key, edit::page_ops::box_array(core::normalized(rect)));
}

}  // namespace

Status set_mediabox(const Page& page, core::Rect rect) { return set_box(page, "MediaBox", rect); }
Status set_trimbox(const Page& page, core::Rect rect) { return set_box(page, "TrimBox", rect); }
Status set_bleedbox(const Page& page, core::Rect rect) { return set_box(page, "BleedBox", rect); }
Status set_artbox(const Page& page, core::Rect rect) { return set_box(page, "ArtBox", rect); }

std::int64_t normalized_rotation(std::int64_t rotation) {
  if (rotation % 90 != 0) return 0;
  std::int64_t r = rotation % 360;
  if (r < 0) r += 360;
  return r;
}

Status set_rotation(const Page& page, std::int64_t rotation) {
  return set_entry(page, "Rotate", core::PdfObject(normalized_rotation(rotation)));
}

}  // namespace pagewren::api
