// The Document members over optional content (layers): groups, membership
// dictionaries, configurations, the in-memory layer selection and the layer
// edits, with the nested-list form of visibility expressions. All run with
// the interpreter lock held.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/layers.h"
#include "python/dicts.h"
#include "python/document.h"
#include "python/errors.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Handle;
using py::Result;

// Visibility expressions nest at most this deep.
constexpr int kMaxVeDepth = 32;

// A sequence (not str) of object numbers; an absent argument is empty.
Result<std::vector<std::uint32_t>> numbers(Handle seq, const char* name) {
  std::vector<std::uint32_t> out;
  // A null handle means that the argument was left out. None is a different case and goes on to
  // sequence_items(); set_ocmd() filters it out before it calls this function.
  if (!seq) return out;
  auto items = sequence_items(seq.get(), name);
  if (!items) return py::fail();
  out.reserve(items->size());
  for (const py::Object& item : *items) {
    auto v = py::ArgConv<std::uint32_t>::convert(item.get());
    if (!v) {
      // The conversion error speaks only of the single item, so the note adds which argument the
      // sequence came from, for example "while processing 'off'".
      py::add_note(std::string("while processing '") + name + "'");
      return py::fail();
    }
    out.push_back(*v);
  }
  return out;
}

// Serves error messages, so a failure of its own must not replace the error being reported. If
// str() raises, or the text cannot be encoded as UTF-8 (a lone surrogate, for instance), the
// exception is cleared and "..." stands in.
std::string str_of(PyObject* v) {
  py::Object s = py::Object::steal(PyObject_Str(v));
  const char* text = s ? PyUnicode_AsUTF8AndSize(s.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "...";
  }
  return text;
}

py::Fail bad_format(PyObject* v) {
  // The text is built before raising because str_of() runs Python code and may clear the pending
  // exception, which would wipe out an error set earlier.
  const std::string text = "bad 've' format: " + str_of(v);
  return py::raise(PyExc_ValueError, text);
}

// Turns the nested Python form into a tree by recursion: an integer becomes a group leaf, and an
// iterable becomes an operator whose first item is its name and whose other items are operands.
// ["and", 5, ["not", 7]] gives And with the operands group 5 and Not, which holds group 7.
Result<api::VisibilityExpr> parse_ve(PyObject* v, int depth) {
  // The outermost expression has depth 0, so depths 0 to 32 pass and 33 is refused. This bounds
  // the C++ recursion and also ends the descent into a list that contains itself.
  if (depth > kMaxVeDepth) return bad_format(v);
  if (PyLong_Check(v)) {
    const unsigned long long n = PyLong_AsUnsignedLongLong(v);
    // A negative number or one beyond 64 bits leaves an exception pending; 4294967296 converts but
    // fails the 32-bit test. Both fall through to the iterator attempt, which a plain integer
    // fails, and so end as a format error.
    if (!PyErr_Occurred() && n <= 0xFFFFFFFFull)
      return api::VisibilityExpr{api::VisibilityExpr::Ocg{static_cast<std::uint32_t>(n)}};
    PyErr_Clear();
  }
  // Tuples and generators are accepted as well as lists. A bare string is iterable too: "and"
  // yields "a" as its first item and is reported as a bad operand.
  py::Object iter = py::Object::steal(PyObject_GetIter(v));
  if (!iter) {
    // The TypeError from the failed iterator request must be gone before bad_format() calls str()
    // on the value.
    PyErr_Clear();
    return bad_format(v);
  }
  std::vector<py::Object> items;
  while (py::Object item = py::Object::steal(PyIter_Next(iter.get()))) items.push_back(std::move(item));
  // PyIter_Next() returns null both at the end and on failure, so only a pending exception tells
  // the two apart. It is passed on unchanged.
  if (PyErr_Occurred()) return py::fail();
  if (items.empty() || !PyUnicode_Check(items.front().get())) return bad_format(v);
  Py_ssize_t len = 0;
  const char* op = PyUnicode_AsUTF8AndSize(items.front().get(), &len);
  if (op == nullptr) return py::fail();
  std::string lower(op, static_cast<std::size_t>(len));
  // Folds ASCII letters only, independent of the locale, so "AND" and "And" match as well. The
  // error message below still quotes the caller's spelling.
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  api::VisibilityExpr::Operator node;
  if (lower == "and") node.name = "And";
  else if (lower == "or") node.name = "Or";
  else if (lower == "not") node.name = "Not";
  else return py::raise(PyExc_ValueError, "bad operand: " + std::string(op, static_cast<std::size_t>(len)));
  for (std::size_t i = 1; i < items.size(); ++i) {
    auto operand = parse_ve(items[i].get(), depth + 1);
    // The nested call has already set its exception; the partly built node is simply dropped.
    if (!operand) return py::fail();
    node.operands.push_back(std::move(*operand));
  }
  return api::VisibilityExpr{std::move(node)};
}

