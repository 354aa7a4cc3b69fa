#include "edit/form_values.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "edit/annot.h"
#include "edit/form.h"
#include "edit/form_index.h"
#include "edit/toc.h"

namespace pagewren::edit::form {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

std::unexpected<CoreError> invalid(std::string_view text) { return core::fail(CoreError::invalid_argument(text)); }

// The object and a copy of its dictionary, for a read-modify-write.
struct Loaded {
  core::SharedObject object;
  Dictionary dict;
};

core::Status write_back(core::DocumentStore& store, ObjectRef ref, Loaded loaded) {
  return toc::write_dict_back(store, ref.num, *loaded.object, std::move(loaded.dict));
}

// A field's dictionary, for the value writers: "field is not a dictionary"
// when it cannot be read as one (store errors included, as the field's
// absence is what the caller needs to hear).
core::Result<Loaded> field_dict(core::DocumentStore& store, ObjectRef field) {
  auto obj = store.resolve(field);
  const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return invalid("field is not a dictionary");
  return Loaded{std::move(*obj), *d};
}

// Off when empty or one of 0, no, off, false (ASCII case ignored).
bool is_off_value(std::string_view value) {
  if (value.empty()) return true;
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "0" || lower == "no" || lower == "off" || lower == "false";
}

// Whether a value names the state written `name`: the name's text or the
// name itself.
bool names_state(const core::Name& name, std::string_view value) { return name == value || name_text(name) == value; }

// The widgets of all fields of the group, each once, in order.
std::vector<ObjectRef> group_widgets(core::DocumentStore& store, const std::vector<ObjectRef>& group) {
  std::vector<ObjectRef> out;
  for (const ObjectRef& f : group)
    for (const ObjectRef& w : field_widgets({&store, f}))
      if (std::none_of(out.begin(), out.end(), [&](const ObjectRef& o) { return o.num == w.num; })) out.push_back(w);
  return out;
}

core::Status set_text_value(const WidgetRef& field, const std::vector<ObjectRef>& group, std::string_view value) {
  core::DocumentStore& store = *field.store;
  // A password is never kept in the file: its field gets no /V, and its
  // widgets show asterisks.
  const bool password = (int_attr(store, field.widget, "Ff") & kFfPassword) != 0;
  for (const ObjectRef& f : group) {
    auto d = field_dict(store, f);
    if (!d) return core::fail(std::move(d.error()));
    if (password) d->dict.remove("V");
    else d->dict.set("V", annot::text_string_object(value));
    if (auto ok = write_back(store, f, std::move(*d)); !ok) return ok;
  }
  for (const ObjectRef& f : group)
    for (const ObjectRef& w : field_widgets({&store, f}))
      if (auto ok = text_appearance({&store, f}, w, value); !ok) return ok;
  return {};
}

// Every widget of the check box shows the one value: a widget whose
// on-state is the value is switched on, every other one Off. A value naming
// no widget's on-state is Off when it reads as off, else the first widget's
// on-state (Yes for a widget without states).
core::Status set_checkbox(const WidgetRef& field, const std::vector<ObjectRef>& group, std::string_view value) {
  core::DocumentStore& store = *field.store;
  const std::vector<ObjectRef> widgets = group_widgets(store, group);
  if (widgets.empty()) return invalid("checkbox has no widget");
  // The on-states as written (the names /AS takes), told by their text.
  std::vector<std::optional<core::Name>> on_states;
  on_states.reserve(widgets.size());
  std::optional<core::Name> named;
  for (const ObjectRef& w : widgets) {
    on_states.push_back(widget_on_state_name(store, w));
    if (!named && on_states.back() && names_state(*on_states.back(), value)) named = on_states.back();
  }
  std::string state;
  if (named) state = *named;
  else if (is_off_value(value)) state = "Off";
  else state = on_states.front().value_or("Yes");
  auto widget_state = [&](std::size_t i) -> std::string {
    if (state == "Off") return state;
    if (!on_states[i]) return i == 0 ? state : std::string("Off");
    return *on_states[i] == state ? state : std::string("Off");
  };
  auto is_field = [&](const ObjectRef& w) {
    return std::any_of(group.begin(), group.end(), [&](const ObjectRef& f) { return f.num == w.num; });
  };
  for (const ObjectRef& f : group) {
    auto d = field_dict(store, f);
    if (!d) return core::fail(std::move(d.error()));
    d->dict.set("V", PdfObject::name(state));
    // A field merged with its widget shows its state in the same dictionary.
    for (std::size_t i = 0; i < widgets.size(); ++i)
      if (widgets[i].num == f.num) d->dict.set("AS", PdfObject::name(widget_state(i)));
    if (auto ok = write_back(store, f, std::move(*d)); !ok) return ok;
  }
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (is_field(widgets[i])) continue;
    if (auto ok = set_widget_state(store, widgets[i], widget_state(i)); !ok) return ok;
  }
  return {};
}

