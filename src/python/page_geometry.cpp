// The Page members of geometry and page properties: identity, boxes,
// rotation and the page matrices (read from the page tree by the page's
// reference), the box and rotation setters, the label, the language and the
// optional-content membership (by the page's index).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/page.h"
#include "core/pagetree.h"
#include "edit/page_properties.h"
#include "edit/page_ops.h"
#include "edit/pagelabel.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using api::Page;
using py::Result;
using core::Matrix;
using core::Rect;

Result<py::None> core_status(core::Status s) {
  if (!s) return api_error_to_pyerr(api::ApiError::from_core(std::move(s.error())));
  return py::None{};
}

// The page's /Rotate reduced into 0, 90, 180 or 270; anything but an integer
// multiple of 90 counts as 0.
std::int64_t page_rotation(const Page& self) {
  auto v = core::pagetree::inherited_attribute(*self.store, self.page_ref, "Rotate");
  if (!v) return 0;
  auto r = v->as_int();
  return r ? api::normalized_rotation(*r) : 0;
}

// ---- identity ----

std::uint64_t number(const Page& self) { return self.index; }
std::uint32_t xref(const Page& self) { return self.page_ref.num; }

// ---- boxes ----

Rect rect(const Page& self) { return core::pagetree::cropbox(*self.store, self.page_ref); }
Rect mediabox(const Page& self) { return core::pagetree::mediabox(*self.store, self.page_ref); }
Rect artbox(const Page& self) { return core::pagetree::page_box(*self.store, self.page_ref, "ArtBox"); }
Rect bleedbox(const Page& self) {
  return core::pagetree::page_box(*self.store, self.page_ref, "BleedBox");
}
Rect trimbox(const Page& self) { return core::pagetree::page_box(*self.store, self.page_ref, "TrimBox"); }

// ---- rotation and matrices ----

std::int64_t rotation(const Page& self) { return page_rotation(self); }

Matrix rotation_matrix(const Page& self) { return core::pagetree::rotation_matrix(*self.store, self.page_ref); }

Matrix derotation_matrix(const Page& self) {
  const Matrix m = core::pagetree::rotation_matrix(*self.store, self.page_ref);
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0.0) return Matrix{};
  const double inv = 1.0 / det;
  const double a = m.d * inv;
  const double b = -m.b * inv;
  const double c = -m.c * inv;
  const double d = m.a * inv;
  return {a, b, c, d, -(m.e * a + m.f * c), -(m.e * b + m.f * d)};
}

// Top-left page space: y flipped over the crop box. The rotation itself is
// not part of it.
Matrix transformation_matrix(const Page& self) {
  const Rect crop = core::pagetree::cropbox(*self.store, self.page_ref);
  if (page_rotation(self) == 0) return {1.0, 0.0, 0.0, -1.0, -crop.x0, crop.y1};
  return {1.0, 0.0, 0.0, -1.0, 0.0, crop.y1 - crop.y0};
}

// ---- setters ----

Result<py::None> set_mediabox(const Page& self, Rect r) { return api_status(api::set_mediabox(self, r)); }
Result<py::None> set_artbox(const Page& self, Rect r) { return api_status(api::set_artbox(self, r)); }
Result<py::None> set_bleedbox(const Page& self, Rect r) { return api_status(api::set_bleedbox(self, r)); }
Result<py::None> set_trimbox(const Page& self, Rect r) { return api_status(api::set_trimbox(self, r)); }

Result<py::None> set_cropbox(const Page& self, Rect r) {
  auto root = edit::page_ops::flatten_page_tree(self.store);
  if (!root) return core_status(std::unexpected(std::move(root.error())));
  return core_status(edit::page_ops::set_cropbox(*root, self.index, r));
}

Result<py::None> set_rotation(const Page& self, std::int64_t rotation) {
  return api_status(api::set_rotation(self, rotation));
}

// ---- label, language, optional content ----

std::string get_label(const Page& self) { return edit::pagelabel::get_page_label(*self.store, self.index); }

