// The Document class, its page and state members, and the module functions
// that open documents.
#include "python/document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "api/open.h"
#include "python/errors.h"
#include "python/module.h"
#include "python/page.h"
#include "python/widget.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Handle;
using py::Result;

// ---------------------------------------------------------------------------
// Opening

Result<Document> new_document() {
  // kOpenLimits is also what open() and open_bytes() pass, so a document made from nothing runs
  // under the same limits as a loaded one.
  auto doc = api::new_document(api::kOpenLimits);
  if (!doc) return api_error_to_pyerr(std::move(doc.error()));
  return std::move(*doc);
}

Result<Document> open(std::optional<py::Path> path) {
  if (!path) return new_document();
  // The lambda reads path->bytes, a C++ value, and touches no Python object, which is what allows
  // it to run without the interpreter lock. The error becomes a Python exception only after
  // without_gil() has returned, because raising needs the lock again.
  auto doc = py::without_gil([&] { return api::open_path(path->bytes, api::kOpenLimits); });
  if (!doc) return api_error_to_pyerr(std::move(doc.error()));
  return std::move(*doc);
}

Result<Document> open_bytes(std::optional<py::BytesRef> data) {
  // None and empty bytes take the same way out, so open_bytes(b"") gives a new document instead of
  // a parse error.
  if (!data || data->size == 0) return new_document();
  // The document keeps its own copy and never refers to the Python object.
  std::string copy(data->data, data->size);
  // The copy has to exist before the lock is released, since the source bytes belong to a Python
  // object. It is then moved into the facade, so this function copies the data only once.
  auto doc = py::without_gil([&] { return api::open_bytes(std::move(copy), api::kOpenLimits); });
  if (!doc) return api_error_to_pyerr(std::move(doc.error()));
  return std::move(*doc);
}

// ---------------------------------------------------------------------------
// Closing

// Drops the document's handles: its data is freed once no Page, TextPage
// or other object made from it holds the store any more. Closing twice is
// fine. Runs with the interpreter lock held, and the members that release
// it work on copies of the handles, so no call is using them.
py::None close(PyObject* self) {
  // A reference into the Python object, not a copy: the exchange below must empty the value that
  // later calls on this object will see.
  api::Document& doc = py::instance<Document>(self)->value;
  // The object already holds the empty Document when the old handles are destroyed at the end of
  // this function. The null store left behind is what Usable<Document>::check() and
  // document_repr() take as the sign of a closed document.
  Document gone = std::exchange(doc, Document{});
  return py::None{};
}

// Takes the raw object so that `with` binds the very same document and not a second wrapper. The
// closed test is therefore made by hand; check() has set the ValueError by the time it returns
// false, and py::fail() only passes it on.
Result<py::Object> enter(PyObject* self) {
  if (!py::Usable<Document>::check(py::instance<Document>(self)->value)) return py::fail();
  return py::Object::borrow(self);
}

// The None result counts as false to Python, so an exception raised inside the `with` block
// carries on after the document is closed.
py::None exit(PyObject* self) { return close(self); }

// ---------------------------------------------------------------------------
// Pages

std::uint64_t page_count(const Document& self) { return self.page_count(); }

// Backs len(doc). As the class fills no truth-value slot, Python also uses this length in
// conditions: an open document without pages is false in `if doc:`.
std::size_t document_length(const Document& self) { return static_cast<std::size_t>(self.page_count()); }

// Takes the raw object because a closed document must still be printable. The store is tested
// before page_count() is called, as a closed document has no page list to count.
std::string document_repr(PyObject* self) {
  const Document& doc = py::instance<Document>(self)->value;
  if (!doc.store) return "<pagewren._core.Document closed>";
  return "<pagewren._core.Document page_count=" + std::to_string(doc.page_count()) + ">";
}

// IndexError is also the signal by which Python ends a loop over an object that has item access
// but no iterator of its own, so `for page in doc` stops through this error. Another exception
// type would make such loops fail at their end.
py::Fail page_index_error() { return py::raise(PyExc_IndexError, "page index out of range"); }

Result<api::Page> document_getitem(const Document& self, Handle key) {
  // The key is read as a signed 64-bit value, because negative keys count from the end as they do
  // for a Python list.
  auto k = py::index_as_long(key.get());
  if (!k) return py::detail::note_argument("index");
  const std::uint64_t count = self.page_count();
  // For a negative key this cast wraps to a huge number, but the branch below replaces it before
  // it is used.
  std::uint64_t index = static_cast<std::uint64_t>(*k);
  if (*k < 0) {
    // The magnitude of a negative 64-bit value, without overflow for the
    // most negative one.
    const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(*k);
    // Tested before the subtraction, which would wrap in unsigned arithmetic. With 5 pages, key -1
    // gives back = 1 and index 4, key -5 gives index 0, and key -6 gives back = 6 and raises.
    if (count < back) return page_index_error();
    index = count - back;
  }
  // No upper bound is tested here: a key at or past the count is left to load_page(), whose
  // failure becomes the IndexError below.
  auto page = self.load_page(index);
  if (!page) {
    // A locked document says so; any other failure is the index's.
    if (page.error().kind == api::ApiErrorKind::Password) return api_error_to_pyerr(std::move(page.error()));
    return page_index_error();
  }
  return std::move(*page);
}

