/*
 * Turns a paint profile record into Python objects, built anew at each attribute read. Control
 * runs from the getset table to an attribute function; the list attributes go through tuple_of
 * with a converter for one record, which fills a dict, calls further converters for nested records
 * and lets finish wrap the result. Inside the converters a null pointer means failure with the
 * Python error already set, and owned turns that convention into a Result at the outer edge. The
 * converters create Python objects throughout, so they need the interpreter lock.
 */
#include "python/paint_profile.h"

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "python/dicts.h"

namespace pagewren::pyapi {

namespace {

using py::Object;
using py::Result;

// Each converter returns a new reference, or null with the error set.

PyObject* text(std::string_view s) { return lossy_str(s); }

// A missing string becomes None while a present but empty one stays a str, so Python code can tell
// the two apart. None is returned as a new reference to keep the converters' common ownership
// rule.
PyObject* optional_text(const std::optional<std::string>& s) { return s ? text(*s) : Py_NewRef(Py_None); }

// Gives None or the pair (number, generation); object 12 of generation 0 becomes (12, 0).
PyObject* object_ref(const std::optional<core::ObjectRef>& r) {
  if (!r) return Py_NewRef(Py_None);
  return py::to_python(std::tuple<std::uint32_t, std::uint16_t>(r->num, r->gen));
}

PyObject* texts(const std::vector<std::string>& items) {
  return tuple_of(items, [](const std::string& s) { return text(s); });
}

// Wraps a filled dict read-only; null when filling it failed.
PyObject* finish(const Object& dict, bool filled) {
  // The failing step has set the Python error. The half-filled dict is freed by the caller's
  // Object, so nothing is released here.
  if (!filled) return nullptr;
  // The proxy takes its own reference to the dict. When the caller's Object then drops its
  // reference, the proxy is the only holder left, and no writable handle to the dict remains.
  return PyDictProxy_New(dict.get());
}

// The pattern shared by the dict converters: the && chain stops at the first put that fails, so no
// later converter runs with an error pending. finish receives the holder by reference and its flag
// only after the chain has run, so it sees the filled dict.
PyObject* ext_gstate_to_py(const api::ProfileExtGState& g) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  return finish(d, put<"line_width">(p, py::to_python(g.line_width)) &&
                       put<"line_cap">(p, py::to_python(g.line_cap)) &&
                       put<"line_join">(p, py::to_python(g.line_join)) &&
                       put<"miter_limit">(p, py::to_python(g.miter_limit)) &&
                       put<"stroke_alpha">(p, py::to_python(g.stroke_alpha)) &&
                       put<"fill_alpha">(p, py::to_python(g.fill_alpha)) &&
                       put<"blend_mode">(p, optional_text(g.blend_mode)) &&
                       put<"soft_mask">(p, text(g.soft_mask)) &&
                       put<"unsupported_keys">(p, texts(g.unsupported_keys)));
}

// The optional texts and the object reference come out as None when the record lacks them, so
// these keys are present in a finished mapping either way.
PyObject* group_to_py(const api::ProfileGroup& g) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  return finish(d, put<"object_ref">(p, object_ref(g.object_ref)) && put<"type">(p, optional_text(g.type)) &&
                       put<"subtype">(p, optional_text(g.subtype)) &&
                       put<"color_space">(p, optional_text(g.color_space)) &&
                       put<"isolated">(p, py::to_python(g.isolated)) &&
                       put<"knockout">(p, py::to_python(g.knockout)) && put<"keys">(p, texts(g.keys)) &&
                       put<"unsupported_fields">(p, texts(g.unsupported_fields)));
}

PyObject* entry_to_py(const api::ProfileEntry& e) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  // ext_gstate is a nested read-only mapping when the entry carries one and None otherwise. A
  // failure inside the nested converter arrives as null and fails the whole entry.
  return finish(d, put<"category">(p, text(e.category)) && put<"name">(p, text(e.name)) &&
                       put<"object_ref">(p, object_ref(e.object_ref)) &&
                       put<"value_kind">(p, text(e.value_kind)) && put<"selected">(p, py::to_python(e.selected)) &&
                       put<"ext_gstate">(p, e.ext_gstate ? ext_gstate_to_py(*e.ext_gstate) : Py_NewRef(Py_None)));
}

