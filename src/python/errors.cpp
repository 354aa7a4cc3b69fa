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
};

constexpr std::array<ExceptionInfo, 7> kExceptions = {{
    {"PdfError", "_core.PdfError"},
    {"PdfSyntaxError", "_core.PdfSyntaxError"},
    {"PdfPasswordError", "_core.PdfPasswordError"},
    {"PdfUnsupportedError", "_core.PdfUnsupportedError"},
    {"PdfDecodeError", "_core.PdfDecodeError"},
    {"PdfLimitError", "_core.PdfLimitError"},
    {"PdfRedactionError", "_core.PdfRedactionError"},
}};

std::array<py::OnceObject, 7> exception_cells;

}  // namespace

PyObject* exception_type(PdfException which) {
  auto index = static_cast<std::size_t>(which);
  return exception_cells[index].get([&]() -> PyObject* {
    PyObject* base = PyExc_Exception;
    if (which != PdfException::Pdf) {
      base = exception_type(PdfException::Pdf);
      if (!base) return nullptr;
    }
    return PyErr_NewException(kExceptions[index].qualified_name, base, nullptr);
  });
}

int add_exceptions(PyObject* module) {
  for (std::size_t i = 0; i < kExceptions.size(); ++i) {
    PyObject* type = exception_type(static_cast<PdfException>(i));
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
  if (!type) return py::fail();
  if (e.kind == api::ApiErrorKind::Io && !e.path.empty()) {
    // (errno, text, file name), as OSError takes them: the exception gets
    // its errno, strerror and filename.
    py::Object number = py::Object::steal(PyLong_FromLong(e.io_errno));
    py::Object message = py::Object::steal(PyUnicode_FromStringAndSize(e.text.data(), static_cast<Py_ssize_t>(e.text.size())));
    py::Object file = py::Object::steal(PyUnicode_DecodeFSDefaultAndSize(e.path.data(), static_cast<Py_ssize_t>(e.path.size())));
    if (!number || !message || !file) return py::fail();
    py::Object args = py::Object::steal(PyTuple_Pack(3, number.get(), message.get(), file.get()));
    if (!args) return py::fail();
    PyErr_SetObject(type, args.get());
    return py::fail();
  }
  // One argument only, so OSError keeps errno, strerror and filename at None.
  return py::raise(type, text);
}

py::Fail api_error_to_value_error(api::ApiError e) { return py::raise(PyExc_ValueError, e.display()); }

}  // namespace pagewren::pyapi
