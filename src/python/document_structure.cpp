// The Document members over the navigation structures: the outline (rows,
// tree, item numbers and item edits), named destinations and link texts,
// page labels and embedded files.
// All run their engine call with the interpreter lock held.
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/structure.h"
#include "python/dicts.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/outline.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Handle;
using py::Result;

// The rows [level, title, page] with 1-based pages. The title and page
// objects of an item are made once and shared by all its rows, and the level
// objects once per level: a shared-item outline gives up to a million rows
// over a few items. The rows hold no cycles, so the collector is paused.
Result<py::Object> get_toc(const Document& self, Given<bool> /*simple*/) {
  // The engine returns rows that refer to their item by index, so several rows can name one entry.
  // `simple` is accepted, but its value does not affect the result.
  const api::TocRows toc = api::toc_rows(self);
  // One slot per item, empty until the first row that needs it. An item used by 1000 rows thus
  // costs one title object and not 1000.
  std::vector<py::Object> titles(toc.entries.size());
  std::vector<py::Object> pages(toc.entries.size());
  // Indexed by level and grown on demand; slot 0 stays empty, as levels begin at 1.
  std::vector<py::Object> levels;
  py::GcPause pause;
  // The slots start out null and are filled in order. On an early return the list frees itself and
  // the rows it already holds.
  py::Object list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(toc.rows.size())));
  if (!list) return py::fail();
  for (std::size_t i = 0; i < toc.rows.size(); ++i) {
    const api::TocRows::Row& r = toc.rows[i];
    py::Object& title = titles[r.entry];
    py::Object& page = pages[r.entry];
    // Title and page are made together, so an empty title slot also tells that the page is
    // missing.
    if (!title) {
      const api::OutlineEntry& e = toc.entries[r.entry];
      title = py::Object::steal(py::to_python(e.title));
      // Page 0 becomes 1 and page 4 becomes 5, while -1 stays -1, so "no target" cannot be
      // mistaken for a real page.
      page = py::Object::steal(PyLong_FromLong(e.page >= 0 ? static_cast<long>(e.page) + 1 : static_cast<long>(e.page)));
      if (!title || !page) return py::fail();
    }
    const auto level_at = static_cast<std::size_t>(r.level);  // levels start at 1
    // The resize may move the elements, so the reference `level` is taken only after it. `titles`
    // and `pages` keep their size, which is why their references above remain valid.
    if (level_at >= levels.size()) levels.resize(level_at + 1);
    py::Object& level = levels[level_at];
    // Makes the number on the first row of this level and reuses it later; the assignment inside
    // the condition also catches a failed creation.
    if (!level && !(level = py::Object::steal(PyLong_FromLong(r.level)))) return py::fail();
    // A raw pointer is enough: nothing between here and handing the row to the list can return
    // early, apart from the null test.
    PyObject* row = PyList_New(3);
    if (row == nullptr) return py::fail();
    for (Py_ssize_t k = 0; PyObject* v : {level.get(), title.get(), page.get()}) {
      // PyList_SetItem takes over a reference, but these objects are shared with other rows and
      // with the vectors. Without the increment they would be freed too early.
      Py_INCREF(v);
      PyList_SetItem(row, k++, v);
    }
    // The list takes over the row's only reference, so the row must not be released here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row);
  }
  return list;
}

