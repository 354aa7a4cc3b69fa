/*
 * Turns the Python arguments of a pixmap request into the facade's typed values, or raises a
 * Python error for a value that cannot be used. An integer, either the argument itself or its `n`,
 * goes through as_integer and by_count, and a string goes through by_name. parse_render_options
 * starts from default options, overwrites what the caller supplied and stops at the first bad
 * value, looking at colour space, dpi and clip in that order. No state is kept between calls.
 */
#include "python/render_args.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "python/errors.h"

namespace pagewren::pyapi {

namespace {

using api::PixmapColorspace;

// The object as a signed 64-bit integer, or none (any error cleared).
std::optional<long long> as_integer(PyObject* o) {
  // PyNumber_Index refuses floats and strings, so 3.0 is not taken for 3, while True counts as 1.
  py::Object i = py::Object::steal(PyNumber_Index(o));
  if (!i) {
    PyErr_Clear();
    return std::nullopt;
  }
  long long v = PyLong_AsLongLong(i.get());
  // A real -1 and a failure look the same, so the error indicator decides. An integer beyond 64
  // bits gives none.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

std::optional<PixmapColorspace> by_count(long long n) {
  switch (n) {
    case 1: return PixmapColorspace::Gray;
    case 3: return PixmapColorspace::RGB;
    case 4: return PixmapColorspace::CMYK;
    default: return std::nullopt;
  }
}

std::optional<PixmapColorspace> by_name(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, PixmapColorspace> kNames[] = {
      {"g", PixmapColorspace::Gray},      {"gray", PixmapColorspace::Gray},
      {"grey", PixmapColorspace::Gray},   {"csgray", PixmapColorspace::Gray},
      {"devicegray", PixmapColorspace::Gray}, {"rgb", PixmapColorspace::RGB},
      {"csrgb", PixmapColorspace::RGB},   {"devicergb", PixmapColorspace::RGB},
      {"cmyk", PixmapColorspace::CMYK},   {"cscmyk", PixmapColorspace::CMYK},
      {"devicecmyk", PixmapColorspace::CMYK},
  };
  for (const auto& [text, cs] : kNames)
    if (name == text) return cs;
  return std::nullopt;
}

}  // namespace

py::Result<PixmapColorspace> parse_colorspace_arg(PyObject* obj) {
  if (auto n = as_integer(obj)) {
    if (auto cs = by_count(*n)) return *cs;
    return py::raise(PyExc_ValueError, "unsupported colorspace component count");
  }
  py::Object attr = py::Object::steal(PyObject_GetAttrString(obj, "n"));
  // A missing `n` is no error yet: a str has none and must still reach the name test. An `n` that
  // is not an integer falls through the same way.
  if (!attr) PyErr_Clear();
  if (attr) {
    if (auto n = as_integer(attr.get())) {
      if (auto cs = by_count(*n)) return *cs;
      return py::raise(PyExc_ValueError, "unsupported colorspace");
    }
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!text) return py::fail();
    if (auto cs = by_name(std::string(text, static_cast<std::size_t>(size)))) return *cs;
    return py::raise(PyExc_ValueError, "unrecognized colorspace name");
  }
  return py::raise(PyExc_ValueError, "colorspace must be an int, name string, or colorspace object");
}

py::Result<api::RenderOptions> parse_render_options(const std::optional<core::Matrix>& matrix,
                                                    std::optional<double> dpi, PyObject* colorspace, bool alpha,
                                                    const std::optional<core::Rect>& clip) {
  api::RenderOptions options;
  if (matrix) options.matrix = *matrix;
  if (colorspace != nullptr && colorspace != Py_None) {
    auto cs = parse_colorspace_arg(colorspace);
    if (!cs) return py::fail();
    options.colorspace = *cs;
  }
  if (dpi) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(*dpi > 0.0)) return api_error_to_pyerr(api::ApiError::invalid_argument("dpi must be positive"));
    // Rounding comes before clamping: 0.3 rounds to 0 and is lifted to 1, and 72.5 becomes 73.
    // Infinity is cut to 4294967295, which keeps the cast in range.
    options.dpi = static_cast<std::uint32_t>(std::clamp(std::round(*dpi), 1.0, 4294967295.0));
  }
  if (clip) {
    const core::Rect& c = *clip;
    // The negated comparison below refuses equal edges as well as swapped ones: x0 = x1 = 5 is an
    // error.
    if (!std::isfinite(c.x0) || !std::isfinite(c.y0) || !std::isfinite(c.x1) || !std::isfinite(c.y1) ||
        !(c.x0 < c.x1 && c.y0 < c.y1)) {
      return api_error_to_pyerr(api::ApiError::invalid_argument("clip must be a finite rectangle with x0 < x1 and y0 < y1"));
    }
    options.clip = c;
  }
  options.alpha = alpha;
  return options;
}

}  // namespace pagewren::pyapi
