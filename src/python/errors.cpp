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
  }
  if (!type) return py::fail();
  // One argument only, so OSError keeps errno, strerror and filename at None.
  return py::raise(type, text);
}

py::Fail edit_error_to_pyerr(api::ApiError e) {
  const std::string text = e.display();
  static constexpr std::string_view kBadOc = "bad optional content: 'oc'";
  static constexpr std::string_view kBadXref = "bad xref";
  if (text.find(kBadOc) != std::string::npos) return py::raise(PyExc_ValueError, kBadOc);
  if (text.find(kBadXref) != std::string::npos) return py::raise(PyExc_RuntimeError, kBadXref);
  return api_error_to_pyerr(std::move(e));
}

py::Fail api_error_to_value_error(api::ApiError e) { return py::raise(PyExc_ValueError, e.display()); }

}  // namespace pagewren::pyapi