// One row [level, title, page] with a 1-based page turned 0-based (below 1:
// none; past the end: the last page).
Result<api::TocEntry> toc_row(PyObject* row, std::int64_t last) {
  // A str is a sequence too and has to be turned away first; otherwise "abc" would count as a row
  // of three items.
  if (PyUnicode_Check(row)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return py::fail();
  }
  if (!PySequence_Check(row)) return py::raise_not_instance(row, "Sequence");
  // For a class written in Python this runs its __len__, which may raise; -1 then means that an
  // exception is pending.
  const Py_ssize_t n = PySequence_Size(row);
  if (n < 0) return py::fail();
  // Longer rows are accepted and the rest is ignored: [1, "A", 3, x] is read as [1, "A", 3].
  if (n < 3) return raise_exception(PdfException::Pdf, "TOC entry must be [level, title, page]");
  // The three items are held by references of our own before any is converted, so they stay alive
  // even if a conversion runs Python code that alters the row.
  py::Object level_o = py::Object::steal(PySequence_GetItem(row, 0));
  py::Object title_o = py::Object::steal(PySequence_GetItem(row, 1));
  py::Object page_o = py::Object::steal(PySequence_GetItem(row, 2));
  if (!level_o || !title_o || !page_o) return py::fail();
  // Converted in the order level, title, page, so the first wrong item decides which error is
  // raised.
  auto level = py::ArgConv<std::int32_t>::convert(level_o.get());
  if (!level) return py::fail();
  auto title = py::ArgConv<std::string>::convert(title_o.get());
  if (!title) return py::fail();
  auto page = py::ArgConv<std::int32_t>::convert(page_o.get());
  if (!page) return py::fail();
  api::TocEntry e;
  e.level = *level;
  e.title = std::move(*title);
  // With last = 9, page 3 gives 2, page 40 gives 9, and 0 or -5 gives -1. One is subtracted only
  // from values of at least 1, so it cannot overflow.
  e.page = *page < 1 ? -1 : static_cast<std::int32_t>(std::min<std::int64_t>(*page - 1, last));
  return e;
}

// Converts all the rows before calling the engine, so a bad row raises while the present outline
// is still untouched.
Result<py::None> set_toc(const Document& self, Handle toc) {
  if (!PyList_Check(toc.get())) {
    // The exception must be raised first, as add_note attaches its text to it.
    auto failed = py::raise_not_instance(toc.get(), "PyList");
    py::add_note("while processing 'toc'");
    return failed;
  }
  const std::uint64_t count = self.page_count();
  // 0 and not -1 for a document without pages: -1 means "no target" in toc_row and is kept for
  // rows whose page is below 1.
  const std::int64_t last = count == 0 ? 0 : static_cast<std::int64_t>(count) - 1;
  const Py_ssize_t start_len = PyList_Size(toc.get());
  std::vector<api::TocEntry> rows;
  rows.reserve(static_cast<std::size_t>(start_len));
  // The size is read again on each turn because converting a row may run Python code that shortens
  // the list. The starting length is the other limit, so a list that grows meanwhile cannot keep
  // the loop going.
  for (Py_ssize_t i = 0; i < std::min(start_len, PyList_Size(toc.get())); ++i) {
    // PyList_GetItem only lends its reference. Taking one of our own keeps the row alive even if
    // that same code removes it from the list.
    py::Object row = py::Object::borrow(PyList_GetItem(toc.get(), i));
    if (!row) return py::fail();
    auto e = toc_row(row.get(), last);
    if (!e) return py::fail();
    rows.push_back(std::move(*e));
  }
  return api_status(api::set_toc(self, rows));
}

Result<py::None> update_toc_item(const Document& self, std::uint32_t xref, std::optional<std::string> action,
                                 std::optional<std::string> title, Given<std::uint32_t> flags,
                                 std::optional<bool> collapse, std::optional<std::array<double, 3>> color) {
  // The components arrive as doubles and are narrowed to the floats the engine takes; without a
  // colour the optional stays empty.
  std::optional<std::array<float, 3>> c;
  if (color) c = std::array<float, 3>{static_cast<float>((*color)[0]), static_cast<float>((*color)[1]),
                                      static_cast<float>((*color)[2])};
  // Views into the by-value parameters, which live until this function returns. An unset view
  // means "not given", which differs from an empty text.
  std::optional<std::string_view> a, t;
  if (action) a = *action;
  if (title) t = *title;
  // `flags` has no unset state here: when omitted it arrives as 0, unlike the optional arguments
  // beside it.
  return api_status(api::update_toc_item(self, static_cast<std::int32_t>(xref), a, t,
                                         static_cast<std::int32_t>(flags.value_or(0)), collapse, c));
}