// The reverse of parse_ve(): And over group 5 and Not of group 7 comes back as ["and", 5, ["not",
// 7]]. Returns a new reference, or null with a Python exception set.
PyObject* ve_object(const api::VisibilityExpr& ve) {
  if (const auto* g = std::get_if<api::VisibilityExpr::Ocg>(&ve.value)) return PyLong_FromUnsignedLong(g->num);
  const auto& op = std::get<api::VisibilityExpr::Operator>(ve.value);
  std::string lower = op.name;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // The wrapper owns the list until release(), so the early returns below free it together with
  // the items added so far.
  py::Object list = py::Object::steal(PyList_New(0));
  if (!list) return nullptr;
  py::Object name = py::Object::steal(lossy_str(lower));
  if (!name || PyList_Append(list.get(), name.get()) < 0) return nullptr;
  for (const api::VisibilityExpr& e : op.operands) {
    // PyList_Append() takes a reference of its own, so the wrapper has to give up the one it
    // holds. A null from a nested level is passed up in the same way.
    py::Object item = py::Object::steal(ve_object(e));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

Result<py::Object> get_ocgs(const Document& self) {
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  for (const auto& [num, info] : api::get_ocgs(self)) {
    py::Object entry = py::Object::steal(PyDict_New());
    if (!entry || !put<"name">(entry.get(), py::to_python(info.name)) ||
        !put<"intent">(entry.get(), py::to_python(info.intent)) ||
        !put<"on">(entry.get(), PyBool_FromLong(info.on)) || !put<"locked">(entry.get(), PyBool_FromLong(info.locked)))
      return py::fail();
    // The dictionary is keyed by object number as a Python int. PyDict_SetItem() adds its own
    // references to key and entry, and the wrappers drop theirs at the end of the pass.
    py::Object key = py::Object::steal(PyLong_FromUnsignedLong(num));
    if (!key || PyDict_SetItem(dict.get(), key.get(), entry.get()) < 0) return py::fail();
  }
  return dict;
}

bool ocg_state(const Document& self, std::uint32_t xref) { return api::ocg_state(self, xref); }

Result<std::uint32_t> get_oc(const Document& self, std::uint32_t xref) {
  auto r = api::get_oc(self, xref);
  // Facade errors go through api_error_to_value_error() here, whereas add_ocg() uses
  // api_error_to_pyerr(). Switching between them changes the exception type that callers have to
  // catch.
  if (!r) return api_error_to_value_error(std::move(r.error()));
  return *r;
}

Result<py::Object> get_ocmd(const Document& self, std::uint32_t xref) {
  auto r = api::get_ocmd(self, xref);
  if (!r) return api_error_to_value_error(std::move(r.error()));
  py::Object dict = py::Object::steal(PyDict_New());
  // The four keys are present in any successful result: missing groups become an empty list and a
  // missing expression becomes None. None needs a new reference of its own because put() is handed
  // new references for the other values too.
  if (!dict || !put<"xref">(dict.get(), PyLong_FromUnsignedLong(r->xref)) ||
      !put<"ocgs">(dict.get(), py::to_python(r->ocgs.value_or(std::vector<std::uint32_t>{}))) ||
      !put<"policy">(dict.get(), py::to_python(r->policy)) ||
      !put<"ve">(dict.get(), r->ve ? ve_object(*r->ve) : Py_NewRef(Py_None)))
    return py::fail();
  return dict;
}

Result<py::Object> get_layers(const Document& self) {
  const auto layers = api::get_layers(self);
  // The callback returns a new reference for a row, or null with the exception set. A missing name
  // or creator becomes an empty string, so callers need not test for None.
  py::Object list = py::Object::steal(list_of(layers, [](const api::LayerConfigInfo& l) -> PyObject* {
    py::Object d = py::Object::steal(PyDict_New());
    if (!d || !put<"number">(d.get(), PyLong_FromUnsignedLongLong(l.number)) ||
        !put<"name">(d.get(), py::to_python(l.name.value_or(""))) ||
        !put<"creator">(d.get(), py::to_python(l.creator.value_or(""))))
      return nullptr;
    return d.release();
  }));
  if (!list) return py::fail();
  return list;
}

std::uint64_t layer_config_count(const Document& self) { return api::layer_config_count(self); }

Result<py::Object> layer_ui_configs(const Document& self) {
  // The rows go over as a flat list in the facade's order; nesting is told by the depth value, not
  // by nested lists as in a visibility expression.
  const auto rows = api::layer_ui_configs(self);
  py::Object list = py::Object::steal(list_of(rows, [](const api::LayerUiRow& r) -> PyObject* {
    py::Object d = py::Object::steal(PyDict_New());
    if (!d || !put<"number">(d.get(), PyLong_FromUnsignedLongLong(r.number)) ||
        !put<"text">(d.get(), py::to_python(r.text)) || !put<"depth">(d.get(), PyLong_FromUnsignedLong(r.depth)) ||
        !put<"type">(d.get(), py::to_python(r.type)) || !put<"on">(d.get(), PyBool_FromLong(r.on)) ||
        !put<"locked">(d.get(), PyBool_FromLong(r.locked)))
      return nullptr;
    return d.release();
  }));
  if (!list) return py::fail();
  return list;
}

Result<py::None> switch_layer(const Document& self, std::optional<std::uint64_t> number) {
  auto done = api::switch_layer(self, number);
  if (!done) return api_error_to_value_error(std::move(done.error()));
  return py::None{};
}

Result<py::None> set_layer_ui_config(const Document& self, std::uint64_t number, Given<std::uint8_t> action) {
  // An action that was left out means 0, which turns the row on. The value is not tested here;
  // what the facade refuses becomes a ValueError.
  auto done = api::set_layer_ui_config(self, number, action.value_or(0));
  if (!done) return api_error_to_value_error(std::move(done.error()));
  return py::None{};
}

Result<std::uint32_t> add_ocg(const Document& self, std::string name, std::optional<std::string> config,
                              Given<bool> on, Given<std::string> intent) {
  // Given marks an argument that may be left out and gets its default here; std::optional marks
  // one that may be None, which is passed on for the facade to interpret.
  auto r = api::add_ocg(self, name, std::move(config), on.value_or(true), intent.value_or("View"));
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return *r;
}

Result<py::None> set_oc(const Document& self, std::uint32_t xref, std::uint32_t ocg) {
  // Both numbers have the same type, so the compiler will not notice if they are swapped: first
  // the object to bind, then the group.
  return api_status(api::set_oc(self, xref, ocg));
}

Result<std::uint32_t> set_ocmd(const Document& self, Given<std::uint32_t> xref, Handle ocgs,
                               std::optional<std::string> policy, Handle ve) {
  // Stays empty when ocgs is left out or None, while ocgs=[] gives a present but empty list. The
  // facade can thus tell "not given" from "no groups".
  std::optional<std::vector<std::uint32_t>> groups;
  if (ocgs && ocgs.get() != Py_None) {
    auto n = numbers(ocgs, "ocgs");
    if (!n) return py::fail();
    groups = std::move(*n);
  }
  std::optional<api::VisibilityExpr> expr;
  if (ve && ve.get() != Py_None) {
    // Both Python arguments are fully converted before the facade is called, so a malformed
    // expression raises while the document is still unchanged.
    auto e = parse_ve(ve.get(), 0);
    if (!e) return py::fail();
    expr = std::move(*e);
  }
  auto r = api::set_ocmd(self, xref.value_or(0), std::move(groups), std::move(policy), std::move(expr));
  if (!r) return api_error_to_value_error(std::move(r.error()));
  return *r;
}

Result<py::None> set_layer(const Document& self, Handle on, Handle off) {
  // Both lists are converted before the edit, so a bad item in off does not leave the on groups
  // already switched. A list that was left out arrives empty.
  auto on_list = numbers(on, "on");
  if (!on_list) return py::fail();
  auto off_list = numbers(off, "off");
  if (!off_list) return py::fail();
  return api_status(api::set_layer(self, *on_list, *off_list));
}

Result<py::None> add_layer(const Document& self, std::string name, std::optional<std::string> creator, Handle on) {
  // As in set_layer(), a bad object number raises before any configuration is appended.
  auto on_list = numbers(on, "on");
  if (!on_list) return py::fail();
  return api_status(api::add_layer(self, name, std::move(creator), *on_list));
}

Result<py::None> set_layer_config_as_default(const Document& self) {
  return api_status(api::set_layer_config_as_default(self));
}

}  // namespace

// Unlocked wraps the three members that list groups, configurations and panel rows. Their facade
// calls return plain values with no error to report, so the password test has to come before them.
std::vector<PyMethodDef> document_layer_methods() {
  using py::def;
  return {
      def<&Unlocked<&get_ocgs>::call, "get_ocgs($self)", "The optional-content groups: {xref: {name, intent, on, locked}}.">(),
      def<&ocg_state, "ocg_state($self, xref)", "Whether the group is on under the layer state in force.">(),
      def<&get_oc, "get_oc($self, xref)", "The /OC of an image or form XObject; 0 when none.">(),
      def<&get_ocmd, "get_ocmd($self, xref)", "An OCMD as {xref, ocgs, policy, ve}.">(),
      def<&Unlocked<&get_layers>::call, "get_layers($self)", "The alternate configurations: [{number, name, creator}].">(),
      def<&layer_config_count, "layer_config_count($self)", "The number of alternate configurations.">(),
      def<&Unlocked<&layer_ui_configs>::call, "layer_ui_configs($self)", "The rows of the layer panel.">(),
      def<&switch_layer, "switch_layer($self, number)",
          "Selects an alternate configuration (None: the default) in memory.">(),
      def<&set_layer_ui_config, "set_layer_ui_config($self, number, action=0)",
          "Turns a panel row on (0), toggles it (1) or turns it off (2), in memory.">(),
      def<&add_ocg, "add_ocg($self, name, *, config=None, on=True, intent=\"View\")",
          "Adds an optional-content group; returns its object number.">(),
      def<&set_oc, "set_oc($self, xref, ocg)", "Binds an object to a group or OCMD; 0 removes the binding.">(),
      def<&set_ocmd, "set_ocmd($self, xref=0, *, ocgs=None, policy=None, ve=None)",
          "Creates (xref 0) or replaces an OCMD; returns its object number.">(),
      def<&set_layer, "set_layer($self, *, on=..., off=...)", "Turns groups on and off in the default configuration.">(),
      def<&add_layer, "add_layer($self, name, *, creator=None, on=...)", "Appends an alternate configuration.">(),
      def<&set_layer_config_as_default, "set_layer_config_as_default($self)",
          "Makes the configuration in force the default one.">(),
  };
}

}  // namespace pagewren::pyapi
