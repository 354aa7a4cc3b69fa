// The Document members that change the page structure (delete, select, new,
// copy, move, full copies and page import) and the page queries addressed by
// page number. Full copies and page import run without the interpreter lock
// (on shared handles of both documents); the others hold it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/page_structure.h"
#include "api/resources.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Result;

// Shared tail of the members that return None: a failed Status becomes the pending Python
// exception, a good one becomes None. It creates Python state, so it must run with the interpreter
// lock held; insert_pdf therefore calls it around without_gil and not inside the lambda.
Result<py::None> status(api::Status s) {
  if (!s) return api_error_to_pyerr(std::move(s.error()));
  return py::None{};
}

Result<py::None> delete_page(const Document& self, std::uint64_t pno) { return status(api::delete_page(self, pno)); }

// The list goes to the engine as given, repeats and order included, since both carry meaning
// there.
Result<py::None> select(const Document& self, std::vector<std::uint64_t> pages) {
  return status(api::select(self, pages));
}

// Works out one insertion index, inserts there, then loads the page at that same index, so the
// returned Page is the one just made.
Result<api::Page> new_page(const Document& self, Given<std::int64_t> pno, Given<double> width, Given<double> height) {
  // An omitted `pno` becomes -1 and so takes the same path as a negative one: append.
  const std::int64_t requested = pno.value_or(-1);
  // Read before the insertion, so it equals the index an appended page will get.
  const std::uint64_t count = self.page_count();
  // With 5 pages, 2 stays 2 and 5 stays 5, while 9 and -1 both give 5. The sign is tested first,
  // so that the cast to unsigned is made only for values from 0 up.
  const std::uint64_t at =
      requested >= 0 && static_cast<std::uint64_t>(requested) <= count ? static_cast<std::uint64_t>(requested) : count;
  // A refused insertion ends the call here; loading `at` after it could return an older page that
  // holds that index.
  if (auto s = api::new_page(self, at, width.value_or(595.0), height.value_or(842.0)); !s)
    return api_error_to_pyerr(std::move(s.error()));
  auto page = self.load_page(at);
  if (!page) return api_error_to_pyerr(std::move(page.error()));
  return std::move(*page);
}

Result<py::None> copy_page(const Document& self, std::uint64_t from, std::uint64_t to) {
  return status(api::copy_page(self, from, to));
}

Result<py::None> move_page(const Document& self, std::uint64_t from, std::uint64_t to) {
  return status(api::move_page(self, from, to));
}

// Returns the index at which the copy ended up, which callers need because `to` may leave it at
// the end.
Result<std::uint64_t> fullcopy_page(const Document& self, std::uint64_t pno, Given<std::int64_t> to) {
  // Copied while the lock is still held. The lambda uses this handle and not `self`, which another
  // thread may close once the lock is released.
  const Document doc = self;
  // The lambda touches no Python object. Its error is turned into an exception only after the lock
  // is back.
  auto index = py::without_gil([&] { return api::fullcopy_page(doc, pno, to.value_or(-1)); });
  if (!index) return api_error_to_pyerr(std::move(index.error()));
  return *index;
}

// The three positions stay optional down to the engine, which can then tell "not given" from page
// 0.
Result<py::None> insert_pdf(const Document& self, Document* src, std::optional<std::uint64_t> from_page,
                            std::optional<std::uint64_t> to_page, std::optional<std::uint64_t> start_at) {
  const Document target = self;
  // `src` is dereferenced without a test, so it must point to a Document. When it is the same
  // document as `self`, both handles name one document.
  const Document source = *src;
  return status(py::without_gil([&] { return api::insert_pdf(target, source, from_page, to_page, start_at); }));
}

// Raises on an engine error, unlike the two list queries further down, which have no error path
// and return a plain vector.
Result<core::Rect> page_mediabox(const Document& self, std::uint64_t pno) {
  auto r = api::page_mediabox(self, pno);
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return *r;
}

Result<core::Rect> page_cropbox(const Document& self, std::uint64_t pno) {
  auto r = api::page_cropbox(self, pno);
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return *r;
}

// Loads the page just for this call and passes it to page_text_output, so the page must outlive
// that call, which the local `page` ensures.
Result<py::Object> get_page_text(const Document& self, std::uint64_t pno, Given<std::string> option,
                                 std::optional<std::uint32_t> flags, Given<bool> sort) {
  auto page = self.load_page(pno);
  if (!page) return api_error_to_pyerr(std::move(page.error()));
  // `flags` is passed on as an optional, so that an explicit 0 differs from no flags at all.
  return page_text_output(*page, option.value_or("text"), flags, nullptr, sort.value_or(false));
}

