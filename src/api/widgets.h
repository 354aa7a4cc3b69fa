#pragma once
// Facade of form widgets and of the document's form: the handle behind a
// Python Widget, the widgets of a page, widget creation, the properties and
// value operations of one widget, and the document-level form members.
//
// A WidgetHandle holds its own shared handle onto the store and the widget
// annotation's reference; it never becomes invalid (a widget deleted
// meanwhile reads as defaults and refuses values).
//
// Readers never fail. The writers convert engine errors with
// ApiError::from_core: the form's refusals ("form field is read-only",
// "value matches no radio kid on-state", ...) and "invalid font name" become
// Syntax errors carrying "invalid argument: ..."; "page index out of range"
// of add_widget becomes Unsupported. Writers hold the store's edit mutex in
// the engine; nothing here releases the interpreter lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/annots.h"
#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "edit/annot_ref.h"
#include "edit/annot_widget.h"
#include "edit/form.h"

namespace pagewren::api {

using edit::annot::WidgetSpec;
using edit::form::FieldKind;

struct WidgetHandle {
  core::StoreHandle store;
  core::ObjectRef widget;

  edit::WidgetRef ref() const { return {store.get(), widget}; }
  // The colour and the font name of the widget's effective /DA.
  std::vector<double> text_color() const;
  std::string text_font() const;
};

// The field types add_widget takes, under the names the module gives them
// (WIDGET_TYPE_UNKNOWN 0, WIDGET_TYPE_BUTTON 1, ..., WIDGET_TYPE_TEXT 7).
struct WidgetTypeName {
  const char* name;
  int code;
};
std::span<const WidgetTypeName> widget_type_names();

// The widgets of the page at the page's index, in /Annots order; empty for a
// page that is gone.
std::vector<WidgetHandle> widgets(const Page& page);
// A new field and widget on the page.
Result<WidgetHandle> add_widget(const Page& page, const WidgetSpec& request);

namespace widget {

// The numbering of field kinds that add_widget takes and Widget.field_type
// reports: PushButton 1, CheckBox 2, ComboBox 3, ListBox 4, RadioButton 5,
// Signature 6, Text 7, Unknown 0.
int field_type_code(FieldKind kind);
// "Text", "CheckBox", ..., "Unknown".
std::string_view field_type_string(FieldKind kind);

FieldKind field_kind(const WidgetHandle& w);
core::Rect rect(const WidgetHandle& w);
std::string field_name(const WidgetHandle& w);
std::optional<std::string> field_label(const WidgetHandle& w);
std::optional<std::string> field_value(const WidgetHandle& w);
// Every value of the field's /V (several for a multiple-choice list box).
std::vector<std::string> field_values(const WidgetHandle& w);
std::int64_t field_flags(const WidgetHandle& w);
std::vector<std::string> choice_values(const WidgetHandle& w);
// The options of /Opt, [value display] pairs told apart.
std::vector<edit::form::ChoiceOption> choice_options(const WidgetHandle& w);
std::vector<std::string> button_states(const WidgetHandle& w);
std::optional<std::vector<double>> border_color(const WidgetHandle& w);
std::optional<std::vector<double>> fill_color(const WidgetHandle& w);
std::string border_style(const WidgetHandle& w);
double border_width(const WidgetHandle& w);
std::optional<std::vector<std::int64_t>> border_dashes(const WidgetHandle& w);
double text_fontsize(const WidgetHandle& w);
std::int64_t text_maxlen(const WidgetHandle& w);
std::int64_t text_format(const WidgetHandle& w);
std::optional<std::string> button_caption(const WidgetHandle& w);
int field_display(const WidgetHandle& w);
// Whether a signature field has a /V; none for other kinds.
std::optional<bool> is_signed(const WidgetHandle& w);
std::optional<std::uint32_t> rb_parent(const WidgetHandle& w);
std::optional<std::string> on_state(const WidgetHandle& w);

// The value written into the widget's field, with the field's checks.
Status set_field_value(const WidgetHandle& w, std::string_view value);
// Several values (a multiple-choice list box).
Status set_field_values(const WidgetHandle& w, const std::vector<std::string>& values);
// The field set back to its default value, or cleared.
Status reset(const WidgetHandle& w);

}  // namespace widget

// ---- the document's form ----

// Full names of the terminal fields, in field order.
std::vector<std::string> form_field_names(const Document& doc);
bool is_form_pdf(const Document& doc);
bool has_acroform(const Document& doc);
bool need_appearances(const Document& doc);
Status set_need_appearances(const Document& doc, bool value);
std::vector<std::string> form_fonts(const Document& doc);
std::int32_t get_sigflags(const Document& doc);
// Sets the terminal fields whose full name is `name`.
Status form_fill(const Document& doc, std::string_view name, std::string_view value);
Status form_fill(const Document& doc, std::string_view name, const std::vector<std::string>& values);

}  // namespace pagewren::api