// The kid that matches is found before anything is written, so a value
// that matches no kid leaves the group as it was.
core::Status set_radio(const WidgetRef& field, const std::vector<ObjectRef>& group, std::string_view value) {
  core::DocumentStore& store = *field.store;
  const std::vector<ObjectRef> kids = group_widgets(store, group);
  std::vector<bool> matches(kids.size(), false);
  std::optional<core::Name> state;  // the on-state as written
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const std::optional<core::Name> on = widget_on_state_name(store, kids[i]);
    matches[i] = on && names_state(*on, value);
    if (matches[i] && !state) state = on;
  }
  if (!state) return invalid("value matches no radio kid on-state");
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (auto ok = set_widget_state(store, kids[i], matches[i] ? std::string_view(*state) : std::string_view("Off")); !ok)
      return ok;
  for (const ObjectRef& f : group) {
    auto d = field_dict(store, f);
    if (!d) return core::fail(std::move(d.error()));
    d->dict.set("V", PdfObject::name(*state));
    // A group that is a widget besides its kids shows no state of its own;
    // a field merged with its only widget keeps the state just set.
    const bool is_kid = std::any_of(kids.begin(), kids.end(), [&](const ObjectRef& k) { return k.num == f.num; });
    if (d->dict.contains("Subtype") && !is_kid) d->dict.set("AS", PdfObject::name("Off"));
    if (auto ok = write_back(store, f, std::move(*d)); !ok) return ok;
  }
  return {};
}

// Each value as an option's value: the value itself, or the value of the
// option that shows it. Without options any value is taken.
core::Result<std::vector<std::string>> option_values(const WidgetRef& field, const std::vector<std::string>& values,
                                                     std::vector<std::int64_t>& indices) {
  const std::vector<ChoiceOption> options = choice_options(field);
  if (options.empty()) return values;
  std::vector<std::string> out;
  for (const std::string& v : values) {
    auto at = std::find_if(options.begin(), options.end(), [&](const ChoiceOption& o) { return o.value == v; });
    if (at == options.end())
      at = std::find_if(options.begin(), options.end(), [&](const ChoiceOption& o) { return o.display == v; });
    if (at == options.end()) return invalid("value not in choice options");
    if (std::find(out.begin(), out.end(), at->value) != out.end()) continue;
    out.push_back(at->value);
    indices.push_back(at - options.begin());
  }
  std::sort(indices.begin(), indices.end());
  return out;
}

