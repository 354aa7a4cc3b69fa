/*
 * Creates the module's exception classes on demand and raises them, or built-in ones, for facade
 * errors. The numeric value of PdfException indexes both the constant table and the array of
 * cells, so enum, table and cells must agree in order and length. Registration walks the table and
 * asks for each class, while the error conversion asks only for the one it needs; both go through
 * the same cells, so `except` clauses and raised errors see the same class objects. Neither has to
 * run first, because a derived class fetches its base itself.
 */
#include "python/errors.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace pagewren::pyapi {

namespace {

struct ExceptionInfo {
  const char* name;            // module attribute
  const char* qualified_name;  // given at creation; fixes __module__ to "_core"
  const char* doc;
};

// Rows stand in enum order: PdfException::Syntax has the value 1 and reads row 1. The size is
// fixed at seven, so leaving out a row would still compile and give the last entry null pointers.
constexpr std::array<ExceptionInfo, 7> kExceptions = {{
    {"PdfError", "_core.PdfError",
     "The base of pagewren's own exceptions: a document could not be read, written or changed as asked. "
     "Input/output failures are OSError (FileNotFoundError for a missing file) instead."},
    {"PdfSyntaxError", "_core.PdfSyntaxError",
     "Malformed PDF data, or an argument the operation cannot take (an index out of range, an unknown "
     "name, a bad value; the text then starts with \"invalid argument: \"). It is also a ValueError."},
    {"PdfPasswordError", "_core.PdfPasswordError",
     "The document is encrypted and no password has opened it yet (call Document.authenticate()), or its "
     "encryption cannot be set up."},
    {"PdfUnsupportedError", "_core.PdfUnsupportedError",
     "The input uses something pagewren does not support, or is not a PDF (the text starts with "
     "\"unsupported: \")."},
    {"PdfDecodeError", "_core.PdfDecodeError", "Stream or image data could not be decoded."},
    {"PdfLimitError", "_core.PdfLimitError",
     "A resource limit against hostile input was reached (the text starts with \"limit exceeded: \")."},
    {"PdfRedactionError", "_core.PdfRedactionError",
     "A redaction could not be applied safely; nothing of it was written (the text starts with "
     "\"redaction failed: \")."},
}};

std::array<py::OnceObject, 7> exception_cells;

}  // namespace

PyObject* exception_type(PdfException which) {
  auto index = static_cast<std::size_t>(which);
  // For a derived class this callback calls exception_type again for the base. That call uses cell
  // 0 and returns without recursing further, so no cell is re-entered while it is being filled.
  return exception_cells[index].get([&]() -> PyObject* {
    const ExceptionInfo& info = kExceptions[index];
    if (which == PdfException::Pdf) {
      return PyErr_NewExceptionWithDoc(info.qualified_name, info.doc, PyExc_Exception, nullptr);
    }
    PyObject* pdf_error = exception_type(PdfException::Pdf);
    if (!pdf_error) return nullptr;
    // Malformed input and invalid arguments are values the caller gave:
    // `except ValueError` catches them too.
    py::Object bases = py::Object::steal(which == PdfException::Syntax ? PyTuple_Pack(2, pdf_error, PyExc_ValueError)
                                                                       : PyTuple_Pack(1, pdf_error));
    if (!bases) return nullptr;
    return PyErr_NewExceptionWithDoc(info.qualified_name, info.doc, bases.get(), nullptr);
  });
}

int add_exceptions(PyObject* module) {
  for (std::size_t i = 0; i < kExceptions.size(); ++i) {
    PyObject* type = exception_type(static_cast<PdfException>(i));
    // PyModule_AddObjectRef takes a reference of its own, so the borrowed type stays owned by its
    // cell. A failure stops the loop and leaves the classes added so far on the module.
    if (!type || PyModule_AddObjectRef(module, kExceptions[i].name, type) < 0) return -1;
  }
  return 0;
}

py::Fail api_error_to_pyerr(api::ApiError e) {
  std::string text = e.display();
  PyObject* type = nullptr;
  switch (e.kind) {
    case api::ApiErrorKind::Io:
      type = e.is_not_found() ? PyExc_FileNotFoundError : PyExc_OSError;
      break;
    case api::ApiErrorKind::Syntax: type = exception_type(PdfException::Syntax); break;
    case api::ApiErrorKind::Password: type = exception_type(PdfException::Password); break;
    case api::ApiErrorKind::Unsupported: type = exception_type(PdfException::Unsupported); break;
    case api::ApiErrorKind::Decode: type = exception_type(PdfException::Decode); break;
    case api::ApiErrorKind::Limit: type = exception_type(PdfException::Limit); break;
    case api::ApiErrorKind::Redaction: type = exception_type(PdfException::Redaction); break;
    case api::ApiErrorKind::OutOfMemory: type = PyExc_MemoryError; break;
    case api::ApiErrorKind::Value: type = PyExc_ValueError; break;
    case api::ApiErrorKind::Runtime: type = PyExc_RuntimeError; break;
  }
  // The type is null when making the class failed; that failure has already set a Python error,
  // which is passed on in place of the facade error.
  if (!type) return py::fail();
  // An Io error without a path skips this block and is raised below with its display text alone.
  if (e.kind == api::ApiErrorKind::Io && !e.path.empty()) {
    // (errno, text, file name), as OSError takes them: the exception gets
    // its errno, strerror and filename.
    py::Object number = py::Object::steal(PyLong_FromLong(e.io_errno));
    py::Object message = py::Object::steal(PyUnicode_FromStringAndSize(e.text.data(), static_cast<Py_ssize_t>(e.text.size())));
    py::Object file = py::Object::steal(PyUnicode_DecodeFSDefaultAndSize(e.path.data(), static_cast<Py_ssize_t>(e.path.size())));
    // If one of the three objects cannot be made, the error Python set for that is raised instead
    // of the I/O error.
    if (!number || !message || !file) return py::fail();
    py::Object args = py::Object::steal(PyTuple_Pack(3, number.get(), message.get(), file.get()));
    if (!args) return py::fail();
    // A tuple given as the value is spread into constructor arguments. With an errno as the first
    // of them, OSError itself picks the matching subclass, so EACCES arrives in Python as
    // PermissionError.
    PyErr_SetObject(type, args.get());
    return py::fail();
  }
  // One argument only, so OSError keeps errno, strerror and filename at None.
  return py::raise(type, text);
}

py::Fail api_error_to_value_error(api::ApiError e) { return py::raise(PyExc_ValueError, e.display()); }

}  // namespace pagewren::pyapi
