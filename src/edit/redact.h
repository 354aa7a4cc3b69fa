#pragma once
// Redaction of page content: everything that the page's content (and every
// form it draws) shows under a set of areas is taken out of the document,
// so that no reader of the saved file finds it again.
//
// What goes, judged by where the content interpreter placed it (fonts that
// cannot be found measured with a standard Helvetica), is set out in
// redact_plan.h: glyphs under the areas, what lies wholly inside them, and
// the samples of images under them; what crosses an area is kept under a
// clip of the page without it. Tiling patterns are redacted inside their
// cells like forms. An image that is then drawn nowhere else on the page
// loses its resource entry and is deleted when nothing else refers to it,
// and otherwise has its samples set to zero. Any image is read through the
// image decoders; one that cannot be decoded ends the redaction with
// RedactionFailed, before anything is written, with a text naming it.
//
// A form or image that another page or another placement still shows is
// changed in a copy that only the redacted draw uses; one that only this
// page reaches is changed in place (see redact_versions.h and
// redact_image.h). Marked-content sections that carry replacement text
// (/ActualText, /Alt, /E) lose it when something inside them went, and so
// do the structure elements of sections that lost something
// (redact_struct.h). The page's thumbnail (/Thumb) goes, and its image
// with it when nothing else refers to it.
//
// Locking: holds the store's edit mutex for the whole operation. Atomicity:
// every image is checked, and every new image, form and content built,
// before the first write; a RedactionFailed error leaves the document as it
// was. Only a failing store write (a poisoned lock) can leave part of the
// work done.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/redact_plan.h"
#include "edit/resources.h"

namespace pagewren::edit::redact {

// One redaction target: a rectangle of default user space and the colour
// that will cover it.
struct RedactArea {
  core::Rect rect;
  Rgb fill;
  // Text drawn over the fill (a Redact annotation's /OverlayText), its size
  // and colour.
  std::optional<std::string> overlay{};
  double overlay_size = 0.0;
  Rgb overlay_color{};
};

// Redacts the page `page` under `areas` (areas without a positive width and
// height cover nothing). The page's content becomes one new stream,
// Flate-encoded: the filtered content, then `overlay` (the caller's fills of
// the areas). With an overlay the content is wrapped in q ... Q first
// (content_streams::wrapped, with as many q and Q as its own unbalanced ones
// need), so that the fills are drawn in default user space; without one it
// ends in a line feed. The old content streams are
// deleted unless another page lists them. Content streams that cannot be
// decoded are left out (no reader can show them). Errors: InvalidArgument
// "page is not a dictionary"; RedactionFailed with the cause for an image
// that cannot be treated; LimitExceeded when the page's content passes
// 256 MiB; store errors.
//
// `overlay_fonts` are font resources the overlay names: the page's
// resources become a direct copy that holds them.
//
// `then`, when given, runs after the page's writes under the same edit
// lock, and its error is returned; it must change no page's /Contents (the
// record of which pages list each content stream, kept for the redactions
// of further pages, is carried over its edits).
core::Status redact_page(const core::StoreHandle& store, core::ObjectRef page, std::span<const RedactArea> areas,
                         std::string_view overlay = {}, const std::function<core::Status()>& then = {},
                         ImageMode images = ImageMode::Blank,
                         std::span<const std::pair<core::Name, core::PdfObject>> overlay_fonts = {});

}  // namespace pagewren::edit::redact
