// Helpers for results built as dicts, read-only mappings, tuples and lists.
//
// Every helper that takes a `PyObject* value` steals it and accepts null (a
// failed conversion whose error is pending), so conversions can be chained
// with && and the first failure ends the chain with its error set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "python/frame.h"

namespace pagewren::pyapi {

// The interned str of a literal key, made once per process.
template <py::Lit K>
PyObject* key() {
  static py::OnceObject cell;
  return cell.get([] { return PyUnicode_InternFromString(K.s); });
}

// dict[key] = value. False with the error set.
inline bool put(PyObject* dict, PyObject* key, PyObject* value) {
  py::Object v = py::Object::steal(value);
  return v && key && PyDict_SetItem(dict, key, v.get()) == 0;
}

template <py::Lit K>
bool put(PyObject* dict, PyObject* value) {
  return put(dict, key<K>(), value);
}

// A str of text that came from a file: its bytes need not be UTF-8, so each
// ill-formed sequence becomes U+FFFD instead of failing the call.
inline PyObject* lossy_str(std::string_view s) { return py::ToPy<std::string_view>::convert(s); }

// dict[key] = value with a fresh str key. False with the error set.
inline bool set_item(PyObject* dict, std::string_view key, PyObject* value) {
  py::Object v = py::Object::steal(value);
  if (!v) return false;
  py::Object k = py::Object::steal(lossy_str(key));
  return k && PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

// A tuple or list with one converted item per element, in order; null with
// the error set when a conversion fails. `convert` returns a new reference
// or null.
template <class T, class Convert>
PyObject* tuple_of(const std::vector<T>& items, Convert convert) {
  py::Object tuple = py::Object::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    if (!item) return nullptr;
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

template <class T, class Convert>
PyObject* list_of(const std::vector<T>& items, Convert convert) {
  py::Object list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// The items of a sequence argument (a str is refused with "Can't extract
// `str` to `Vec`"), as new references; every error carries the note "while
// processing '<name>'".
inline py::Result<std::vector<py::Object>> sequence_items(PyObject* seq, std::string_view name) {
  auto failed = [name] {
    py::add_note("while processing '" + std::string(name) + "'");
    return py::fail();
  };
  if (PyUnicode_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return failed();
  }
  if (!PySequence_Check(seq)) {
    py::raise_not_instance(seq, "Sequence");
    return failed();
  }
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return failed();
  std::vector<py::Object> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    items.push_back(py::Object::steal(PySequence_GetItem(seq, i)));
    if (!items.back()) return failed();
  }
  return items;
}

}  // namespace pagewren::pyapi
