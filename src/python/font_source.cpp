/*
 * Turns a Python font argument into a FontSource and later into program bytes. A successful
 * conversion fills one of three fields: path for str and path-like objects, held for bytes, bytes
 * for other buffers and sequences. The file is opened only when the bytes are asked for, so a
 * missing file shows up there and not during conversion.
 */
#include "python/font_source.h"

#include <Python.h>

#include <utility>

#include "api/font_handle.h"

namespace pagewren::pyapi {

api::Result<std::string> font_source_bytes(const FontSource& source) {
  // A null data pointer means that held was not filled; an empty bytes object still gives a
  // non-null one.
  if (!source.path) return source.held.data() != nullptr ? std::string(source.held) : source.bytes;
  auto read = api::read_font_file(*source.path);
  if (!read) {
    api::ApiError e = std::move(read.error());
    // The path lets api_error_to_pyerr set the filename of the OSError; one already present is
    // kept.
    if (e.kind == api::ApiErrorKind::Io && e.path.empty()) e.path = *source.path;
    return api::fail(std::move(e));
  }
  return std::string(read->begin(), read->end());
}

api::ApiError name_font_file(api::ApiError e, std::string_view call, const FontSource& source) {
  if (!source.path || e.kind != api::ApiErrorKind::Unsupported) return e;
  std::string_view reason = e.text;
  // "insert_font: malformed TrueType font", "fontfile: not a parseable ...":
  // a leading word and ": " name the engine step.
  const std::size_t colon = reason.find(": ");
  // "fontfile: not a parseable font" loses its first word, but "bad table: x" stays whole because
  // a space comes before the colon.
  if (colon != std::string_view::npos && reason.substr(0, colon).find(' ') == std::string_view::npos)
    reason.remove_prefix(colon + 2);
  // The reason is a view into e.text, so the new string must be complete before it is assigned.
  e.text = std::string(call) + ": " + *source.path + ": " + std::string(reason);
  return e;
}

}  // namespace pagewren::pyapi

namespace pagewren::py {

Result<pyapi::FontSource> ArgConv<pyapi::FontSource>::convert(PyObject* o) {
  pyapi::FontSource out;
  // Bytes and bytearray objects count as font data even if a subclass defines __fspath__.
  if (PyUnicode_Check(o) || (!PyBytes_Check(o) && !PyByteArray_Check(o) && PyObject_HasAttrString(o, "__fspath__"))) {
    Object path = Object::steal(PyOS_FSPath(o));
    if (!path) return fail();
    Object encoded;
    if (PyUnicode_Check(path.get())) {
      encoded = Object::steal(PyUnicode_EncodeFSDefault(path.get()));
      if (!encoded) return fail();
    } else {
      encoded = path;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) != 0) return fail();
    // Copied, because the encoded object is released on return.
    out.path.emplace(data, static_cast<std::size_t>(size));
    return out;
  }
  if (PyBytes_Check(o)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) != 0) return fail();
    // Not copied: the view is valid only while the caller keeps the bytes object alive.
    out.held = std::string_view(data, static_cast<std::size_t>(size));
    return out;
  }
  if (PyObject_CheckBuffer(o)) {
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) != 0) return fail();
    // Copied before the release, since a bytearray may change or be resized afterwards.
    out.bytes.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
  }
  if (!PySequence_Check(o)) return raise_not_instance(o, "str, os.PathLike or bytes");
  auto seq = ArgConv<ByteSeq>::convert(o);
  if (!seq) return fail();
  out.bytes.assign(seq->data.begin(), seq->data.end());
  return out;
}

}  // namespace pagewren::py
