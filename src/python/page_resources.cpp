// The Page members that list what a page uses and paints: its images, fonts
// and XObjects (read with the interpreter lock held), and the bounding-box
// log, text trace and paint profile of its painting (built without it).
#include <string_view>
#include <tuple>
#include <utility>

#include "api/image_info.h"
#include "api/page_render.h"
#include "api/paint_profile.h"
#include "api/resources.h"
#include "api/text.h"
#include "python/dicts.h"
#include "python/geometry.h"
#include "python/page.h"
#include "python/paint_profile.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

// Engine calls without the interpreter lock.

std::vector<text::trace::BboxLogEntry> page_get_bboxlog_nogil(const api::Page& page) {
  // The result consists of plain C++ values, so it can be built without the lock. get_bboxlog
  // turns it into tuples after the lock is back.
  return py::without_gil([&] { return api::get_bboxlog(page); });
}

std::vector<text::trace::TraceSpan> page_get_texttrace_nogil(const api::Page& page) {
  return py::without_gil([&] { return api::get_texttrace(page); });
}

// The page is captured by reference in the lambda, so the caller's Page must stay alive until the
// unlocked call has returned.
api::PaintProfile page_get_paint_profile_nogil(const api::Page& page) {
  return py::without_gil([&] { return api::get_paint_profile(page); });
}

// ---------------------------------------------------------------------------

using FontTuple = std::tuple<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                             std::int32_t>;
using ImageTuple = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::string,
                              std::string, std::string, std::string, std::int32_t>;
using XObjectTuple = std::tuple<std::int32_t, std::string, std::string, core::Rect, core::Matrix, std::int32_t>;

// `full` must be a bool but changes nothing.
std::vector<FontTuple> get_fonts(const api::Page& self, Given<bool> /*full*/) {
  std::vector<FontTuple> out;
  // The returned vector lives for the whole loop, and the entries are bound by non-const reference
  // so their strings can be moved out. Python callers unpack these tuples by position, so the
  // field order must stay as it is.
  for (api::FontEntry& f : api::get_fonts(self))
    out.emplace_back(f.xref, std::move(f.ext), std::move(f.type), std::move(f.basefont), std::move(f.name),
                     std::move(f.encoding), f.referencer);
  return out;
}

// Lists resources, not paintings: for where and how often an image is drawn, get_image_rects and
// get_image_info are the members to use.
std::vector<ImageTuple> get_images(const api::Page& self, Given<bool> full) {
  std::vector<ImageTuple> out;
  // Leaving out `full` counts as False. With it, images inside form XObjects follow the page's
  // own, and the referencer tells which form each belongs to.
  for (api::ImageEntry& i : api::get_images(self, full.value_or(false)))
    out.emplace_back(i.xref, i.smask, i.width, i.height, i.bpc, std::move(i.colorspace), std::move(i.alt_colorspace),
                     std::move(i.name), std::move(i.filter), i.referencer);
  return out;
}

// The strings are moved out of each entry, while the box and matrix are handed over by value. The
// matrix comes separately and is not applied to the box here.
std::vector<XObjectTuple> get_xobjects(const api::Page& self) {
  std::vector<XObjectTuple> out;
  for (api::XObjectEntry& x : api::get_xobjects(self))
    out.emplace_back(x.xref, std::move(x.name), std::move(x.type), x.bbox, x.matrix, x.referencer);
  return out;
}

using ImageRectTuple = std::tuple<std::string, bool, core::Rect, std::uint32_t, std::uint32_t>;

// Gives one tuple per painting, so an image drawn twice appears twice with its two boxes. Inline
// images are included and marked by the second field.
std::vector<ImageRectTuple> get_image_rects(const api::Page& self) {
  std::vector<ImageRectTuple> out;
  for (api::ImagePlacement& p : api::get_image_rects(self))
    out.emplace_back(std::move(p.name), p.is_inline, p.bbox, p.width, p.height);
  return out;
}

