// The Widget class and the Document members over the form. Every member
// runs with the interpreter lock held; getters never raise, the value
// writers raise the form's refusals as PdfSyntaxError.
#include "python/widget.h"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "python/document.h"
#include "python/errors.h"
#include "python/geometry.h"

namespace pagewren::pyapi {

// A field value: a str, or a sequence (not str) of str for several values.
struct FieldValues {
  // A str argument yields exactly one entry and an empty sequence yields none, so the writers
  // below can tell an empty string from an empty list.
  std::vector<std::string> values;
};

}  // namespace pagewren::pyapi

namespace pagewren::py {

// The specialisation has to stand in the namespace of the primary template and ahead of the method
// tables, because the def entries for set_field_value, update and form_fill make use of it when
// they are instantiated.
template <>
struct ArgConv<pyapi::FieldValues> {
  // Conversion is all or nothing: entries collect in a local, and the first failing item abandons
  // them, so a writer does not see half a list.
  static Result<pyapi::FieldValues> convert(PyObject* o) {
    pyapi::FieldValues out;
    // The str test must come first, since a Python str is itself a sequence: without it "abc"
    // would arrive as the three values "a", "b" and "c".
    if (PyUnicode_Check(o)) {
      auto text = ArgConv<std::string>::convert(o);
      if (!text) return fail();
      out.values.push_back(std::move(*text));
      return out;
    }
    // Sets, dicts and generators do not pass the sequence check, so they are refused here before a
    // length is asked for.
    if (!PySequence_Check(o)) return raise_not_instance(o, "str");
    // A negative size means that the object's own length method raised; fail() then hands on the
    // exception Python already holds.
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) return fail();
    for (Py_ssize_t i = 0; i < n; ++i) {
      // PySequence_GetItem returns a new reference, which the Object takes over and drops at the
      // end of the round. It returns null when indexing raises, for instance when the sequence has
      // become shorter than the length read before the loop.
      Object item = Object::steal(PySequence_GetItem(o, i));
      if (!item) return fail();
      auto text = ArgConv<std::string>::convert(item.get());
      if (!text) return fail();
      out.values.push_back(std::move(*text));
    }
    return out;
  }
};

}  // namespace pagewren::py

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Self = const api::WidgetHandle&;
namespace aw = api::widget;

// ---- properties ----

std::uint32_t xref(Self w) { return w.widget.num; }
core::Rect rect(Self w) { return aw::rect(w); }
int field_type(Self w) { return aw::field_type_code(aw::field_kind(w)); }
std::string field_type_string(Self w) { return std::string(aw::field_type_string(aw::field_kind(w))); }
// An unnamed field is reported as None, not as an empty str. Inside this file widget_repr asks the
// facade directly and so still sees the empty string.
std::optional<std::string> field_name(Self w) {
  std::string name = aw::field_name(w);
  if (name.empty()) return std::nullopt;
  return name;
}
std::optional<std::string> field_label(Self w) { return aw::field_label(w); }
// A str, or a list of str when a choice field holds several values.
py::Object field_value(Self w) {
  // The kind is looked up first because just the two choice kinds can give a list; for other kinds
  // the facade's single value is returned.
  const api::FieldKind kind = aw::field_kind(w);
  if (kind == api::FieldKind::ListBox || kind == api::FieldKind::ComboBox) {
    std::vector<std::string> values = aw::field_values(w);
    // A list appears from two values on. A list box with one selected option gives the same shape
    // as a text field, so Python callers have to expect both a scalar and a list from one widget.
    if (values.size() >= 2) return py::Object::steal(py::to_python(std::move(values)));
  }
  return py::Object::steal(py::to_python(aw::field_value(w)));
}
std::int64_t field_flags(Self w) { return aw::field_flags(w); }
// A str per option, a (value, display) tuple for an option given as a pair.
py::Object choice_values(Self w) {
  // The shape is decided option by option: a pair such as "1" shown as "One" becomes ("1", "One"),
  // while a plain option becomes a str. One list may therefore mix both. The loop variable is a
  // mutable reference so that the strings can be moved out.
  std::vector<py::Object> items;
  for (edit::form::ChoiceOption& o : aw::choice_options(w)) {
    if (o.pair) items.push_back(py::Object::steal(py::to_python(std::tuple{std::move(o.value), std::move(o.display)})));
    else items.push_back(py::Object::steal(py::to_python(std::move(o.value))));
  }
  return py::Object::steal(py::to_python(std::move(items)));
}
std::vector<std::string> button_states(Self w) { return aw::button_states(w); }
std::optional<std::vector<double>> border_color(Self w) { return aw::border_color(w); }
std::optional<std::vector<double>> fill_color(Self w) { return aw::fill_color(w); }
std::string border_style(Self w) { return aw::border_style(w); }
double border_width(Self w) { return aw::border_width(w); }
std::optional<std::vector<std::int64_t>> border_dashes(Self w) { return aw::border_dashes(w); }
std::vector<double> text_color(Self w) { return w.text_color(); }
std::string text_font(Self w) { return w.text_font(); }
double text_fontsize(Self w) { return aw::text_fontsize(w); }
std::int64_t text_maxlen(Self w) { return aw::text_maxlen(w); }
std::int64_t text_format(Self w) { return aw::text_format(w); }
std::optional<std::string> button_caption(Self w) { return aw::button_caption(w); }
int field_display(Self w) { return aw::field_display(w); }
std::optional<bool> is_signed(Self w) { return aw::is_signed(w); }
std::optional<std::uint32_t> rb_parent(Self w) { return aw::rb_parent(w); }