std::optional<std::string> language(const Page& self) {
  return edit::page_properties::language(*self.store, self.index);
}

// Writes the page's /Lang without the interpreter lock; the page record is
// held by the caller's Page object for the whole call.
api::Status page_set_language_nogil(const Page& page, const std::string& text) {
  return py::without_gil([&]() -> api::Status {
    auto done = edit::page_properties::set_language(*page.store, page.index, text);
    if (!done) return api::fail(api::ApiError::from_core(std::move(done.error())));
    return {};
  });
}

Result<py::None> set_language(const Page& self, std::optional<std::string> lang) {
  return api_status(page_set_language_nogil(self, lang.value_or(std::string())));
}

std::uint32_t get_oc(const Page& self) { return edit::page_properties::get_oc(*self.store, self.index); }

Result<py::None> set_oc(const Page& self, std::uint32_t ocg) {
  auto s = edit::page_properties::set_oc(*self.store, self.index, ocg);
  if (!s) return edit_error_to_pyerr(api::ApiError::from_core(std::move(s.error())));
  return py::None{};
}

}  // namespace

std::vector<PyMethodDef> page_geometry_methods() {
  using py::def;
  return {
      def<&rect, "rect($self)", "The effective crop box (x0, y0, x1, y1).">(),
      def<&rect, "cropbox($self)", "The effective crop box; same as rect().">(),
      def<&rect, "bound($self)", "The effective crop box; same as rect().">(),
      def<&mediabox, "mediabox($self)", "The effective media box; letter size when absent.">(),
      def<&artbox, "artbox($self)", "The /ArtBox, normalised; the crop box when absent.">(),
      def<&bleedbox, "bleedbox($self)", "The /BleedBox, normalised; the crop box when absent.">(),
      def<&trimbox, "trimbox($self)", "The /TrimBox, normalised; the crop box when absent.">(),
      def<&rotation, "rotation($self)", "The page rotation: 0, 90, 180 or 270.">(),
      def<&transformation_matrix, "transformation_matrix($self)",
          "The matrix from PDF space to top-left page space (no rotation).">(),
      def<&rotation_matrix, "rotation_matrix($self)", "The matrix of the page rotation.">(),
      def<&derotation_matrix, "derotation_matrix($self)", "The inverse of rotation_matrix().">(),
      def<&set_mediabox, "set_mediabox($self, rect)", "Writes /MediaBox, normalised, not clipped.">(),
      def<&set_cropbox, "set_cropbox($self, rect)", "Writes /CropBox clipped to the media box.">(),
      def<&set_artbox, "set_artbox($self, rect)", "Writes /ArtBox, normalised, not clipped.">(),
      def<&set_bleedbox, "set_bleedbox($self, rect)", "Writes /BleedBox, normalised, not clipped.">(),
      def<&set_trimbox, "set_trimbox($self, rect)", "Writes /TrimBox, normalised, not clipped.">(),
      def<&set_rotation, "set_rotation($self, rotation)",
          "Writes /Rotate: 0 unless a multiple of 90, else reduced into 0..359.">(),
      def<&get_label, "get_label($self)", "The page label; \"\" when no label range governs the page.">(),
      def<&set_language, "set_language($self, language=None)",
          "Writes the normalised language tag as /Lang; None, empty or invalid removes it.">(),
      def<&get_oc, "get_oc($self)", "The object number of the page's own /OC reference, 0 when none.">(),
      def<&set_oc, "set_oc($self, ocg)", "Sets /OC to the optional-content group or membership dictionary `ocg`; 0 removes it. "
          "Another object raises ValueError, a number without an object RuntimeError \"bad xref\".">(),
  };
}

std::vector<PyGetSetDef> page_geometry_attributes() {
  using py::attribute;
  return {
      attribute<&number, "number", "The 0-based page index at the time the page was loaded.">(),
      attribute<&xref, "xref", "The object number of the page.">(),
      attribute<&language, "language", "The /Lang of the page or an ancestor, or None.">(),
  };
}

}  // namespace pagewren::pyapi
