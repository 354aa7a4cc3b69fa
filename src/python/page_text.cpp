// The Page members that turn a page into text: get_textpage,
// get_textpage_ocr, get_text and search_for. Arguments are converted with the interpreter lock held; the
// engine work runs without it.
#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "api/text_assembly.h"
#include "api/ocr.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

// Engine calls without the interpreter lock.

api::TextPage page_get_textpage_nogil(const api::Page& page, std::optional<std::uint32_t> flags,
                                      const std::optional<core::Rect>& clip,
                                      text::TextDetail detail = text::TextDetail::kFull) {
  // Missing flags reach the engine as 0, so get_textpage() and get_textpage(flags=0) ask for the
  // same extraction. get_text differs on its page_text_output calls: there the optional itself is
  // passed on, so unset and 0 stay distinct.
  return py::without_gil([&] { return api::text_page(page, flags.value_or(0), clip, detail); });
}

// Recognition can fail, so unlike the plain extraction above this one hands back an api::Result.
// It is turned into a Python exception only by the caller, once the interpreter lock is held
// again.
api::Result<api::TextPage> page_get_textpage_ocr_nogil(const api::Page& page, const api::OcrRequest& request) {
  return py::without_gil([&] { return api::get_textpage_ocr(page, request); });
}

std::vector<core::Quad> page_search_for_nogil(const api::Page& page, const std::string& needle,
                                              const api::SearchOptions& options, const api::TextPage* textpage) {
  return py::without_gil([&] { return api::search_for(page, needle, options, textpage); });
}

// ---------------------------------------------------------------------------

PyTextPage get_textpage(const api::Page& self, std::optional<std::uint32_t> flags, std::optional<core::Rect> clip) {
  // The second member is the backing: here the page itself, in assembled_textpage a
  // SnapshotBacking. get_text looks at that difference to choose how a given text page is written.
  return PyTextPage{page_get_textpage_nogil(self, flags, clip), self};
}

// `flags` is checked and not used; `full` travels with the request (the
// whole page is always recognised).
Result<PyTextPage> get_textpage_ocr(const api::Page& self, Given<std::uint32_t> /*flags*/, Given<std::string> language,
                                    Given<std::uint32_t> dpi, Given<bool> full, std::optional<py::Path> tessdata,
                                    Given<std::string> engine) {
  api::OcrRequest request;
  request.language = language.value_or("eng");
  request.dpi = dpi.value_or(72);
  request.full = full.value_or(true);
  // Without tessdata the request keeps its own default for the field; it is not overwritten with
  // an empty path.
  if (tessdata) request.tessdata = std::move(tessdata->bytes);
  request.engine = engine.value_or("paddle");
  auto text = page_get_textpage_ocr_nogil(self, request);
  if (!text) return api_error_to_pyerr(std::move(text.error()));
  return PyTextPage{std::move(*text), self};
}

// The match is exact and case-sensitive. "HTML" is not a markup form here, so get_text would still
// apply a clip to it.
bool whole_page_markup(std::string_view option) {
  return option == "html" || option == "xhtml" || option == "xml";
}

// The source of the text is chosen in a fixed order: the given text page, then a fresh clipped
// page, then the page as a whole. For example, option "html" with a clip and no textpage skips the
// clipped branch and reaches the last line, where the clip is dropped.
Result<py::Object> get_text(const api::Page& self, Given<std::string> option, std::optional<core::Rect> clip,
                            std::optional<std::uint32_t> flags, std::optional<PyTextPage*> textpage,
                            Given<bool> sort) {
  const std::string opt = option.value_or("text");
  const bool sorted = sort.value_or(false);
  // A given text page wins over the clip; the markup forms always cover the
  // whole page. An assembled one is written as its own backing serves it.
  if (textpage) {
    // Neither this page nor the flags are passed on, so for an assembled text page the output does
    // not depend on which page get_text was called on.
    if (std::holds_alternative<SnapshotBacking>((*textpage)->backing)) return textpage_extract(**textpage, opt, sorted);
    return page_text_output(self, opt, flags, &(*textpage)->text, sorted);
  }
  if (clip && !whole_page_markup(opt)) {
    // Only the output below reads this page: the plain forms need no more
    // than a plain page.
    const text::TextDetail detail = api::plain_text_form(opt) ? text::TextDetail::kPlain : text::TextDetail::kFull;
    // This text page is local to the call and never reaches Python, which is why it may be
    // extracted with less detail than get_textpage gives.
    api::TextPage clipped = page_get_textpage_nogil(self, flags, clip, detail);
    // The result must be complete before the blocks are emptied in the next step, because it is
    // built from them.
    auto result = page_text_output(self, opt, flags, &clipped, sorted);
    // Swapping with an empty temporary frees the block storage inside the lambda, while other
    // Python threads can run. clear() would keep the vector's capacity, and leaving the work to
    // the destructor would do it with the lock held. The finished result is not touched meanwhile.
    py::without_gil([&] { std::vector<text::TextBlock>().swap(clipped.blocks); });
    return result;
  }
  // The null pointer says that no text page was supplied.
  return page_text_output(self, opt, flags, nullptr, sorted);
}

