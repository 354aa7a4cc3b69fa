// The module's exception classes and the conversion of facade errors into
// Python exceptions.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "api/error.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// In registration order.
enum class PdfException {
  Pdf,          // PdfError(Exception), the common base
  Syntax,       // PdfSyntaxError(PdfError, ValueError)
  Password,     // PdfPasswordError(PdfError)
  Unsupported,  // PdfUnsupportedError(PdfError)
  Decode,       // PdfDecodeError(PdfError)
  Limit,        // PdfLimitError(PdfError)
  Redaction,    // PdfRedactionError(PdfError)
};

// The exception type (borrowed; made on first use and kept for the process),
// or null with an error set.
PyObject* exception_type(PdfException which);

// Adds the seven exception classes to the module, in order.
int add_exceptions(PyObject* module);

// Raises the exception for a facade error by its kind alone (never by its
// text): FileNotFoundError or OSError for Io, MemoryError for OutOfMemory,
// ValueError for Value, RuntimeError for Runtime, otherwise the module's
// class of the kind; the only argument is the error's display text.
py::Fail api_error_to_pyerr(api::ApiError e);

// Raises ValueError with the display text, whatever the kind.
py::Fail api_error_to_value_error(api::ApiError e);

// None, or the exception of the status's error (api_error_to_pyerr).
inline py::Result<py::None> api_status(api::Status s) {
  if (!s) return api_error_to_pyerr(std::move(s.error()));
  return py::None{};
}

// One RuntimeWarning for each text, in order (for what succeeded only in
// part, such as an image that decoded in part); the error of a warning
// that the warnings filter turns into an exception.
inline py::Result<py::None> warn_runtime(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return py::fail();
  }
  return py::None{};
}

// Raises the module's exception class `which` with the text.
inline py::Fail raise_exception(PdfException which, std::string_view text) {
  PyObject* type = exception_type(which);
  if (!type) return py::fail();
  return py::raise(type, text);
}

}  // namespace pagewren::pyapi