// Returns either the full list or an error: when one entry cannot be converted, the list and the
// dicts already in it are released.
Result<py::Object> get_image_info(const api::Page& self) {
  std::vector<api::ImageInfo> infos = api::get_image_info(self);
  // Starts empty and grows by PyList_Append, which takes its own reference. `dict` therefore gives
  // up its reference at the end of each round, unlike the items in get_texttrace, which are handed
  // over.
  py::Object list = py::Object::steal(PyList_New(0));
  if (!list) return py::fail();
  for (api::ImageInfo& info : infos) {
    py::Object dict = py::Object::steal(PyDict_New());
    if (!dict) return py::fail();
    PyObject* d = dict.get();
    // The && chain stops at the first failure, so no further conversion runs while a Python error
    // is pending. `colorspace` is passed without a move because it serves two keys; moving it for
    // the first could leave "cs-name" with an emptied value.
    const bool ok = set_item(d, "number", py::to_python(info.number)) &&
                    set_item(d, "xref", py::to_python(info.xref)) &&
                    set_item(d, "name", py::to_python(std::move(info.name))) &&
                    set_item(d, "inline", py::to_python(info.is_inline)) &&
                    set_item(d, "bbox", py::to_python(info.bbox)) &&
                    set_item(d, "width", py::to_python(info.width)) &&
                    set_item(d, "height", py::to_python(info.height)) &&
                    set_item(d, "bpc", py::to_python(info.bpc)) &&
                    set_item(d, "colorspace", py::to_python(info.colorspace)) &&
                    set_item(d, "cs-name", py::to_python(info.colorspace)) &&
                    set_item(d, "filter", py::to_python(std::move(info.filter)));
    if (!ok || PyList_Append(list.get(), d) < 0) return py::fail();
  }
  return list;
}

// The name has priority over the number: "12" first looks for a resource called 12 and only then
// for object 12. An object number must be passed as text, and an image that is not painted gives
// None.
std::optional<core::Rect> get_image_bbox(const api::Page& self, std::string name_or_xref) {
  return api::get_image_bbox(self, name_or_xref);
}

bool is_image_only(const api::Page& self) { return api::is_image_only(self); }

// Keeps the engine's order, so the position of an entry in the list is its place in page order.
std::vector<std::tuple<std::string, core::Rect>> get_bboxlog(const api::Page& self) {
  std::vector<std::tuple<std::string, core::Rect>> out;
  for (auto& entry : page_get_bboxlog_nogil(self)) out.emplace_back(std::move(entry.op), entry.bbox);
  return out;
}

// Takes the span by non-const reference because its font string is moved into the dict. The span
// must not be used for its font afterwards; get_texttrace visits each one once.
Result<py::Object> trace_span_to_py(text::trace::TraceSpan& span) {
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  using Char = std::tuple<std::uint32_t, std::uint32_t, core::Point, core::Rect>;
  // Glyphs become plain tuples before the dict is filled. A letter A drawn with glyph 36 gives
  // (65, 36, origin, bbox), the character code first and the font's glyph number second.
  std::vector<Char> chars;
  chars.reserve(span.chars.size());
  for (const auto& g : span.chars) chars.emplace_back(g.ucs, g.gid, g.origin, g.bbox);
  PyObject* d = dict.get();
  // "bidi_lvl", "bidi_dir" and "layer" are constants, 0, 0 and "", not measured from the span, so
  // callers cannot draw conclusions from them. The keys are there in every dict, whatever the
  // text.
  const bool ok = set_item(d, "dir", py::to_python(span.dir)) &&
                  set_item(d, "font", py::to_python(std::move(span.font))) &&
                  set_item(d, "wmode", py::to_python(span.wmode)) &&
                  set_item(d, "flags", py::to_python(span.flags)) &&
                  set_item(d, "bidi_lvl", py::to_python(0)) &&
                  set_item(d, "bidi_dir", py::to_python(0)) &&
                  set_item(d, "ascender", py::to_python(span.ascender)) &&
                  set_item(d, "descender", py::to_python(span.descender)) &&
                  set_item(d, "colorspace", py::to_python(span.colorspace)) &&
                  set_item(d, "color", py::to_python(span.color)) &&
                  set_item(d, "size", py::to_python(span.size)) &&
                  set_item(d, "opacity", py::to_python(span.opacity)) &&
                  set_item(d, "type", py::to_python(span.type)) &&
                  set_item(d, "bbox", py::to_python(span.bbox)) &&
                  set_item(d, "seqno", py::to_python(span.seqno)) &&
                  set_item(d, "layer", py::to_python(std::string_view())) &&
                  set_item(d, "chars", py::to_python(std::move(chars)));
  // Relies on set_item leaving the Python error set when it returns false; the partly filled dict
  // is released with `dict`.
  if (!ok) return py::fail();
  return dict;
}