// Hits as quads, or as the rectangles that hold them; the flags are only
// checked.
Result<py::Object> search_for(const api::Page& self, std::string needle, Given<std::uint64_t> hit_max,
                              Given<bool> quads, std::optional<core::Rect> clip,
                              std::optional<std::uint32_t> /*flags*/, std::optional<PyTextPage*> textpage) {
  api::SearchOptions options{clip, hit_max.value_or(0)};
  std::vector<core::Quad> hits = page_search_for_nogil(self, needle, options, textpage ? &(*textpage)->text : nullptr);
  PyObject* out = nullptr;
  if (quads.value_or(false)) {
    // A null result means the Python error is already set, so fail() only passes it on. Otherwise
    // steal takes over the new reference without adding one.
    out = py::to_python(std::move(hits));
    if (!out) return py::fail();
    return py::Object::steal(out);
  }
  std::vector<core::Rect> rects;
  rects.reserve(hits.size());
  // A quad may be slanted, so no single corner can be trusted to be the smallest or largest; all
  // four are compared on each axis. Corners (10,20), (30,25), (8,30), (28,35) give the rectangle
  // (8, 20, 30, 35).
  for (const core::Quad& q : hits) {
    rects.push_back({std::min({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::min({q.ul.y, q.ur.y, q.ll.y, q.lr.y}),
                     std::max({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::max({q.ul.y, q.ur.y, q.ll.y, q.lr.y})});
  }
  out = py::to_python(std::move(rects));
  if (!out) return py::fail();
  return py::Object::steal(out);
}

api::Result<api::TextPageSnapshot> page_extend_textpage_nogil(const api::Page& page, const PyTextPage& target,
                                                              std::uint32_t flags, const core::Matrix& matrix) {
  // One release of the lock covers both the snapshot and the extension. The return type is spelled
  // out because the two return statements yield different types, which lambda deduction would
  // reject.
  return py::without_gil([&]() -> api::Result<api::TextPageSnapshot> {
    // The extension consumes this snapshot and not the target, which is only read. If the snapshot
    // fails, its error is returned and the page is not processed.
    auto snapshot = snapshot_textpage(target);
    if (!snapshot) return api::fail(std::move(snapshot.error()));
    return api::extend_with_page(std::move(*snapshot), page, flags, matrix);
  });
}

Result<PyTextPage> extend_textpage(const api::Page& self, PyTextPage* target, std::uint32_t flags,
                                   core::Matrix matrix) {
  // All six coefficients are checked before any engine work starts, while the lock is held and an
  // exception can be raised directly. isfinite rejects NaN as well as both infinities.
  for (double v : {matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f}) {
    if (!std::isfinite(v)) return py::raise(PyExc_ValueError, "matrix coefficients must be finite");
  }
  auto extended = page_extend_textpage_nogil(self, *target, flags, matrix);
  if (!extended) return api_error_to_pyerr(std::move(extended.error()));
  // The new page gets a SnapshotBacking, so a later get_text with it takes the textpage_extract
  // branch.
  return assembled_textpage(std::move(*extended));
}

}  // namespace

PyTextPage assembled_textpage(api::TextPageSnapshot snapshot) {
  // Text and images are separate members, so moving each out of the one snapshot is independent of
  // order. The images sit behind a shared pointer to const: copies of the backing share one store
  // and cannot alter it.
  return PyTextPage{std::move(snapshot.text),
                    SnapshotBacking{std::make_shared<const api::TextPageImageStore>(std::move(snapshot.images))}};
}

// The list has no zeroed last entry. CPython reads a method table up to such an entry, so whoever
// builds the final table has to append it after the last group.
std::vector<PyMethodDef> page_text_methods() {
  using py::def;
  // The defaults in the signature strings repeat the value_or calls in the functions, such as
  // dpi=72 and engine="paddle". Change both together.
  return {
      def<&get_textpage, "get_textpage($self, flags=None, clip=None)",
          "A TextPage of this page; with a clip only the characters overlapping it. The text is "
          "extracted with the interpreter lock released.">(),
      def<&get_textpage_ocr,
          "get_textpage_ocr($self, flags=3, language=\"eng\", dpi=72, full=True, tessdata=None, "
          "engine=\"paddle\")",
          "A TextPage recognised by OCR from the page rendered at `dpi`: one line per recognised "
          "word (a whole text line with the in-process engine) in the page's displayed space. "
          "`engine` is \"paddle\" (in-process) or \"tesseract\" (the external program; "
          "`tessdata` names its language-data folder, `language` its language code). `flags` "
          "and `full` are accepted and have no effect. Runs with the interpreter lock "
          "released.">(),
      def<&get_text, "get_text($self, option=\"text\", *, clip=None, flags=None, textpage=None, sort=False)",
          "The page's text in the form `option`: \"text\", \"html\", \"xhtml\", \"xml\", \"json\" "
          "and \"rawjson\" give str, \"words\" and \"blocks\" lists of tuples, \"dict\" and "
          "\"rawdict\" a dict; any other name gives the plain text. A given `textpage` is used "
          "as it is (the clip is then ignored); html, xhtml and xml always cover the whole "
          "page. Coordinates are in page space (see Page).">(),
      def<&extend_textpage, "extend_textpage($self, target, flags, matrix)",
          "A new TextPage: `target`'s text with this page's text (annotations included) appended, laid "
          "out through the page's de-rotation followed by `matrix` into target's page size; the "
          "appended blocks are numbered after target's, and with flags 4 its images come along. "
          "`target` is not changed.">(),
      def<&search_for,
          "search_for($self, needle, *, hit_max=0, quads=False, clip=None, flags=None, textpage=None)",
          "The hits of `needle` (case-insensitive, white space matching any white space), one per line a "
          "hit touches: rectangles (x0, y0, x1, y1), or with `quads` quad 8-tuples (upper left, upper "
          "right, lower left, lower right); `hit_max` limits the number of matches (0: no limit); in "
          "page space, ready for add_highlight_annot, add_redact_annot and the other creators.">(),
  };
}

}  // namespace pagewren::pyapi