// Differs from document_getitem() in two ways: the index is unsigned, so nothing counts from the
// end, and the facade's own error is raised in place of IndexError, so the caller learns why the
// page did not load.
Result<api::Page> load_page(const Document& self, std::uint64_t index) {
  auto page = self.load_page(index);
  if (!page) return api_error_to_pyerr(std::move(page.error()));
  return std::move(*page);
}

Result<api::Page> reload_page(const Document& self, std::uint64_t index) {
  // The refresh has to come first, because load_page() looks the index up in the page list; in the
  // other order the page would still come from the old list.
  self.refresh_pages();
  return load_page(self, index);
}

// Zero can stand for "no such page" because PDF reserves object number 0 for the head of the free
// list, so no page can have it. The generation number is not reported.
std::uint32_t page_xref(const Document& self, std::uint64_t index) {
  auto ref = self.page_ref(index);
  return ref ? ref->num : 0;
}

// The result is all or nothing: the first page that fails to load ends the call with its error,
// and the pages gathered so far are dropped.
Result<std::vector<api::Page>> pages(const Document& self) {
  std::vector<api::Page> out;
  // Only a capacity hint. If the second count is larger, push_back() still grows the vector.
  out.reserve(static_cast<std::size_t>(self.page_count()));
  // The list may have been rebuilt by another thread since: count again.
  const std::uint64_t count = self.page_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto page = self.load_page(i);
    if (!page) return api_error_to_pyerr(std::move(page.error()));
    out.push_back(std::move(*page));
  }
  return out;
}

// The document is a parameter although the answer is fixed, so that the attribute goes through the
// same closed-document test as the others.
int chapter_count(const Document&) { return 1; }

std::uint64_t chapter_page_count(const Document& self, std::uint64_t chapter) {
  return self.chapter_page_count(chapter);
}

std::tuple<std::uint64_t, std::uint64_t> last_location(const Document& self) {
  auto [chapter, page] = self.last_location();
  return {chapter, page};
}

// ---------------------------------------------------------------------------
// State

bool is_pdf(const Document&) { return true; }

bool is_repaired(const Document& self) { return api::is_repaired(self); }

// Asks whether the file key is missing, not whether the file uses encryption, so it turns false
// once authenticate() has succeeded. metadata() relies on the same test.
bool is_encrypted(const Document& self) { return api::lacks_file_key(self); }

bool needs_pass(const Document& self) { return api::needs_password(self); }

std::int64_t permissions(const Document& self) { return api::permissions(self); }

// Takes a raw Handle because two Python types are accepted. A password that does not fit gives
// False; an exception means that the argument itself could not be converted.
Result<bool> authenticate(const Document& self, Handle password) {
  std::string bytes;
  if (PyBytes_Check(password.get())) {
    char* start = nullptr;
    Py_ssize_t size = 0;
    // Passing a size pointer allows zero bytes inside the password; without one the call would
    // reject them. The buffer belongs to the bytes object, so its content is copied out.
    if (PyBytes_AsStringAndSize(password.get(), &start, &size) < 0) return py::fail();
    bytes.assign(start, static_cast<std::size_t>(size));
  } else {
    // Any other argument must be a str; its error carries no note.
    auto text = py::ArgConv<std::string>::convert(password.get());
    if (!text) return py::fail();
    bytes = std::move(*text);
  }
  return self.authenticate(bytes);
}

std::uint64_t version_count(const Document& self) { return api::version_count(self); }

bool is_dirty(const Document& self) { return api::is_dirty(self); }

bool is_fast_webaccess(const Document& self) { return api::is_linearized(self); }

bool can_save_incrementally(const Document& self) { return api::can_save_incrementally(self); }

}  // namespace

PyMethodDef fn_open = py::def<&open, "open(path=None)",
                              "Opens a document from a file-system path (str, bytes or os.PathLike); "
                              "without a path, a new PDF without pages. The file is read and parsed "
                              "with the interpreter lock released. Use it in a `with` statement to "
                              "close the document at the end of the block.">();

PyMethodDef fn_open_bytes = py::def<&open_bytes, "open_bytes(data=None)",
                                    "Opens a document from in-memory bytes; without data or with empty "
                                    "bytes, a new PDF without pages. The parse runs with the "
                                    "interpreter lock released.">();