Result<py::None> remove_toc_item(const Document& self, std::uint32_t xref) {
  return api_status(api::remove_toc_item(self, static_cast<std::int32_t>(xref)));
}

std::optional<api::OutlineItem> outline(const Document& self) { return api::outline(self); }

std::vector<std::uint32_t> get_outline_xrefs(const Document& self) { return api::get_outline_xrefs(self); }

// A text that leads nowhere is not an error: the empty optional stands for None.
std::optional<std::uint64_t> resolve_link(const Document& self, std::string uri) {
  return api::resolve_link(self, uri);
}

// Returns a new reference, or null with the exception set; resolve_names passes it straight on as
// the dict's value. "page" is present in every result, while the other keys are added only when
// the destination has them, so readers must test for them.
PyObject* named_dest_dict(const api::NamedDest& d) {
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return nullptr;
  if (!put<"page">(dict.get(), PyLong_FromLongLong(d.page))) return nullptr;
  if (d.to && !put<"to">(dict.get(), Py_BuildValue("(dd)", d.to->x, d.to->y))) return nullptr;
  if (d.zoom && !put<"zoom">(dict.get(), PyFloat_FromDouble(*d.zoom))) return nullptr;
  if (d.dest && !put<"dest">(dict.get(), lossy_str(*d.dest))) return nullptr;
  // Gives ownership to the caller. On the earlier returns `dict` still owns the object and frees
  // it.
  return dict.release();
}

Result<py::Object> resolve_names(const Document& self) {
  const auto names = api::resolve_names(self);
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  for (const auto& [name, dest] : names) {
    // One failed entry ends the call, so the caller gets the whole dict or an exception, not a
    // partial one.
    if (!set_item(dict.get(), name, named_dest_dict(dest))) return py::fail();
  }
  return dict;
}

std::string get_page_label(const Document& self, std::uint64_t pno) { return api::get_page_label(self, pno); }

Result<py::Object> get_page_labels(const Document& self) {
  const std::vector<api::PageLabelRule> rules = api::get_page_labels(self);
  py::Object list = py::Object::steal(list_of(rules, [](const api::PageLabelRule& r) -> PyObject* {
    // The style is one character, or "" when the range has none. The cast matters where char is
    // signed: byte 0xE9 would otherwise be passed as -23 instead of 233.
    py::Object style = py::Object::steal(
        r.has_style ? PyUnicode_FromOrdinal(static_cast<unsigned char>(r.style)) : PyUnicode_FromString(""));
    py::Object prefix = py::Object::steal(py::to_python(r.prefix));
    if (!style || !prefix) return nullptr;
    // "O" adds a reference for the tuple, so `style` and `prefix` can release theirs on return.
    // "K" and "L" read their exact C types from the variable arguments, hence the two casts.
    return Py_BuildValue("(KOOL)", static_cast<unsigned long long>(r.start_page), style.get(), prefix.get(),
                         static_cast<long long>(r.first_value));
  }));
  if (!list) return py::fail();
  return list;
}

// One (start_page, style, prefix, first_value) tuple.
Result<api::PageLabelSpec> label_spec(PyObject* item) {
  // Stricter than toc_row: only a tuple passes, and it must have exactly four items. The size test
  // comes before the PyTuple_GetItem calls, so none of those indices can be out of range.
  if (!PyTuple_Check(item)) return py::raise_not_instance(item, "PyTuple");
  if (PyTuple_Size(item) != 4) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 4, but got tuple of length %zd", PyTuple_Size(item));
    return py::fail();
  }
  // The items are borrowed from the tuple, which the caller keeps alive for the duration of this
  // call.
  auto start = py::ArgConv<std::uint64_t>::convert(PyTuple_GetItem(item, 0));
  if (!start) return py::fail();
  auto style = py::ArgConv<std::optional<std::string>>::convert(PyTuple_GetItem(item, 1));
  if (!style) return py::fail();
  auto prefix = py::ArgConv<std::string>::convert(PyTuple_GetItem(item, 2));
  if (!prefix) return py::fail();
  auto first = py::ArgConv<std::int64_t>::convert(PyTuple_GetItem(item, 3));
  if (!first) return py::fail();
  // The fields of PageLabelSpec come in another order than the tuple: prefix, style, start, first
  // value. Take care when adding one, as the values are matched by position.
  return api::PageLabelSpec{std::move(*prefix), std::move(*style), *start, *first};
}

