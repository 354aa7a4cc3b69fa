// The pagewren._core extension module: definition and its execution step,
// which registers every Python-visible name in a fixed order.
#include <Python.h>

#include <array>

#include "python/allocator.h"
#include "python/annot.h"
#include "python/widget.h"
#include "python/display_list.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/font.h"
#include "python/image_tables.h"
#include "python/link.h"
#include "python/outline.h"
#include "python/frame.h"
#include "python/module.h"
#include "python/page.h"
#include "python/paint_profile.h"
#include "python/pixmap.h"
#include "python/shape.h"
#include "python/tables.h"
#include "python/textpage.h"
#include "python/tools.h"

namespace pagewren::pyapi {

namespace {

// Module functions, in registration order: version, identity_matrix, open,
// open_bytes, image_to_pdf, markdown_to_pdf, image_profile.
PyMethodDef* const kFunctions[] = {
    &fn_version,
    &fn_identity_matrix,
    &fn_open,
    &fn_open_bytes,
    &fn_image_to_pdf,
    &fn_markdown_to_pdf,
    &fn_image_profile,
};

// Classes, in registration order: Document, Page, TextPage, Annot, Widget,
// Shape, Pixmap, DisplayList, PaintProfile, ReplayEvent, TableFinder, Table,
// ImageTable, ImageTableCell, Font, Tools, Outline, Link.
PyTypeObject* (*const kClasses[])() = {
    &py::ClassOf<api::Document>::type,
    &py::ClassOf<api::Page>::type,
    &py::ClassOf<PyTextPage>::type,
    &py::ClassOf<api::AnnotHandle>::type,
    &py::ClassOf<api::WidgetHandle>::type,
    &py::ClassOf<PyShape>::type,
    &py::ClassOf<PyPixmap>::type,
    &py::ClassOf<PyDisplayList>::type,
    &py::ClassOf<api::PaintProfile>::type,
    &py::ClassOf<PyReplayEvent>::type,
    &py::ClassOf<PyTableFinder>::type,
    &py::ClassOf<api::ApiTable>::type,
    &py::ClassOf<PyImageTable>::type,
    &py::ClassOf<api::image_table::ImageTableCell>::type,
    &py::ClassOf<api::Font>::type,
    &py::ClassOf<Tools>::type,
    &py::ClassOf<api::OutlineItem>::type,
    &py::ClassOf<PyLink>::type,
};

// Becomes the module's `Base14_fontnames`, so both the spelling and the order are visible to
// Python code.
constexpr std::array<const char*, 14> kBase14 = {
    "Courier",   "Courier-Oblique",  "Courier-Bold",  "Courier-BoldOblique",
    "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Italic",    "Times-Bold",    "Times-BoldItalic",
    "Symbol",    "ZapfDingbats",
};

// PyModule_AddObjectRef adds a reference of its own, so the one held by `value` is released on
// return. A null value reports failure with the exception of whatever failed to make it, which
// lets callers pass a new object without testing it first.
int add(PyObject* module, const char* name, py::Object value) {
  if (!value) return -1;
  return PyModule_AddObjectRef(module, name, value.get());
}

// Fills the new module in a fixed order, and the allocator is tuned before any object is made
// here. The first step to fail returns -1 with its exception set, and the import fails with that
// exception.
int exec_module(PyObject* module) {
  tune_allocator();
  if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return -1;

  py::Object module_name = py::Object::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef* def : kFunctions) {
    // The module is passed as the function's self argument and the name becomes its `__module__`.
    // The function object keeps the `def` pointer, so the definitions have to be static objects.
    py::Object fn = py::Object::steal(PyCFunction_NewEx(def, module, module_name.get()));
    if (add(module, def->ml_name, std::move(fn)) < 0) return -1;
  }

  for (auto type_of : kClasses) {
    PyTypeObject* type = type_of();
    if (!type) return -1;
    // Registers the class under its own short name: one specified as "pagewren._core.Outline"
    // becomes the attribute `Outline`. `text` points into the string owned by `name`, so `name`
    // has to outlive the call that uses it.
    py::Object name = py::Object::steal(PyType_GetName(type));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (!text || PyModule_AddObjectRef(module, text, reinterpret_cast<PyObject*>(type)) < 0)
      return -1;
  }

  // One Tools object is made for the module and shared by all code that reads `TOOLS`.
  auto tools = py::create<Tools>();
  if (!tools || add(module, "TOOLS", std::move(*tools)) < 0) return -1;

  if (add(module, "Base14_fontnames", py::Object::steal(py::to_python(kBase14))) < 0) return -1;

  // The field types of Page.add_widget, as Widget.field_type reads them.
  for (const api::WidgetTypeName& t : api::widget_type_names())
    if (PyModule_AddIntConstant(module, t.name, t.code) < 0) return -1;

  return add_exceptions(module);
}

// The -1 given to `frame` is the failure value Python expects from an execution slot.
int module_exec(PyObject* module) {
  return py::frame<int>(-1, [&] { return exec_module(module); });
}

// The cast is needed because a slot stores its function as an untyped pointer. The zeroed entry
// ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "The `_core` extension module.",
    0,        // no per-module state
    nullptr,  // functions are added by the execution step
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace pagewren::pyapi

// Returns the definition, not a finished module. Python creates the module object from it and then
// runs the execution slot, so nothing is registered yet when this function returns.
PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&pagewren::pyapi::module_def); }