// Scopes are not nested in one another: each is its own mapping, and parent_scope_id, None where
// the record has none, expresses the hierarchy. Below a scope the nesting is real, from the
// entries tuple to an entry mapping to its ext_gstate mapping.
PyObject* scope_to_py(const api::ProfileScope& s) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  return finish(d, put<"scope_id">(p, text(s.scope_id)) && put<"kind">(p, text(s.kind)) &&
                       put<"object_ref">(p, object_ref(s.object_ref)) &&
                       put<"parent_scope_id">(p, optional_text(s.parent_scope_id)) &&
                       put<"origin">(p, text(api::origin_name(s.origin))) &&
                       put<"resource_sha256">(p, text(s.resource_sha256)) &&
                       put<"entries">(p, tuple_of(s.entries, entry_to_py)) &&
                       put<"group_keys">(p, texts(s.group_keys)) &&
                       put<"group">(p, s.group ? group_to_py(*s.group) : Py_NewRef(Py_None)));
}

PyObject* operator_to_py(const api::ProfileOperator& o) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  // PyFloat_FromDouble fits as a converter directly, since it returns a new reference or null with
  // the error set. Operands therefore arrive as floats even when whole: 1 becomes 1.0.
  return finish(d, put<"scope_id">(p, text(o.scope_id)) && put<"ordinal">(p, py::to_python(o.ordinal)) &&
                       put<"mnemonic">(p, text(o.mnemonic)) &&
                       put<"disposition">(p, text(api::disposition_name(o.disposition))) &&
                       put<"resource_name">(p, optional_text(o.resource_name)) &&
                       put<"numeric_operands">(p, tuple_of(o.numeric_operands, PyFloat_FromDouble)));
}

PyObject* inline_image_to_py(const api::ProfileInlineImage& i) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  // Only the keys of the image's parameters are passed on, not their values.
  return finish(d, put<"scope_id">(p, text(i.scope_id)) && put<"ordinal">(p, py::to_python(i.ordinal)) &&
                       put<"parameter_keys">(p, texts(i.parameter_keys)) &&
                       put<"disposition">(p, text(api::disposition_name(i.disposition))));
}

PyObject* diagnostic_to_py(const api::ProfileDiagnostic& g) {
  Object d = Object::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject* p = d.get();
  return finish(d, put<"code">(p, text(g.code)) && put<"scope_id">(p, text(g.scope_id)) &&
                       put<"operator_ordinal">(p, py::to_python(g.operator_ordinal)));
}

// Must be called straight after the conversion, while the pending Python error still belongs to
// it. On success it takes over the new reference without adding one.
Result<Object> owned(PyObject* o) {
  if (!o) return py::fail();
  return Object::steal(o);
}

// The attributes.

Result<Object> version(const api::PaintProfile& self) { return owned(text(self.version)); }

// Returns a plain bool because no Python object is built here that could fail.
bool complete(const api::PaintProfile& self) { return self.complete; }

// The whole tree is rebuilt on each read, so two reads give separate objects. A loop in Python
// should read the attribute once and keep the tuple.
Result<Object> resource_scopes(const api::PaintProfile& self) {
  return owned(tuple_of(self.resource_scopes, scope_to_py));
}

Result<Object> operators(const api::PaintProfile& self) { return owned(tuple_of(self.operators, operator_to_py)); }

Result<Object> inline_images(const api::PaintProfile& self) {
  return owned(tuple_of(self.inline_images, inline_image_to_py));
}

Result<Object> diagnostics(const api::PaintProfile& self) {
  return owned(tuple_of(self.diagnostics, diagnostic_to_py));
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::PaintProfile>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::PaintProfile>([] {
    // Static because CPython's attribute descriptors keep pointers into this array for as long as
    // the type exists. The empty last element is the zeroed entry that ends the table.
    static PyGetSetDef getset[] = {
        attribute<&version, "version", "The profile format, \"strict-paint-profile-v1\".">(),
        attribute<&complete, "complete", "True when everything the page paints is accounted for exactly.">(),
        attribute<&resource_scopes, "resource_scopes",
                  "One read-only mapping per resource scope (the page, then each form it paints).">(),
        attribute<&operators, "operators", "One read-only mapping per content operator, in content order.">(),
        attribute<&inline_images, "inline_images", "One read-only mapping per inline image.">(),
        attribute<&diagnostics, "diagnostics",
                  "One read-only mapping per problem met; empty exactly when the profile is complete.">(),
        {},
    };
    // The spec lists attributes only; it has no methods and no constructor slot, unlike the one
    // for Pixmap.
    return ClassSpec{.name = "pagewren.PaintProfile", .doc = nullptr, .getset = getset};
  });
}
