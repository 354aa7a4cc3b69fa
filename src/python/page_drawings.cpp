// The Page members that list the vector paths a page paints, one dict per
// path: get_drawings in display space (top-left origin, y down, rotation
// applied), get_cdrawings in default user space. The paths are collected
// without the interpreter lock; the dicts are built with it.
#include <Python.h>

#include <array>
#include <cstdint>
#include <vector>

#include "api/drawings.h"
#include "python/dicts.h"
#include "python/geometry.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using py::Object;
using py::Result;

// Engine calls without the interpreter lock.

std::vector<api::DrawingPath> page_get_drawings_nogil(const api::Page& page) {
  return py::without_gil([&] { return api::get_drawings(page); });
}

std::vector<api::DrawingPath> page_get_cdrawings_nogil(const api::Page& page) {
  return py::without_gil([&] { return api::get_cdrawings(page); });
}

// ---------------------------------------------------------------------------

PyObject* rgb(const std::optional<std::uint32_t>& packed) {
  if (!packed) return Py_NewRef(Py_None);
  const std::uint32_t v = *packed;
  return py::to_python(std::array<double, 3>{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0});
}

PyObject* path_type(api::PaintType type) {
  PyObject* name = type == api::kPaintStroke ? key<"s">() : type == api::kPaintFill ? key<"f">() : key<"fs">();
  return name ? Py_NewRef(name) : nullptr;
}

// ("l", p1, p2), ("c", p1, p2, p3, p4) or ("re", (x0, y0, x1, y1)).
PyObject* item_to_py(const api::PathItem& item) {
  const auto& p = item.points;
  std::array<Object, 4> parts;
  std::size_t n = 2;
  PyObject* tag = key<"l">();
  if (item.kind == api::kPathCurve) {
    n = 4;
    tag = key<"c">();
  }
  if (item.kind == api::kPathRect) {
    n = 1;
    tag = key<"re">();
    parts[0] = Object::steal(py::to_python(core::Rect{p[0].x, p[0].y, p[1].x, p[1].y}));
  } else {
    for (std::size_t i = 0; i < n; ++i) parts[i] = Object::steal(py::to_python(p[i]));
  }
  if (!tag) return nullptr;
  Object tuple = Object::steal(PyTuple_New(static_cast<Py_ssize_t>(n + 1)));
  if (!tuple) return nullptr;
  PyTuple_SetItem(tuple.get(), 0, Py_NewRef(tag));
  for (std::size_t i = 0; i < n; ++i) {
    if (!parts[i]) return nullptr;
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i + 1), parts[i].release());
  }
  return tuple.release();
}

// One path record as a dict whose keys are inserted in this fixed order;
// a new reference, or null with the error set.
PyObject* drawing_to_dict(const api::DrawingPath& path) {
  Object dict = Object::steal(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const bool ok = put<"type">(d, path_type(path.type)) && put<"rect">(d, py::to_python(path.rect)) &&
                  put<"color">(d, rgb(path.color)) && put<"fill">(d, rgb(path.fill)) &&
                  put<"width">(d, py::to_python(path.width)) && put<"dashes">(d, lossy_str(path.dashes)) &&
                  put<"closePath">(d, py::to_python(path.closePath)) &&
                  put<"even_odd">(d, py::to_python(path.even_odd)) &&
                  put<"items">(d, list_of(path.items, item_to_py));
  return ok ? dict.release() : nullptr;
}

Result<Object> drawings_to_list(const std::vector<api::DrawingPath>& paths) {
  PyObject* list = list_of(paths, drawing_to_dict);
  if (!list) return py::fail();
  return Object::steal(list);
}

Result<Object> get_drawings(const api::Page& self) { return drawings_to_list(page_get_drawings_nogil(self)); }

Result<Object> get_cdrawings(const api::Page& self) { return drawings_to_list(page_get_cdrawings_nogil(self)); }

}  // namespace

std::vector<PyMethodDef> page_drawing_methods() {
  using py::def;
  return {
      def<&get_drawings, "get_drawings($self)",
          "The page's vector paths, one dict per painted path (type, rect, color, fill, width, "
          "dashes, closePath, even_odd, items), in page space: origin at the top-left corner "
          "of the crop box, y down, the page rotation applied. Collected with the interpreter "
          "lock released.">(),
      def<&get_cdrawings, "get_cdrawings($self)",
          "The page's vector paths as get_drawings gives them, but in the page's default user "
          "space (y up, no rotation).">(),
  };
}

}  // namespace pagewren::pyapi