// ---- methods ----

std::optional<std::string> on_state(Self w) { return aw::on_state(w); }
Result<py::None> reset(Self w) { return api_status(aw::reset(w)); }
// FieldValues lets one signature take both a str and a list. Whether several values suit the field
// is for the facade to decide, and api_status turns its refusal into the Python exception.
Result<py::None> set_field_value(Self w, FieldValues value) {
  return api_status(aw::set_field_values(w, value.values));
}
// No value returns before the form is touched. An empty list is still a value: the optional is
// filled, its vector is empty, and it goes on to set_field_values.
Result<py::None> update(Self w, std::optional<FieldValues> value) {
  if (!value) return py::None{};
  return api_status(aw::set_field_values(w, value->values));
}

// The name as a quoted string: backslashes before quotes and backslashes,
// the usual escapes for tab, line feed and carriage return, \u{..} for the
// other control characters.
std::string quoted(std::string_view text) {
  // Works byte by byte and keeps bytes from 0x80 up as they are, so multi-byte UTF-8 characters
  // pass through whole. A name a"b comes out as "a\"b" with its surrounding quotes.
  std::string out = "\"";
  for (char c : text) {
    // The range test needs the unsigned value: where char is signed, a byte such as 0xC3 is
    // negative, would count as below 0x20 and would be escaped, breaking up UTF-8 text.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// The object number comes from the handle, but the name is read through the facade when repr is
// called, so a renamed field shows its new name. An unnamed field prints as field="".
std::string widget_repr(Self w) {
  return "<pagewren._core.Widget field=" + quoted(aw::field_name(w)) + " xref=" + std::to_string(w.widget.num) + ">";
}

// ---- the document's form ----

using api::Document;

bool is_form_pdf(const Document& d) { return api::is_form_pdf(d); }
bool has_acroform(const Document& d) { return api::has_acroform(d); }
bool need_appearances(const Document& d) { return api::need_appearances(d); }
Result<py::None> set_need_appearances(const Document& d, bool value) {
  return api_status(api::set_need_appearances(d, value));
}
std::vector<std::string> form_fonts(const Document& d) { return api::form_fonts(d); }
std::int32_t get_sigflags(const Document& d) { return api::get_sigflags(d); }
std::vector<std::string> form_field_names(const Document& d) { return api::form_field_names(d); }
// Takes its value through the same FieldValues conversion as Widget.set_field_value, so both
// accept a str or a sequence of str; here the field is found by name, not through a widget.
Result<py::None> form_fill(const Document& d, std::string name, FieldValues value) {
  return api_status(api::form_fill(d, name, value.values));
}

}  // namespace

// The list has no empty closing entry, unlike the Widget tables below, because it is meant to be
// joined with other Document methods. CPython reads such a table up to an empty entry, so the
// joined table needs one at its end.
std::vector<PyMethodDef> document_form_methods() {
  using py::def;
  return {
      def<&has_acroform, "has_acroform($self)", "Whether the catalog has an /AcroForm dictionary.">(),
      def<&need_appearances, "need_appearances($self)", "/AcroForm /NeedAppearances; False without a form.">(),
      def<&set_need_appearances, "set_need_appearances($self, value)",
          "Writes /AcroForm /NeedAppearances; a document without a form is left as it is.">(),
      def<&get_sigflags, "get_sigflags($self)", "/AcroForm /SigFlags; -1 without a form, 0 when absent.">(),
      def<&Unlocked<&form_field_names>::call, "form_field_names($self)", "The full names of the terminal form fields, in field order.">(),
      def<&form_fill, "form_fill($self, name, value)",
          "Sets the value of the fields whose full name is `name` (fields sharing a name are one field); a "
          "choice takes an option's value or its display text, a multiple-choice list box a list of them.">(),
  };
}

// Like the method list, this one carries no empty closing entry, and its attributes have getters
// alone: NeedAppearances is changed through set_need_appearances.
std::vector<PyGetSetDef> document_form_attributes() {
  using py::attribute;
  return {
      attribute<&is_form_pdf, "is_form_pdf", "Whether the document has a form with at least one field.">(),
      attribute<&form_fonts, "form_fonts", "The font names of /AcroForm /DR /Font.">(),
  };
}

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::WidgetHandle>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::WidgetHandle>([] {
    // The tables are static because CPython's descriptors keep pointers into them for as long as
    // the type lives; arrays on the stack would dangle once this lambda returned. The empty last
    // entry marks the end.
    static PyMethodDef methods[] = {
        def<&on_state, "on_state($self)", "The current on-state for a button widget.">(),
        def<&reset, "reset($self)", "Resets the field to its default value.">(),
        def<&set_field_value, "set_field_value($self, value)",
            "Sets the field value (a list of values for a multiple-choice list box).">(),
        def<&update, "update($self, value=None)",
            "Writes the field value back, regenerating appearances. Without a value nothing changes.">(),
        {},
    };
    // Entries name a getter and no setter, so assigning to an attribute is not the way to change a
    // field; writes go through set_field_value, update and reset.
    static PyGetSetDef getset[] = {
        attribute<&xref, "xref", "The widget object number.">(),
        attribute<&rect, "rect", "The widget `/Rect` as `(x0, y0, x1, y1)`, user space as stored.">(),
        attribute<&field_type, "field_type",
                  "The field type as `add_widget` takes it (WIDGET_TYPE_BUTTON 1, ..., WIDGET_TYPE_TEXT 7).">(),
        attribute<&field_type_string, "field_type_string", "The field-type string.">(),
        attribute<&field_name, "field_name", "The fully-qualified field name.">(),
        attribute<&field_label, "field_label", "The field label `/TU`.">(),
        attribute<&field_value, "field_value", "The current field value; a list when a choice field holds several.">(),
        attribute<&field_flags, "field_flags", "The field flags `/Ff`.">(),
        attribute<&choice_values, "choice_values",
                  "The choice options: a str each, a (value, display) tuple for an option shown by another text.">(),
        attribute<&button_states, "button_states", "The appearance state names of the widget.">(),
        attribute<&border_color, "border_color", "The `/MK /BC` border color.">(),
        attribute<&fill_color, "fill_color", "The `/MK /BG` fill color.">(),
        attribute<&border_style, "border_style", "The border style full name.">(),
        attribute<&border_width, "border_width", "The border width.">(),
        attribute<&border_dashes, "border_dashes", "The border dash pattern.">(),
        attribute<&text_color, "text_color", "The `/DA` text color.">(),
        attribute<&text_font, "text_font", "The `/DA` text font name.">(),
        attribute<&text_fontsize, "text_fontsize", "The `/DA` text font size.">(),
        attribute<&text_maxlen, "text_maxlen", "The `/MaxLen` maximum text length.">(),
        attribute<&text_format, "text_format", "The `/Q` text quadding.">(),
        attribute<&button_caption, "button_caption", "The `/MK /CA` button caption.">(),
        attribute<&field_display, "field_display", "The `/F` display flags.">(),
        attribute<&is_signed, "is_signed", "Whether a signature field is signed.">(),
        attribute<&rb_parent, "rb_parent", "The radio-group parent xref.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.Widget",
        .doc = "A form-widget handle. Owns a `WidgetHandle`.",
        .methods = methods,
        .getset = getset,
        .slots = {repr<&widget_repr>()},
    };
  });
}
