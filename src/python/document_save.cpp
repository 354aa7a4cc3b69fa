// The Document members that write the document out (full and incremental
// saves to a path or to bytes, and the searchable OCR outputs) or rewrite it
// whole (scrub, bake, form_flatten). The writer, the OCR, the scrub and the
// flattening run without the interpreter lock; saves never change the
// document.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/flatten.h"
#include "api/ocr.h"
#include "api/save.h"
#include "api/scrub.h"
#include "python/document.h"
#include "python/errors.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Result;

// The keyword arguments shared by save and tobytes.
struct SaveArgs {
  // These initial values are the same as the fallbacks in collect, which overwrites all the
  // fields; a new default has to be set in both places.
  std::uint8_t garbage = 0;
  bool deflate = false;
  // Chooses the writer in save and tobytes. When it is true, the other fields are not read.
  bool incremental = false;
  // Unset means that no encryption was asked for, which is not the same as giving a code.
  std::optional<std::int32_t> encryption;
  std::optional<std::string> owner_pw;
  std::optional<std::string> user_pw;
  std::int32_t permissions = -1;
  // Three states: true and false force the choice, unset leaves it to the writer.
  std::optional<bool> use_objstms;
};

// Carries over each field but `incremental`, which save and tobytes have acted on before they get
// here. The passwords are copied, as `args` is const and stays with the caller.
api::SaveRequest full_request(const SaveArgs& args) {
  api::SaveRequest r;
  r.garbage = args.garbage;
  r.deflate = args.deflate;
  r.encryption = args.encryption;
  r.owner_password = args.owner_pw.value_or("");
  r.user_password = args.user_pw.value_or("");
  r.permissions = args.permissions;
  r.use_objstms = args.use_objstms;
  return r;
}

// Objects that could not be read were written as null: one RuntimeWarning
// each (the first few, then a count), as the save itself succeeded.
Result<py::None> warn_damaged(const std::vector<api::SaveWarning>& warnings) {
  // With 13 damaged objects, ten get a warning of their own and an eleventh warning says "3 more
  // objects".
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < warnings.size() && i < kShown; ++i) {
    const std::string text = "object " + std::to_string(warnings[i].number) +
                             " could not be read and was written as null: " + warnings[i].text;
    // A negative result means that the caller's warning filter turned the warning into an
    // exception. It is then passed on as a failure, although the output has already been written
    // by this time.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return py::fail();
  }
  // Strictly greater: exactly ten warnings are all shown above, and no line about "0 more"
  // follows.
  if (warnings.size() > kShown) {
    const std::string text =
        std::to_string(warnings.size() - kShown) + " more objects could not be read and were written as null";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return py::fail();
  }
  return py::None{};
}

// Full save for both targets: with a path the engine writes the file, with null the result is the
// returned bytes. The order matters: the request and the handle are made under the lock, the save
// runs without it, and errors and warnings become Python objects after it is back.
Result<core::Bytes> write_full(const Document& self, const SaveArgs& args, const std::string* path) {
  // Plain C++ data built in advance, so that the save needs nothing from Python while the lock is
  // released.
  const api::SaveRequest request = full_request(args);
  // Filled by the save without the lock and therefore kept as C++ values; warn_damaged makes the
  // Python warnings later.
  std::vector<api::SaveWarning> warnings;
  // Its own handles: the document may be closed while the lock is released.
  const Document doc = self;
  auto out = py::without_gil([&] { return api::save_full(doc, request, path, warnings); });
  if (!out) return api_error_to_pyerr(std::move(out.error()));
  // Reached only when the save succeeded. On failure the exception is already pending, and fail()
  // just reports it.
  if (!warn_damaged(warnings)) return py::fail();
  return std::move(*out);
}