// No entry here is wrapped in Unlocked. The state queries and authenticate() have to work on a
// locked document, and page loading reports the lock through the facade's own Password error.
std::vector<PyMethodDef> document_page_methods() {
  using py::def;
  return {
      def<&load_page, "load_page($self, index)",
          "The page at the 0-based index; PdfSyntaxError past the last page.">(),
      def<&reload_page, "reload_page($self, index)",
          "Re-reads the page list from the document, then loads the page at the index.">(),
      def<&page_xref, "page_xref($self, index)",
          "The object number of the page at the index; 0 past the last page.">(),
      def<&pages, "pages($self)", "All pages in order.">(),
      def<&chapter_page_count, "chapter_page_count($self, chapter)",
          "The page count of a chapter: all pages for chapter 0, 0 for any other.">(),
      def<&authenticate, "authenticate($self, password)",
          "Tries a password (bytes or str) as user, then owner password; True when it opens "
          "the document or the document is not encrypted.">(),
      def<&is_dirty, "is_dirty($self)", "Whether the document has edits.">(),
      def<&is_fast_webaccess, "is_fast_webaccess($self)", "Whether the file is linearised.">(),
      def<&can_save_incrementally, "can_save_incrementally($self)",
          "Whether an incremental save is possible: the file was neither repaired nor "
          "redacted.">(),
      def<&close, "close($self)",
          "Closes the document: its data is released (once no page made from it is left), and any "
          "later use of the document raises ValueError \"document closed\". Closing again does "
          "nothing.">(),
      def<&enter, "__enter__($self)", "Returns the document, for `with pagewren.open(...) as doc:`.">(),
      def<&exit, "__exit__($self, *args)", "Closes the document at the end of a `with` block.">(),
  };
}

// The getters ask the facade at the time of access and store nothing on the Python object, so
// page_count follows page edits and is_encrypted follows authenticate().
std::vector<PyGetSetDef> document_page_attributes() {
  using py::attribute;
  return {
      attribute<&page_count, "page_count", "The number of pages.">(),
      attribute<&chapter_count, "chapter_count", "The number of chapters, always 1.">(),
      attribute<&last_location, "last_location",
                "(chapter, page) of the last page; (0, 0) without pages.">(),
      attribute<&is_pdf, "is_pdf", "Always True.">(),
      attribute<&is_repaired, "is_repaired",
                "Whether the cross-reference data had to be rebuilt by scanning the file.">(),
      attribute<&is_encrypted, "is_encrypted",
                "Whether the document is encrypted and still locked.">(),
      attribute<&needs_pass, "needs_pass",
                "Whether the document is encrypted and the empty password does not open it.">(),
      attribute<&permissions, "permissions",
                "The permission flags: 0 while locked, -4 when not encrypted.">(),
      attribute<&version_count, "version_count", "The number of revisions of the file.">(),
  };
}

}  // namespace pagewren::pyapi

// On false the ValueError is already set, so a caller must return failure at once and not raise a
// second error.
bool pagewren::py::Usable<pagewren::api::Document>::check(const pagewren::api::Document& doc) {
  if (doc.store) return true;
  (void)py::raise(PyExc_ValueError, "document closed");
  return false;
}

PyTypeObject* pagewren::py::ClassOf<pagewren::api::Document>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::Document>([] {
    // Static because the type's method descriptors point into this array instead of copying it; it
    // has to outlive the class and must not grow after it is built.
    static std::vector<PyMethodDef> methods = [] {
      std::vector<PyMethodDef> all;
      // The groups end up in one class dictionary, so a method name must be distinct across them.
      // A new group has to be added to this list to become visible in Python.
      for (auto group : {document_page_methods(), document_journal_methods(), document_save_methods(),
                         document_object_methods(), document_font_methods(), document_structure_methods(),
                         document_layer_methods(), document_page_structure_methods(), document_form_methods()})
        all.insert(all.end(), group.begin(), group.end());
      // CPython reads the array up to the first zeroed entry. It is added once, after the last
      // group; a terminator inside a group would hide the methods of the groups after it.
      all.push_back({});
      return all;
    }();
    // Same lifetime and terminator rules as for the methods: the attribute descriptors point into
    // this array.
    static std::vector<PyGetSetDef> getset = [] {
      std::vector<PyGetSetDef> all = document_page_attributes();
      for (const PyGetSetDef& d : document_structure_attributes()) all.push_back(d);
      for (const PyGetSetDef& d : document_form_attributes()) all.push_back(d);
      all.push_back({});
      return all;
    }();
    // Both item slots lead to document_getitem(), so subscripting and access through the sequence
    // protocol share one set of index rules.
    return ClassSpec{
        .name = "pagewren._core.Document",
        .doc = "A document handle holding a facade document, which is cheap to copy (shared "
               "handles), so every Page it produces is independent of this object.",
        .methods = methods.data(),
        .getset = getset.data(),
        .slots = {length<&document_length>(), item<&document_getitem>(),
                  sequence_item<&document_getitem>(), repr<&document_repr>()},
    };
  });
}