using XObjectRow = std::tuple<std::int32_t, std::string, std::string, core::Rect, core::Matrix, std::int32_t>;

// The tuple order is what Python callers unpack, so a new field changes the interface. The strings
// are moved out of the engine's entries, which are temporaries of this loop.
std::vector<XObjectRow> get_page_xobjects(const Document& self, std::uint64_t pno) {
  std::vector<XObjectRow> out;
  for (api::XObjectEntry& x : api::get_page_xobjects(self, pno))
    out.emplace_back(x.xref, std::move(x.name), std::move(x.type), x.bbox, x.matrix, x.referencer);
  return out;
}

std::vector<std::tuple<std::uint32_t, std::string, std::string>> page_annot_xrefs(const Document& self,
                                                                                  std::uint64_t pno) {
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> out;
  for (auto& row : api::page_annot_xrefs(self, pno)) out.emplace_back(row.xref, std::move(row.subtype), std::move(row.nm));
  return out;
}

}  // namespace

// new_page and insert_pdf are entered twice, under a second name with the same function behind it.
// Defaults stand both in these signature texts and in the value_or calls of the functions, so the
// two must be changed together.
std::vector<PyMethodDef> document_page_structure_methods() {
  using py::def;
  return {
      def<&delete_page, "delete_page($self, pno)",
          "Removes page `pno` from the page tree, with the outline items, named destinations and links "
          "that lead to it (an outline item's surviving children take its place). The page object "
          "stays in the document, unreferenced; a save with garbage=1 or more leaves it out.">(),
      def<&select, "select($self, pages)",
          "Keeps the pages at the given 0-based indices, in that order. A page named again becomes a "
          "new page object that shares /Contents and /Annots with the first. Every index is checked "
          "before anything changes. Outline items, named destinations and links that lead to pages "
          "left out are dropped, as by delete_page.">(),
      def<&new_page, "new_page($self, pno=-1, width=595.0, height=842.0)",
          "Inserts a blank page at `pno` (negative or past the end: appended) and returns it.">(),
      def<&new_page, "newPage($self, pno=-1, width=595, height=842)", "Alias of new_page.">(),
      def<&copy_page, "copy_page($self, from_, to)",
          "Inserts at `to` a new page object that shares /Contents, /Resources and /Annots with page "
          "`from_` (a shallow copy; past the end: appended).">(),
      def<&move_page, "move_page($self, from_, to)",
          "Moves page `from_` so that it ends at position `to` (past the end: last).">(),
      def<&fullcopy_page, "fullcopy_page($self, pno, to=-1)",
          "Appends a deep copy of page `pno` (its own content, resources and annotations) and moves "
          "it to `to` when 0 <= to < page count; returns the copy's index.">(),
      def<&insert_pdf, "insert_pdf($self, src, from_page=None, to_page=None, start_at=None)",
          "Imports pages from_page..to_page of `src` (backwards when from_page > to_page; both "
          "clamped to the last page) before page `start_at` (default: at the end). Shared objects "
          "are copied once; `src` may be this document.">(),
      def<&insert_pdf, "insertPDF($self, src, from_page=None, to_page=None, start_at=None)",
          "Alias of insert_pdf.">(),
      def<&page_mediabox, "page_mediabox($self, pno)", "The effective MediaBox of page `pno`.">(),
      def<&page_cropbox, "page_cropbox($self, pno)",
          "The effective CropBox of page `pno`, clipped to its MediaBox.">(),
      def<&get_page_text, "get_page_text($self, pno, option=\"text\", *, flags=None, sort=False)",
          "Page `pno`'s text, as Page.get_text gives it for `option`.">(),
      def<&Unlocked<&get_page_xobjects>::call, "get_page_xobjects($self, pno)",
          "(xref, name, subtype, bbox, matrix, page_xref) per XObject of page `pno`; [] past the end.">(),
      def<&Unlocked<&page_annot_xrefs>::call, "page_annot_xrefs($self, pno)",
          "(xref, subtype, nm) per indirect entry of page `pno`'s /Annots; [] past the end.">(),
  };
}

}  // namespace pagewren::pyapi
