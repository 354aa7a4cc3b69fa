// The Page members of geometry and page properties: identity, boxes,
// rotation and the page matrices (read from the page tree by the page's
// reference), the box and rotation setters, the label, the language and the
// optional-content membership (by the page's index).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/page.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using api::Page;
using py::Result;
using core::Matrix;
using core::Rect;

// Shared ending of the box, rotation, language and optional-content setters. A Status that tests
// false has its error moved out and turned into the Python error, while success becomes None. The
// Status comes in by value, so moving from its error leaves nothing of the caller's half-emptied.
Result<py::None> api_status(api::Status s) {
  if (!s) return api_error_to_pyerr(std::move(s.error()));
  return py::None{};
}

// ---- identity ----

std::uint64_t number(const Page& self) { return self.index; }
// Read straight from the reference kept in the Page, so unlike the boxes it needs no engine call.
std::uint32_t xref(const Page& self) { return self.page_ref.num; }

// ---- boxes, rotation and matrices ----

Rect rect(const Page& self) { return api::page_rect(self); }
// Not interchangeable with rect(): for a crop box of (0, 0, 612, 792) and /Rotate 90 this keeps
// 612 by 792, while rect() gives (0, 0, 792, 612).
Rect cropbox(const Page& self) { return api::cropbox(self); }
Rect mediabox(const Page& self) { return api::mediabox(self); }
Rect artbox(const Page& self) { return api::artbox(self); }
Rect bleedbox(const Page& self) { return api::bleedbox(self); }
Rect trimbox(const Page& self) { return api::trimbox(self); }
std::int64_t rotation(const Page& self) { return api::rotation(self); }
Matrix rotation_matrix(const Page& self) { return api::rotation_matrix(self); }
// Takes points from page space back to the unrotated top-left space. To get on to user space, the
// inverse of transformation_matrix() has to follow it, in that order.
Matrix derotation_matrix(const Page& self) { return api::derotation_matrix(self); }
// Flips the y axis and moves the crop box's top-left corner to the origin. For a crop box of (10,
// 20, 110, 220) it is (1, 0, 0, -1, -10, 220), so the user-space point (10, 220) lands on (0, 0)
// and (10, 20) on (0, 200).
Matrix transformation_matrix(const Page& self) { return api::transformation_matrix(self); }

// ---- setters ----

Result<py::None> set_mediabox(const Page& self, Rect r) { return api_status(api::set_mediabox(self, r)); }
// The clipping uses the media box in force at the time of the call. To enlarge both boxes, set the
// media box first, or the new crop box is cut to the old one.
Result<py::None> set_cropbox(const Page& self, Rect r) { return api_status(api::set_cropbox(self, r)); }
Result<py::None> set_artbox(const Page& self, Rect r) { return api_status(api::set_artbox(self, r)); }
Result<py::None> set_bleedbox(const Page& self, Rect r) { return api_status(api::set_bleedbox(self, r)); }
Result<py::None> set_trimbox(const Page& self, Rect r) { return api_status(api::set_trimbox(self, r)); }

// The value goes on unchanged, and the engine call does the reducing: 450 is written as 90, -90 as
// 270, and 45 as 0. An odd angle is therefore no error, but it does reset the rotation.
Result<py::None> set_rotation(const Page& self, std::int64_t rotation) {
  return api_status(api::set_rotation(self, rotation));
}

// ---- label, language, optional content ----

std::string get_label(const Page& self) { return api::page_label(self); }

// The value may come from an ancestor, so after set_language(None) has removed the page's own
// entry this can still give a language.
std::optional<std::string> language(const Page& self) { return api::language(self); }

// Writes /Lang without the interpreter lock; the page record is held by the
// caller's Page object for the whole call.
Result<py::None> set_language(const Page& self, std::optional<std::string> lang) {
  // None and "" become the same empty string here, and the engine takes that as the request to
  // remove the entry. The lambda below refers to this local, which outlives the unlocked call.
  const std::string text = lang.value_or(std::string());
  // Only the engine call runs inside without_gil. api_status is applied to its result afterwards,
  // with the lock held again, as creating a Python error requires.
  return api_status(py::without_gil([&] { return api::set_language(self, text); }));
}

// 0 can stand for "none" because object number 0 never names a usable object in a PDF. set_oc
// reads 0 in the same sense.
std::uint32_t get_oc(const Page& self) { return api::optional_content(self); }

Result<py::None> set_oc(const Page& self, std::uint32_t ocg) { return api_status(api::set_optional_content(self, ocg)); }

}  // namespace

// Each entry ties a C++ function to its Python signature and help text. `rect` and `bound` share
// one function, so the two cannot drift apart. Names seen from Python stand in the strings: the
// parameter is `language` there and `lang` in the C++ function.
std::vector<PyMethodDef> page_geometry_methods() {
  using py::def;
  // No empty end entry is included. CPython reads a method table up to an entry with a null name,
  // so one must follow these before a type is built from them.
  return {
      def<&rect, "rect($self)",
          "The page as displayed, in page space: (0, 0, width, height) of the crop box turned by "
          "/Rotate (width and height swap for 90 and 270). A pixmap at dpi=72 has this size.">(),
      def<&cropbox, "cropbox($self)",
          "The effective crop box as stored: user space, clipped to the media box, not rotated.">(),
      def<&rect, "bound($self)", "The page as displayed; same as rect().">(),
      def<&mediabox, "mediabox($self)", "The effective media box; letter size when absent.">(),
      def<&artbox, "artbox($self)", "The /ArtBox, normalised; the crop box when absent.">(),
      def<&bleedbox, "bleedbox($self)", "The /BleedBox, normalised; the crop box when absent.">(),
      def<&trimbox, "trimbox($self)", "The /TrimBox, normalised; the crop box when absent.">(),
      def<&rotation, "rotation($self)", "The page rotation: 0, 90, 180 or 270.">(),
      def<&transformation_matrix, "transformation_matrix($self)",
          "The matrix from user space to the unrotated top-left space: (1, 0, 0, -1, -x0, y1) of the crop "
          "box. Followed by rotation_matrix() it maps user space into page space.">(),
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

// These are read without parentheses, unlike the boxes and rotation() in the method table. Each
// access runs the getter again, so `language` reflects an earlier set_language.
std::vector<PyGetSetDef> page_geometry_attributes() {
  using py::attribute;
  return {
      attribute<&number, "number", "The 0-based page index at the time the page was loaded.">(),
      attribute<&xref, "xref", "The object number of the page.">(),
      attribute<&language, "language", "The /Lang of the page or an ancestor, or None.">(),
  };
}

}  // namespace pagewren::pyapi