core::Status set_choice(const WidgetRef& field, const std::vector<ObjectRef>& group,
                        const std::vector<std::string>& values) {
  core::DocumentStore& store = *field.store;
  const FieldKind kind = field_kind(field);
  const bool multiple = kind == FieldKind::ListBox && (int_attr(store, field.widget, "Ff") & kFfMultiSelect) != 0;
  std::vector<std::int64_t> indices;
  auto chosen = option_values(field, values, indices);
  if (!chosen) return core::fail(std::move(chosen.error()));
  if (chosen->size() > 1 && !multiple) return invalid("field takes a single value");
  for (const ObjectRef& f : group) {
    auto d = field_dict(store, f);
    if (!d) return core::fail(std::move(d.error()));
    if (chosen->empty()) {
      d->dict.remove("V");
    } else if (chosen->size() == 1) {
      d->dict.set("V", annot::text_string_object(chosen->front()));
    } else {
      core::Array v;
      for (const std::string& s : *chosen) v.push_back(annot::text_string_object(s));
      d->dict.set("V", PdfObject(std::move(v)));
    }
    // A list box keeps the positions of its selected options in /I, which
    // viewers read before /V.
    if (kind == FieldKind::ListBox) {
      if (indices.empty()) {
        d->dict.remove("I");
      } else {
        core::Array i;
        for (std::int64_t n : indices) i.emplace_back(n);
        d->dict.set("I", PdfObject(std::move(i)));
      }
    }
    if (auto ok = write_back(store, f, std::move(*d)); !ok) return ok;
  }
  for (const ObjectRef& f : group)
    for (const ObjectRef& w : field_widgets({&store, f}))
      if (auto ok = choice_appearance({&store, f}, w, *chosen); !ok) return ok;
  return {};
}

}  // namespace

core::Status set_widget_state(core::DocumentStore& store, ObjectRef widget, std::string_view state) {
  auto edits = store.lock_edits();
  auto obj = store.resolve(widget);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return invalid("widget is not a dictionary");
  Dictionary copy = *d;
  copy.set("AS", PdfObject::name(state));
  return toc::write_dict_back(store, widget.num, **obj, std::move(copy));
}

core::Status set_field_values(const WidgetRef& field, const std::vector<std::string>& values) {
  auto edits = field.store->lock_edits();
  if ((int_attr(*field.store, field.widget, "Ff") & kFfReadOnly) != 0) return invalid("form field is read-only");
  const FieldKind kind = field_kind(field);
  if (kind == FieldKind::ComboBox || kind == FieldKind::ListBox) return set_choice(field, field_group(field), values);
  switch (kind) {
    case FieldKind::PushButton: return invalid("pushbutton fields have no value");
    case FieldKind::Signature: return invalid("signature fields are read-only");
    case FieldKind::Unknown: return invalid("field has no /FT");
    default: break;
  }
  if (values.size() > 1) return invalid("field takes a single value");
  const std::string_view value = values.empty() ? std::string_view() : std::string_view(values.front());
  const std::vector<ObjectRef> group = field_group(field);
  switch (kind) {
    case FieldKind::Text: return set_text_value(field, group, value);
    case FieldKind::CheckBox: return set_checkbox(field, group, value);
    case FieldKind::RadioButton: return set_radio(field, group, value);
    default: break;
  }
  return invalid("field has no /FT");
}

core::Status set_field_value(const WidgetRef& field, std::string_view value) {
  return set_field_values(field, {std::string(value)});
}

core::Status reset_field(const WidgetRef& widget) {
  auto edits = widget.store->lock_edits();
  const WidgetRef field = field_of_widget(widget);
  if (auto dv = field_attr(*field.store, field.widget, "DV")) {
    const std::vector<std::string> values = values_from_object(*dv);
    if (!values.empty()) return set_field_values(field, values);
  }
  auto f = field_dict(*field.store, field.widget);
  if (!f) return core::fail(std::move(f.error()));
  f->dict.remove("V");
  if (auto ok = write_back(*field.store, field.widget, std::move(*f)); !ok) return ok;
  const FieldKind kind = field_kind(field);
  if (kind != FieldKind::Text && kind != FieldKind::ComboBox && kind != FieldKind::ListBox) return {};
  for (const ObjectRef& w : field_widgets(field)) {
    auto ok = kind == FieldKind::Text ? text_appearance(field, w, "") : choice_appearance(field, w, {});
    if (!ok) return ok;
  }
  return {};
}

core::Status form_fill(core::DocumentStore& store, std::string_view name, const std::vector<std::string>& values) {
  auto edits = store.lock_edits();
  const std::vector<ObjectRef> fields = fields_named(store, name);
  if (fields.empty()) return invalid("no form field with that name");
  return set_field_values({&store, fields.front()}, values);
}

core::Status form_fill(core::DocumentStore& store, std::string_view name, std::string_view value) {
  return form_fill(store, name, std::vector<std::string>{std::string(value)});
}

}  // namespace pagewren::edit::form