Result<py::None> set_page_labels(const Document& self, Handle specs) {
  // The items are gathered with references of their own, so the conversions below do not depend on
  // the caller's container staying unchanged.
  auto items = sequence_items(specs.get(), "specs");
  if (!items) return py::fail();
  std::vector<api::PageLabelSpec> rules;
  rules.reserve(items->size());
  for (const py::Object& item : *items) {
    auto spec = label_spec(item.get());
    if (!spec) {
      // Adds the argument's name to the exception that label_spec has just set.
      py::add_note("while processing 'specs'");
      return py::fail();
    }
    rules.push_back(std::move(*spec));
  }
  // Reached only when all the specs were valid, so a wrong one leaves the old labels in place. An
  // empty vector is passed on as well: that is how the labels are removed.
  return api_status(api::set_page_labels(self, std::move(rules)));
}

// Makes a copy in the engine's own byte type, for embfile_add and embfile_upd.
core::Bytes bytes_of(const py::ByteSeq& data) { return core::Bytes(data.data.begin(), data.data.end()); }

Result<py::None> embfile_add(const Document& self, std::string name, py::ByteSeq data,
                             std::optional<std::string> filename, std::optional<std::string> ufilename,
                             std::optional<std::string> desc) {
  // FileFields is filled by position: filename, ufilename, desc. Names that were not given stay
  // unset instead of becoming empty texts.
  return api_status(api::embfile_add(self, name, bytes_of(data),
                                     api::FileFields{std::move(filename), std::move(ufilename), std::move(desc)}));
}

Result<py::None> embfile_del(const Document& self, std::string name) { return api_status(api::embfile_del(self, name)); }

Result<py::Object> embfile_get(const Document& self, std::string name) {
  auto data = api::embfile_get(self, name);
  if (!data) return api_error_to_pyerr(std::move(data.error()));
  // The explicit size keeps zero bytes inside the file's data, and Python gets its own copy.
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(data->data(), static_cast<Py_ssize_t>(data->size())));
  if (!out) return py::fail();
  return out;
}

Result<py::None> embfile_upd(const Document& self, std::string name, std::optional<py::ByteSeq> data,
                             std::optional<std::string> filename, std::optional<std::string> ufilename,
                             std::optional<std::string> desc, std::optional<std::string> mod_date) {
  // Stays unset when `data` is None, so the engine can tell "leave the content" from b"", which is
  // new content of length 0.
  std::optional<core::Bytes> bytes;
  if (data) bytes = bytes_of(*data);
  return api_status(api::embfile_upd(self, name, std::move(bytes),
                                     api::FileFields{std::move(filename), std::move(ufilename), std::move(desc)},
                                     std::move(mod_date)));
}

Result<py::Object> embfile_info(const Document& self, std::string name) {
  auto info = api::embfile_info(self, name);
  if (!info) return api_error_to_pyerr(std::move(info.error()));
  py::Object dict = py::Object::steal(PyDict_New());
  // The chain stops at the first entry that fails, and the half-filled dict is then freed by its
  // owner. All six keys are set in a returned dict, unlike in named_dest_dict.
  if (!dict || !put<"name">(dict.get(), py::to_python(info->name)) ||
      !put<"filename">(dict.get(), py::to_python(info->filename)) ||
      !put<"ufilename">(dict.get(), py::to_python(info->ufilename)) ||
      !put<"desc">(dict.get(), py::to_python(info->desc)) ||
      !put<"size">(dict.get(), PyLong_FromUnsignedLongLong(info->size)) ||
      !put<"length">(dict.get(), PyLong_FromUnsignedLongLong(info->length)))
    return py::fail();
  return dict;
}