// Hands back the C++ profile as a whole, without taking it apart into dicts or tuples as the
// members above do.
api::PaintProfile get_paint_profile(const api::Page& self) { return page_get_paint_profile_nogil(self); }

// Works in two stages: the trace is made without the lock, then the spans are converted one by one
// with it held.
Result<py::Object> get_texttrace(const api::Page& self) {
  auto spans = page_get_texttrace_nogil(self);
  // Created at full length, so its slots are null until the loop fills them. Returning early is
  // still fine, as CPython accepts null slots when it frees a list.
  py::Object list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(spans.size())));
  if (!list) return py::fail();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    auto item = trace_span_to_py(spans[i]);
    if (!item) return py::fail();
    // PyList_SetItem takes over the reference, hence the release(); keeping it as well would free
    // the dict twice. The index stays below the length the list was made with, so the call has no
    // range error to report.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

}  // namespace

// The help texts state the tuple layouts that callers rely on, so a change to one of the tuple
// aliases above needs the same change here. get_bboxlog accepts extra arguments in its signature,
// but its C++ function receives only the page.
std::vector<PyMethodDef> page_resource_methods() {
  using py::def;
  return {
      def<&get_fonts, "get_fonts($self, full=False)",
          "The page's fonts as (xref, ext, type, basefont, name, encoding, referencer) tuples in "
          "resource-name order; `full` is accepted for compatibility and changes nothing.">(),
      def<&get_images, "get_images($self, full=False)",
          "The page's images as (xref, smask, width, height, bpc, colorspace, alt_colorspace, name, "
          "filter, referencer) tuples in resource-name order; with `full`, then the images drawn "
          "inside its form XObjects, their form's object number as referencer.">(),
      def<&get_xobjects, "get_xobjects($self)",
          "The page's XObjects as (xref, name, type, bbox, matrix, referencer) tuples in "
          "resource-name order.">(),
      def<&get_image_info, "get_image_info($self)",
          "One dict per image painted on the page, in painting order: number, xref, name, inline, "
          "bbox (page space), width, height, bpc, colorspace, cs-name and filter.">(),
      def<&get_image_rects, "get_image_rects($self)",
          "(name, inline, bbox, width, height) of every image painted on the page, in painting "
          "order; bbox in page space.">(),
      def<&get_image_bbox, "get_image_bbox($self, name_or_xref)",
          "Where the image is painted: the first placement whose resource name is the text, else "
          "the first of the object number the text spells (a str), in page space; None when there is none.">(),
      def<&get_texttrace, "get_texttrace($self)",
          "One dict per text span of the page with its style and its glyphs as (ucs, gid, origin, "
          "bbox) tuples, in page space. Built with the interpreter lock released.">(),
      def<&get_bboxlog, "get_bboxlog($self, *_args, **_kwargs)",
          "(op, bbox) pairs: \"fill-text\" per text line and \"fill-image\" per image, in page "
          "order, bboxes in page space. Any arguments are ignored. Built with the interpreter lock released.">(),
      def<&get_paint_profile, "get_paint_profile($self)",
          "The immutable strict paint/resource accounting profile of the page: every content "
          "operator, inline image and resource scope, with a diagnostic for whatever cannot be "
          "accounted for exactly. A pagewren extension, not a compatibility method. Built with "
          "the interpreter lock released.">(),
  };
}

// `is_image_only` is worked out by the engine at each access, not stored in the Page object here,
// so code that needs it repeatedly can keep the result.
std::vector<PyGetSetDef> page_resource_attributes() {
  return {
      py::attribute<&is_image_only, "is_image_only",
                    "Whether this page is an image-only page (in scope for `get_pixmap`).">(),
  };
}

}  // namespace pagewren::pyapi