// The incremental update, returned or, with a path, written to it. A file
// that cannot be written raises OSError with the system's text (a missing
// folder too: not FileNotFoundError).
Result<core::Bytes> write_incremental(const Document& self, const std::string* path) {
  // Taken before the lock goes, for the same reason as in write_full.
  const Document doc = self;
  auto out = py::without_gil([&] { return api::save_incremental(doc, path); });
  if (!out) {
    // A reference into `out`, so it has to be read before the error is moved out in the last
    // return of this block.
    const api::ApiError& e = out.error();
    // All three conditions are needed: without a path no file was involved, and without an error
    // number strerror would have no failure to describe. Other errors take the general mapping.
    // Only the system's text is passed on, not the number.
    if (path != nullptr && e.kind == api::ApiErrorKind::Io && e.io_errno != 0)
      return py::raise(PyExc_OSError, std::strerror(e.io_errno));
    return api_error_to_pyerr(std::move(out.error()));
  }
  return std::move(*out);
}

// The one place where arguments left out of save and tobytes get their values, so the two cannot
// drift apart. The passwords are taken by value and moved on, which spares a copy.
SaveArgs collect(Given<std::uint8_t> garbage, Given<bool> deflate, Given<bool> incremental,
                 std::optional<std::int32_t> encryption, std::optional<std::string> owner_pw,
                 std::optional<std::string> user_pw, Given<std::int32_t> permissions,
                 std::optional<bool> use_objstms) {
  SaveArgs a;
  a.garbage = garbage.value_or(0);
  a.deflate = deflate.value_or(false);
  a.incremental = incremental.value_or(false);
  a.encryption = encryption;
  a.owner_pw = std::move(owner_pw);
  a.user_pw = std::move(user_pw);
  a.permissions = permissions.value_or(-1);
  a.use_objstms = use_objstms;
  return a;
}

// Collects the arguments, then takes one of two writers. The exception is set inside the writer,
// so a failed result only needs fail() here.
Result<py::None> save(const Document& self, py::Path path, Given<std::uint8_t> garbage,
                      Given<bool> deflate, Given<bool> incremental,
                      std::optional<std::int32_t> encryption, std::optional<std::string> owner_pw,
                      std::optional<std::string> user_pw, Given<std::int32_t> permissions,
                      std::optional<bool> use_objstms) {
  SaveArgs a = collect(garbage, deflate, incremental, encryption, std::move(owner_pw),
                       std::move(user_pw), permissions, use_objstms);
  // For example, garbage=4 with incremental=True runs the incremental update, and the 4 is not
  // used.
  if (a.incremental) {
    // `path` is a by-value parameter, so the address of its bytes stays valid for the whole call,
    // including the time without the lock.
    if (!write_incremental(self, &path.bytes)) return py::fail();
    return py::None{};
  }
  // The returned bytes are dropped; with a path, only success or failure counts.
  auto done = write_full(self, a, &path.bytes);
  if (!done) return py::fail();
  return py::None{};
}

