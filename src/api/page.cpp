/*
 * Reads and writes the boxes, rotation, label, language and optional-content entry of one page.
 * The readers for boxes and rotation look the page up by its object reference, while the setters
 * and the label, language and optional-content calls address it by index. Box and rotation writes
 * meet in set_entry, apart from set_cropbox, which has its own engine call. A Page handle whose
 * index no longer matches its reference would therefore read one page and write another.
 */
#include "api/page.h"

#include <string_view>
#include <utility>

#include "api/page_edit.h"
#include "core/pagetree.h"
#include "edit/edit_util.h"
#include "edit/page_ops.h"
#include "edit/page_properties.h"
#include "edit/pagelabel.h"

namespace pagewren::api {

namespace {

// The root returned by the flattening is what the index is applied to, so the two steps cannot be
// swapped. If flattening fails, the entry is not written.
Status set_entry(const Page& page, std::string_view key, core::PdfObject value) {
  auto root = edit::page_ops::flatten_page_tree(page.store);
  if (!root) return fail(ApiError::from_core(std::move(root.error())));
  return from_core(edit::page_ops::set_page_entry(*root, page.index, key, std::move(value)));
}

// A box must be finite; it is refused before the tree is flattened, so a
// refused call changes nothing.
Status set_box(const Page& page, std::string_view key, const core::Rect& rect) {
  // Corners may come in any order: (200, 300, 100, 50) is stored as [100 50 200 300].
  if (auto ok = edit::edit_util::require_finite(rect); !ok) return from_core(std::move(ok));
  return set_entry(page, key, edit::page_ops::box_array(core::normalized(rect)));
}

}  // namespace

core::Rect cropbox(const Page& page) { return core::pagetree::cropbox(*page.store, page.page_ref); }
core::Rect mediabox(const Page& page) { return core::pagetree::mediabox(*page.store, page.page_ref); }
core::Rect artbox(const Page& page) { return core::pagetree::page_box(*page.store, page.page_ref, "ArtBox"); }
core::Rect bleedbox(const Page& page) { return core::pagetree::page_box(*page.store, page.page_ref, "BleedBox"); }
core::Rect trimbox(const Page& page) { return core::pagetree::page_box(*page.store, page.page_ref, "TrimBox"); }

// The value may come from an ancestor in the page tree. A missing or non-integer value gives 0,
// and a stored 450 reads as 90.
std::int64_t rotation(const Page& page) {
  auto v = core::pagetree::inherited_attribute(*page.store, page.page_ref, "Rotate");
  if (!v) return 0;
  auto r = v->as_int();
  return r ? normalized_rotation(*r) : 0;
}

core::Matrix rotation_matrix(const Page& page) { return core::pagetree::rotation_matrix(*page.store, page.page_ref); }

core::Matrix derotation_matrix(const Page& page) {
  return core::inverse(rotation_matrix(page)).value_or(core::Matrix{});
}

// For a crop box (10, 20, 210, 320) the matrix is {1, 0, 0, -1, -10, 320}: the user-space point
// (10, 320) lands on (0, 0) and (10, 20) on (0, 300).
core::Matrix transformation_matrix(const Page& page) {
  const core::Rect crop = cropbox(page);
  return {1.0, 0.0, 0.0, -1.0, -crop.x0, crop.y1};
}

core::Rect page_rect(const Page& page) { return page_space(page).extent(); }

core::PageSpace page_space(const Page& page) { return core::pagetree::page_space(*page.store, page.page_ref); }

Status set_mediabox(const Page& page, core::Rect rect) { return set_box(page, "MediaBox", rect); }
Status set_trimbox(const Page& page, core::Rect rect) { return set_box(page, "TrimBox", rect); }
Status set_bleedbox(const Page& page, core::Rect rect) { return set_box(page, "BleedBox", rect); }
Status set_artbox(const Page& page, core::Rect rect) { return set_box(page, "ArtBox", rect); }

// Does not go through set_box, because this entry also has to be clipped to the MediaBox; the
// engine call receives the rectangle as given.
Status set_cropbox(const Page& page, core::Rect rect) {
  if (auto ok = edit::edit_util::require_finite(rect); !ok) return from_core(std::move(ok));
  auto root = edit::page_ops::flatten_page_tree(page.store);
  if (!root) return fail(ApiError::from_core(std::move(root.error())));
  return from_core(edit::page_ops::set_cropbox(*root, page.index, rect));
}

// The remainder keeps the sign of the dividend, hence the correction for negative input: -90
// becomes 270, 450 becomes 90, and 45 becomes 0.
std::int64_t normalized_rotation(std::int64_t rotation) {
  if (rotation % 90 != 0) return 0;
  std::int64_t r = rotation % 360;
  if (r < 0) r += 360;
  return r;
}

Status set_rotation(const Page& page, std::int64_t rotation) {
  return set_entry(page, "Rotate", core::PdfObject(normalized_rotation(rotation)));
}

std::string page_label(const Page& page) { return edit::pagelabel::get_page_label(*page.store, page.index); }

std::optional<std::string> language(const Page& page) {
  return edit::page_properties::language(*page.store, page.index);
}

Status set_language(const Page& page, std::string_view lang) {
  return from_core(edit::page_properties::set_language(*page.store, page.index, lang));
}

std::uint32_t optional_content(const Page& page) { return edit::page_properties::get_oc(*page.store, page.index); }

// The group number is checked before the write, so a refused number leaves the page's entry as it
// was. Zero passes the check and reaches the engine as a removal.
Status set_optional_content(const Page& page, std::uint32_t ocg) {
  if (auto ok = check_oc(*page.store, ocg); !ok) return ok;
  return from_core(edit::page_properties::set_oc(*page.store, page.index, ocg));
}

}  // namespace pagewren::api
