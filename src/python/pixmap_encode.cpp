// Pixmap encoding and saving: PNG, PNM and PAM bytes, and files. The
// encoding runs without the interpreter lock under the shared borrow; the
// file is written with the lock held.
#include <string>
#include <string_view>

#include "python/errors.h"
#include "python/pixmap.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Self = py::Shared<PyPixmap>;

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

Result<std::vector<std::uint8_t>> encode(const Self& self, const std::string& format) {
  auto bytes = py::without_gil([&] { return api::pixmap_tobytes(self->raster, format); });
  if (!bytes) return api_error_to_pyerr(std::move(bytes.error()));
  return std::move(*bytes);
}

Result<py::Bytes> tobytes(Self self, Given<std::string> output) {
  auto bytes = encode(self, output.value_or("png"));
  if (!bytes) return py::fail();
  return py::Bytes{std::move(*bytes)};
}

Result<py::Bytes> pil_tobytes(Self self, Given<std::string> format) {
  auto bytes = encode(self, ascii_lower(format.value_or("PNG")));
  if (!bytes) return py::fail();
  return py::Bytes{std::move(*bytes)};
}

// The extension of the path's last ordinary component: the text after its
// last dot, unless that dot starts the name. Trailing separators and "."
// components are skipped; the root, ".." and a dotless name have none.
std::optional<std::string> file_extension(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && (part != "." || (first && pos == 0))) last = part;
    first = false;
    pos = slash + 1;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

Result<py::None> save_as(const Self& self, const std::string& filename, std::string format) {
  auto bytes = encode(self, format);
  if (!bytes) return py::fail();
  auto written = api::write_image_file(filename, *bytes);
  if (!written) {
    api::ApiError& e = written.error();
    // The system's own text, as "{message} (os error {n})".
    if (e.kind == api::ApiErrorKind::Io) return py::raise(PyExc_OSError, e.text);
    return api_error_to_pyerr(std::move(e));
  }
  return py::None{};
}

Result<py::None> save(Self self, py::Path filename, std::optional<std::string> output) {
  std::string format = output ? *output : ascii_lower(file_extension(filename.bytes).value_or("png"));
  return save_as(self, filename.bytes, std::move(format));
}

Result<py::None> pil_save(Self self, py::Path filename, std::optional<std::string> format) {
  std::string name = format ? ascii_lower(*format) : ascii_lower(file_extension(filename.bytes).value_or("png"));
  return save_as(self, filename.bytes, std::move(name));
}

}  // namespace

std::vector<PyMethodDef> pixmap_encoding_methods() {
  using namespace py;
  return {
      def<&tobytes, "tobytes($self, output=\"png\")",
          "The pixmap as \"png\", \"pnm\"/\"ppm\"/\"pgm\" (P5 or P6 by colour space) or \"pam\" bytes.">(),
      def<&save, "save($self, filename, output=None)",
          "Writes the pixmap to a file (a str, bytes or os.PathLike path); the format is `output`, else "
          "the file name's extension, else PNG. The file is replaced as a whole: a failed save leaves an old file intact.">(),
      def<&pil_tobytes, "pil_tobytes($self, format=\"PNG\", **_kwargs)",
          "As tobytes, with an imaging library's keyword style; extra keywords are ignored.">(),
      def<&pil_save, "pil_save($self, filename, format=None, **_kwargs)",
          "As save, with an imaging library's keyword style; extra keywords are ignored.">(),
  };
}

}  // namespace pagewren::pyapi