// Copies the engine's buffer into a new bytes object, so the buffer may be freed afterwards. Needs
// the interpreter lock.
Result<py::Object> to_pybytes(const core::Bytes& bytes) {
  // The size is passed explicitly because PDF data may contain zero bytes. `steal` takes over the
  // new reference; a null one means that Python could not make the object and has set the
  // exception.
  py::Object out = py::Object::steal(
      PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  if (!out) return py::fail();
  return out;
}

// The same two branches as save, with a null path so that the output comes back in memory.
// Arguments added to one of them belong in the other as well.
Result<py::Object> tobytes(const Document& self, Given<std::uint8_t> garbage, Given<bool> deflate,
                           Given<bool> incremental, std::optional<std::int32_t> encryption,
                           std::optional<std::string> owner_pw, std::optional<std::string> user_pw,
                           Given<std::int32_t> permissions, std::optional<bool> use_objstms) {
  SaveArgs a = collect(garbage, deflate, incremental, encryption, std::move(owner_pw),
                       std::move(user_pw), permissions, use_objstms);
  if (a.incremental) {
    auto bytes = write_incremental(self, nullptr);
    if (!bytes) return py::fail();
    return to_pybytes(*bytes);
  }
  auto bytes = write_full(self, a, nullptr);
  if (!bytes) return py::fail();
  return to_pybytes(*bytes);
}

// Equivalent to save with incremental=True, without the options that the incremental branch does
// not read.
Result<py::None> save_incr(const Document& self, py::Path path) {
  if (!write_incremental(self, &path.bytes)) return py::fail();
  return py::None{};
}

// ---- searchable PDFs ----

// `compress` is checked and has no effect.
api::OcrRequest ocr_request(Given<bool> /*compress*/, Given<std::string> language, std::optional<py::Path> tessdata,
                            Given<std::uint32_t> dpi, Given<std::string> engine) {
  // Used by both OCR members, so that the file and the bytes come from the same settings.
  api::OcrRequest r;
  r.language = language.value_or("eng");
  // Without a folder the field keeps the value OcrRequest gives it, instead of being overwritten
  // by an empty path.
  if (tessdata) r.tessdata = std::move(tessdata->bytes);
  r.dpi = dpi.value_or(300);
  // The name is not checked here but handed to the engine as typed.
  r.engine = engine.value_or("paddle");
  return r;
}

// Common part of pdfocr_save and pdfocr_tobytes, with the same path convention as write_full: null
// returns the bytes. `request` is held by reference, which works because the callers keep it as a
// local until this returns.
Result<core::Bytes> document_pdfocr_nogil(const Document& self, const api::OcrRequest& request,
                                          const std::string* path) {
  const Document doc = self;
  auto out = py::without_gil([&] { return api::pdfocr_tobytes(doc, request, path); });
  if (!out) return api_error_to_pyerr(std::move(out.error()));
  return std::move(*out);
}

// Goes through the path variant and drops the bytes; the request is complete before the lock is
// released.
Result<py::None> pdfocr_save(const Document& self, py::Path filename, Given<bool> compress,
                             Given<std::string> language, std::optional<py::Path> tessdata,
                             Given<std::uint32_t> dpi, Given<std::string> engine) {
  const api::OcrRequest request = ocr_request(compress, std::move(language), std::move(tessdata), dpi, engine);
  if (!document_pdfocr_nogil(self, request, &filename.bytes)) return py::fail();
  return py::None{};
}

Result<py::Object> pdfocr_tobytes(const Document& self, Given<bool> compress, Given<std::string> language,
                                  std::optional<py::Path> tessdata, Given<std::uint32_t> dpi,
                                  Given<std::string> engine) {
  const api::OcrRequest request = ocr_request(compress, std::move(language), std::move(tessdata), dpi, engine);
  // The null path asks for the bytes, which are converted to a Python object after the lock is
  // back.
  auto bytes = document_pdfocr_nogil(self, request, nullptr);
  if (!bytes) return py::fail();
  return to_pybytes(*bytes);
}

// Unpacks the switches into plain bools first, so that the run without the lock depends on no
// argument object.
Result<py::None> scrub(const Document& self, Given<bool> metadata, Given<bool> javascript, Given<bool> attached_files,
                       Given<bool> remove_links, Given<bool> xml_metadata) {
  api::ScrubOptions options;
  options.metadata = metadata.value_or(true);
  options.javascript = javascript.value_or(true);
  options.attached_files = attached_files.value_or(true);
  // The one switch that is off by default: links are removed only on request.
  options.remove_links = remove_links.value_or(false);
  options.xml_metadata = xml_metadata.value_or(true);
  // Copying the handle does not copy the document: what scrub changes through `doc` has to show in
  // `self` too.
  const Document doc = self;
  auto done = py::without_gil([&] { return api::scrub(doc, options); });
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

Result<py::None> bake(const Document& self, Given<bool> annots, Given<bool> widgets) {
  const Document doc = self;
  // Both default to true, so a bare bake() flattens annotations and widgets. They are independent,
  // and either may be turned off alone.
  const bool a = annots.value_or(true), w = widgets.value_or(true);
  auto done = py::without_gil([&] { return api::bake(doc, a, w); });
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

// Takes no options; otherwise it follows the same steps as bake: own handle, work without the
// lock, then errors raised with the lock held.
Result<py::None> form_flatten(const Document& self) {
  const Document doc = self;
  auto done = py::without_gil([&] { return api::form_flatten(doc); });
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

}  // namespace

// The signature texts repeat the defaults set in collect, ocr_request, scrub and bake, so a
// changed default needs both edits. The Python name saveIncr belongs to save_incr.
std::vector<PyMethodDef> document_save_methods() {
  using py::def;
  return {
      def<&save,
          "save($self, path, *, garbage=0, deflate=False, incremental=False, encryption=None, "
          "owner_pw=None, user_pw=None, permissions=-1, use_objstms=None)",
          "Writes the document to a path (str, bytes or os.PathLike): a full save (garbage 0-4, "
          "deflate compresses every stream that has no filter, encryption codes 2-5 with passwords "
          "and permissions, use_objstms packs the objects that are not streams into compressed "
          "object streams with a cross-reference stream; by default it does so when the opened file "
          "had object streams) or, "
          "with incremental, the opened file followed by the changes, encrypted with the file's "
          "own key when the file is encrypted. With garbage 1 and up, a destination (of an "
          "outline item, a link or a named destination) that leads to a deleted page is written "
          "as null, so deleted pages leave the file. A full save of an "
          "unlocked encrypted document without encryption= writes it unencrypted. A symbolic "
          "link is followed and kept, the file keeps its permissions, and the old file stays "
          "intact when the save fails. The document itself is not changed.">(),
      def<&tobytes,
          "tobytes($self, *, garbage=0, deflate=False, incremental=False, encryption=None, "
          "owner_pw=None, user_pw=None, permissions=-1, use_objstms=None)",
          "The bytes that save would write. A full save of an unlocked encrypted document "
          "without encryption= is unencrypted.">(),
      def<&pdfocr_save,
          "pdfocr_save($self, filename, *, compress=True, language=\"eng\", tessdata=None, dpi=300, "
          "engine=\"paddle\")",
          "Writes the bytes of pdfocr_tobytes to a file, as save writes its files.">(),
      def<&pdfocr_tobytes,
          "pdfocr_tobytes($self, *, compress=True, language=\"eng\", tessdata=None, dpi=300, "
          "engine=\"paddle\")",
          "A searchable PDF of the document: every page rendered at `dpi`, recognised by OCR "
          "and rebuilt as its image with the recognised words laid over it as invisible, "
          "selectable text. `engine` is \"paddle\" (in-process) or \"tesseract\" (the external "
          "program; `tessdata` names its language-data folder, `language` its language code). "
          "`compress` is accepted and has no effect. Runs with the interpreter lock released; "
          "the document is not changed.">(),
      def<&save_incr, "saveIncr($self, path)",
          "Writes the opened file followed by the changes to a path; an encrypted file's "
          "changes are encrypted with its own key.">(),
      def<&scrub,
          "scrub($self, *, metadata=True, javascript=True, attached_files=True, remove_links=False, "
          "xml_metadata=True)",
          "Removes sensitive data: the information dictionary and every XML metadata stream, "
          "scripts (the document's /OpenAction, /AA and /JavaScript, the JavaScript actions of pages, "
          "outline items, annotations and fields, an XFA form holding scripts), the embedded files "
          "(media of Screen and RichMedia annotations included) and, with remove_links, every page's "
          "links. What it removes is deleted, and the document can no longer be saved incrementally "
          "(the original bytes still hold it).">(),
      def<&bake, "bake($self, *, annots=True, widgets=True)",
          "Flattens annotations and/or widgets into page content: each drawn appearance becomes "
          "a form XObject /Fm<n> of its page, placed over the annotation's rectangle, and the "
          "annotation is removed. `widgets` flattens every form field widget and removes the "
          "interactive form (as form_flatten); `annots` every other annotation with a normal "
          "appearance stream. Hidden and NoView annotations are not drawn (hidden ones that are "
          "not widgets stay), popups stay.">(),
      def<&form_flatten, "form_flatten($self)",
          "Flattens the form: every widget is drawn into its page's content in its current "
          "appearance state (hidden ones are not), removed from the page and deleted, and "
          "/AcroForm leaves the catalog.">(),
  };
}

}  // namespace pagewren::pyapi
