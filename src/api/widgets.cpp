/*
 * Connects widget handles and documents to the form engine, adding little logic of its own. What
 * matters in each call is which object it addresses: type, name, value and choices are asked of
 * the field, found through field_of, while box, border, colours and caption are asked of the
 * widget annotation. Nothing is cached in a handle, so each property is read from the store again
 * on every call. Writers turn the engine's result into a Status or Result, and readers give plain
 * values or none.
 */
#include "api/widgets.h"

#include <utility>

#include "edit/form_index.h"
#include "edit/form_values.h"

namespace pagewren::api {

namespace ef = edit::form;

// The whole /DA string is parsed on each call and one part kept; text_font does the same for the
// font name.
std::vector<double> WidgetHandle::text_color() const { return ef::parse_da(ef::da_string(ref())).color; }

std::string WidgetHandle::text_font() const { return ef::parse_da(ef::da_string(ref())).font; }

std::span<const WidgetTypeName> widget_type_names() {
  namespace ea = edit::annot;
  // Static storage is what lets the returned span outlive the call.
  static constexpr WidgetTypeName kNames[] = {
      {"WIDGET_TYPE_UNKNOWN", ea::kWidgetUnknown},   {"WIDGET_TYPE_BUTTON", ea::kWidgetPushButton},
      {"WIDGET_TYPE_CHECKBOX", ea::kWidgetCheckBox}, {"WIDGET_TYPE_COMBOBOX", ea::kWidgetComboBox},
      {"WIDGET_TYPE_LISTBOX", ea::kWidgetListBox},   {"WIDGET_TYPE_RADIOBUTTON", ea::kWidgetRadioButton},
      {"WIDGET_TYPE_SIGNATURE", ea::kWidgetSignature}, {"WIDGET_TYPE_TEXT", ea::kWidgetText},
  };
  return kNames;
}

// Each handle gets its own copy of the page's store handle, so it does not depend on the Page
// object afterwards.
std::vector<WidgetHandle> widgets(const Page& page) {
  std::vector<WidgetHandle> out;
  for (const core::ObjectRef& r : ef::page_widgets(*page.store, page.index)) out.push_back({page.store, r});
  return out;
}

Result<WidgetHandle> add_widget(const Page& page, const WidgetSpec& request) {
  auto made = edit::annot::add_widget(*page.store, page.index, request);
  if (!made) return fail(ApiError::from_core(std::move(made.error())));
  // The engine returns just the new widget's reference; paired with the page's store it becomes a
  // full handle.
  return WidgetHandle{page.store, *made};
}

namespace widget {

namespace {
// In PDF a field may have several widgets as its kids, or be merged with a single one. Entries
// such as the value belong to the field, so going through here gives widgets of one field the same
// answer.
edit::WidgetRef field_of(const WidgetHandle& w) { return ef::field_of_widget(w.ref()); }
}  // namespace

int field_type_code(FieldKind kind) {
  namespace ea = edit::annot;
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // missing here. Values without a case end at the unknown code below.
  switch (kind) {
    case FieldKind::PushButton: return ea::kWidgetPushButton;
    case FieldKind::CheckBox: return ea::kWidgetCheckBox;
    case FieldKind::ComboBox: return ea::kWidgetComboBox;
    case FieldKind::ListBox: return ea::kWidgetListBox;
    case FieldKind::RadioButton: return ea::kWidgetRadioButton;
    case FieldKind::Signature: return ea::kWidgetSignature;
    case FieldKind::Text: return ea::kWidgetText;
    case FieldKind::Unknown: break;
  }
  return ea::kWidgetUnknown;
}

std::string_view field_type_string(FieldKind kind) { return ef::field_kind_name(kind); }

FieldKind field_kind(const WidgetHandle& w) { return ef::field_kind(field_of(w)); }
core::Rect rect(const WidgetHandle& w) { return ef::widget_rect(w.ref()); }
std::string field_name(const WidgetHandle& w) { return ef::field_name(field_of(w)); }
std::optional<std::string> field_label(const WidgetHandle& w) { return ef::field_label(w.ref()); }

std::optional<std::string> field_value(const WidgetHandle& w) {
  const edit::WidgetRef f = field_of(w);
  auto v = ef::field_attr(*f.store, f.widget, "V");
  // A field without /V gives none, which callers can tell from an empty string.
  if (!v) return std::nullopt;
  return ef::value_from_object(*v);
}

std::vector<std::string> field_values(const WidgetHandle& w) {
  const edit::WidgetRef f = field_of(w);
  auto v = ef::field_attr(*f.store, f.widget, "V");
  // Here a missing /V gives an empty list instead of none.
  if (!v) return {};
  return ef::values_from_object(*v);
}

std::int64_t field_flags(const WidgetHandle& w) {
  const edit::WidgetRef f = field_of(w);
  // /Ff is a set of bits defined by PDF, so test single bits and do not compare the whole number.
  return ef::int_attr(*f.store, f.widget, "Ff");
}

std::vector<std::string> choice_values(const WidgetHandle& w) { return ef::choice_values(field_of(w)); }
std::vector<ef::ChoiceOption> choice_options(const WidgetHandle& w) { return ef::choice_options(field_of(w)); }
std::vector<std::string> button_states(const WidgetHandle& w) { return ef::button_states(w.ref()); }
// BC and BG are the border and background entries of the widget's /MK dictionary.
std::optional<std::vector<double>> border_color(const WidgetHandle& w) { return ef::mk_color(w.ref(), "BC"); }
std::optional<std::vector<double>> fill_color(const WidgetHandle& w) { return ef::mk_color(w.ref(), "BG"); }
std::string border_style(const WidgetHandle& w) { return ef::border_style(w.ref()); }
double border_width(const WidgetHandle& w) { return ef::border_width(w.ref()); }
std::optional<std::vector<std::int64_t>> border_dashes(const WidgetHandle& w) { return ef::border_dashes(w.ref()); }
double text_fontsize(const WidgetHandle& w) { return ef::text_fontsize(w.ref()); }
std::int64_t text_maxlen(const WidgetHandle& w) { return ef::int_attr(*w.store, w.widget, "MaxLen"); }
// Reads /Q, the alignment of the text: PDF defines 0 as left, 1 as centred and 2 as right.
std::int64_t text_format(const WidgetHandle& w) { return ef::int_attr(*w.store, w.widget, "Q"); }
std::optional<std::string> button_caption(const WidgetHandle& w) { return ef::button_caption(w.ref()); }
int field_display(const WidgetHandle& w) { return ef::field_display(w.ref()); }

std::optional<bool> is_signed(const WidgetHandle& w) {
  // Keeps "not a signature field" apart from "unsigned": a check box gives none, an empty
  // signature field false. True means that a /V is present, not that the signature has been
  // verified.
  if (field_kind(w) != FieldKind::Signature) return std::nullopt;
  return ef::field_attr(*w.store, w.widget, "V").has_value();
}

std::optional<std::uint32_t> rb_parent(const WidgetHandle& w) { return ef::rb_parent(w.ref()); }
std::optional<std::string> on_state(const WidgetHandle& w) { return ef::on_state(w.ref()); }

// The value is written to the field, not to this one widget, so other widgets of the same field
// share it.
Status set_field_value(const WidgetHandle& w, std::string_view value) {
  return from_core(ef::set_field_value(field_of(w), value));
}

Status set_field_values(const WidgetHandle& w, const std::vector<std::string>& values) {
  return from_core(ef::set_field_values(field_of(w), values));
}

// Passes the widget's own reference, where the two setters above pass the field's.
Status reset(const WidgetHandle& w) { return from_core(ef::reset_field(w.ref())); }

}  // namespace widget

std::vector<std::string> form_field_names(const Document& doc) {
  // The guard lives until the names have been collected, so a writer holding the same lock cannot
  // change the fields halfway through the walk.
  auto edits = doc.store->lock_edits();
  return ef::terminal_field_names(*doc.store);
}

bool is_form_pdf(const Document& doc) { return ef::is_form_pdf(*doc.store); }
// Asks just whether the form dictionary can be found; a true result does not say that the form has
// fields.
bool has_acroform(const Document& doc) { return ef::acroform_dict(*doc.store).has_value(); }
bool need_appearances(const Document& doc) { return ef::need_appearances(*doc.store); }
Status set_need_appearances(const Document& doc, bool value) {
  return from_core(ef::set_need_appearances(*doc.store, value));
}
std::vector<std::string> form_fonts(const Document& doc) { return ef::form_fonts(*doc.store); }
std::int32_t get_sigflags(const Document& doc) { return ef::get_sigflags(*doc.store); }
// Works by name and needs no widget handle. The overload below takes a list, for fields that hold
// several values.
Status form_fill(const Document& doc, std::string_view name, std::string_view value) {
  return from_core(ef::form_fill(*doc.store, name, value));
}
Status form_fill(const Document& doc, std::string_view name, const std::vector<std::string>& values) {
  return from_core(ef::form_fill(*doc.store, name, values));
}

}  // namespace pagewren::api
