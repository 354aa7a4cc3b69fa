#pragma once
// Redaction of page content: everything that the page's content (and every
// form it draws) shows under a set of areas is taken out of the document,
// so that no reader of the saved file finds it again.
//
// What goes, judged by where the content interpreter placed it (fonts that
// cannot be found measured with a standard Helvetica):
//   - text: each glyph whose box has its centre in an area, or is covered by
//     the areas for at least half; the box is the glyph's advance across and
//     one em high, from 0.2 em below the baseline (not the taller box of the
//     text page, which reaches into neighbouring lines). The glyphs after it
//     keep their places (see redact_filter.h);
//   - vector paths: each subpath with a point (end or control point) in an
//     area; clipping paths stay as they are;
//   - inline images and shadings that meet an area, whole (a shading
//     reaches as far as the bounds of its clip paths and its own extent
//     allow, see content/shading_extent.h);
//   - image XObjects: a draw that an area covers completely is cut out;
//     an image that is then drawn nowhere else on the page loses its
//     resource entry and is deleted when nothing else refers to it, and
//     otherwise has its samples set to zero. A draw an area covers in part
//     keeps the image, whose samples under the area are set to zero (and
//     those of its soft mask), when they can be: 8 bits per component, one
//     or three components of a device or calibrated grey or RGB space, a
//     Flate, LZW or run-length filter chain or none. Any other image under
//     an area ends the redaction with RedactionFailed, before anything is
//     written, with a text naming the cause;
//   - a form that cannot be read, or that nesting or the work bounds keep
//     the interpreter out of, loses its Do when its box meets an area; so
//     does a form held directly in its resource dictionary that has
//     something to remove.
// A form or image that another page or another placement still shows is
// changed in a copy that only the redacted draw uses; one that only this
// page reaches is changed in place (see redact_versions.h and
// redact_image.h). Marked-content sections that carry
// replacement text (/ActualText, /Alt, /E) lose it when something inside
// them went.
//
// Locking: holds the store's edit mutex for the whole operation. Atomicity:
// every image is checked, and every new image, form and content built,
// before the first write; a RedactionFailed error leaves the document as it
// was. Only a failing store write (a poisoned lock) can leave part of the
// work done.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/resources.h"

namespace pagewren::edit::redact {

// One redaction target: a rectangle of default user space and the colour
// that will cover it.
struct RedactArea {
  core::Rect rect;
  Rgb fill;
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
// `then`, when given, runs after the page's writes under the same edit
// lock, and its error is returned; it must change no page's /Contents (the
// record of which pages list each content stream, kept for the redactions
// of further pages, is carried over its edits).
core::Status redact_page(const core::StoreHandle& store, core::ObjectRef page, std::span<const RedactArea> areas,
                         std::string_view overlay = {}, const std::function<core::Status()>& then = {});

}  // namespace pagewren::edit::redact
