// The pagewren._core extension module: initialisation and registration.
#include <Python.h>

namespace {

constexpr const char* kVersion = "0.11.2";

PyObject* py_version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }

PyMethodDef module_methods[] = {
    {"version", py_version, METH_NOARGS, "Return the version string of pagewren."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* m) {
  if (PyModule_AddStringConstant(m, "__version__", kVersion) < 0) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_core", "pagewren native core", 0, module_methods, module_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&module_def); }