Result<py::Object> embfile_names(const Document& self) {
  const std::vector<core::Bytes> names = api::embfile_names(self);
  py::Object list = py::Object::steal(list_of(names, [](const core::Bytes& n) { return lossy_str(n); }));
  if (!list) return py::fail();
  return list;
}

std::uint64_t embfile_count(const Document& self) { return api::embfile_count(self); }

}  // namespace

// The members that read go through Unlocked, while those that edit are entered directly; follow
// that split when adding one. get_toc and set_toc each appear under a second name with the same
// function.
std::vector<PyMethodDef> document_structure_methods() {
  using py::def;
  return {
      def<&Unlocked<&get_toc>::call, "get_toc($self, simple=True)",
          "The outline as rows [level, title, page] with 1-based pages (-1: no target).">(),
      def<&Unlocked<&get_toc>::call, "getToC($self, simple=True)", "Alias of get_toc.">(),
      def<&set_toc, "set_toc($self, toc)",
          "Replaces the outline by rows [level, title, page] (1-based pages); [] removes it.">(),
      def<&set_toc, "setToC($self, toc)", "Alias of set_toc.">(),
      def<&update_toc_item,
          "update_toc_item($self, xref, action=None, title=None, flags=0, collapse=None, color=None)",
          "Changes one outline item: title, action (PDF syntax), style flags, colour, collapsed state.">(),
      def<&remove_toc_item, "remove_toc_item($self, xref)",
          "Takes the target off one outline item and greys it; the item stays.">(),
      def<&Unlocked<&get_outline_xrefs>::call, "get_outline_xrefs($self)", "The object numbers of the outline items.">(),
      def<&Unlocked<&resolve_link>::call, "resolve_link($self, uri)",
          "The 0-based page a link text ('#page=N', '#N' or a destination name) leads to, or None.">(),
      def<&Unlocked<&resolve_names>::call, "resolve_names($self)", "The named destinations as a dict by name.">(),
      def<&Unlocked<&get_page_label>::call, "get_page_label($self, pno)", "The label of a 0-based page; \"\" when none.">(),
      def<&Unlocked<&get_page_labels>::call, "get_page_labels($self)",
          "The label ranges as (start_page, style, prefix, first_value), by start page.">(),
      def<&set_page_labels, "set_page_labels($self, specs)",
          "Replaces the label ranges by (start_page, style, prefix, first_value) tuples; [] removes them.">(),
      def<&embfile_add, "embfile_add($self, name, data, *, filename=None, ufilename=None, desc=None)",
          "Embeds a file under a new name.">(),
      def<&embfile_del, "embfile_del($self, name)", "Removes an embedded file's entry.">(),
      def<&Unlocked<&embfile_get>::call, "embfile_get($self, name)", "The bytes of an embedded file.">(),
      def<&embfile_upd,
          "embfile_upd($self, name, data=None, *, filename=None, ufilename=None, desc=None, mod_date=None)",
          "Changes an embedded file's bytes, names, description or modification date.">(),
      def<&Unlocked<&embfile_info>::call, "embfile_info($self, name)",
          "An embedded file's name, filename, ufilename, desc, size and length.">(),
      def<&Unlocked<&embfile_names>::call, "embfile_names($self)", "The names of the embedded files, sorted.">(),
      def<&Unlocked<&embfile_count>::call, "embfile_count($self)", "The number of embedded files.">(),
  };
}

std::vector<PyGetSetDef> document_structure_attributes() {
  using py::attribute;
  // Read as an attribute, without a call, and looked up again on each access, so it reflects the
  // outline as it is then.
  return {
      attribute<&Unlocked<&outline>::call, "outline", "The first outline item, or None.">(),
  };
}

}  // namespace pagewren::pyapi
