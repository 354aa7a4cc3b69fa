#pragma once
// Interactive forms, the write side: field values by kind, the drawn
// appearance of text and choice widgets, resetting a field, and filling a
// field found by its full name.
//
// set_field_value checks the read-only flag first, then by kind: text and
// choice fields get /V as a text string (a password field none: its value
// is not kept) and a new normal appearance on each widget (text_appearance); a check box gets /V and every widget's /AS
// (its on-state when that is the value, else Off); a radio group is checked
// for a kid whose on-state is the value before anything is written, then
// every kid's /AS and the group's /V are set. Push buttons, signatures and fields without /FT are
// refused. Failures are invalid-argument errors with the texts below; store
// errors are passed up. A failure after the first write (a later widget's
// appearance) leaves the earlier writes in the change set.
//
// The appearance of a text or choice widget is drawn in Helvetica (/Helv,
// WinAnsiEncoding) with the size and colour of the effective /DA (its own
// font name is not used, so nothing from /DA reaches the stream but two
// numbers); characters WinAnsi lacks are drawn as "?", while /V keeps the
// whole text. A non-finite /DA size counts as automatic. Under the text go
// the widget's /MK background and border (/BS width, style and dashes, or
// /Border); /MK /R turns the appearance through its /Matrix; a comb field
// (/MaxLen cells) gets one character per cell, and a password field one
// asterisk per character, never the value itself.
//
// Locking: every writer holds the store's edit mutex for the whole call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::form {

// Errors (invalid argument): "form field is read-only", "pushbutton fields
// have no value", "signature fields are read-only", "field has no /FT",
// "checkbox has no widget", "value matches no radio kid on-state", "value
// not in choice options", "field is not a dictionary".
core::Status set_field_value(const WidgetRef& field, std::string_view value);
// The field's /DV (inherited) set as its value; without one, /V removed and
// text and choice widgets drawn empty.
core::Status reset_field(const WidgetRef& widget);
// set_field_value on the first terminal field whose full name equals
// `name`; "no form field with that name" otherwise.
core::Status form_fill(core::DocumentStore& store, std::string_view name, std::string_view value);
// Draws the normal appearance of one widget of a text or choice field and
// sets the widget's /AP to << /N ref >>. "widget is not a dictionary".
core::Status text_appearance(const WidgetRef& field, core::ObjectRef widget, std::string_view value);
// Sets the widget's /AS. "widget is not a dictionary".
core::Status set_widget_state(core::DocumentStore& store, core::ObjectRef widget, std::string_view state);

// The frame and the way of writing of a widget's appearance, read from the
// widget and its field.
struct FieldFrame {
  std::vector<double> background;    // /MK /BG: 1, 3 or 4 components; none drawn otherwise
  std::vector<double> border_color;  // /MK /BC, likewise
  double border_width = 1.0;         // 0: no border
  char border_style = 'S';           // S solid, D dashed, B beveled, I inset, U underline
  std::vector<double> dashes{3.0};
  std::int64_t comb_cells = 0;       // > 0: one character per cell
  bool password = false;             // one asterisk per character
};

// The content stream text_appearance writes for a box of w x h (exposed for
// tests and the benchmark of the drawing alone).
std::string text_appearance_content(double w, double h, std::string_view da, bool multiline, std::int64_t quadding,
                                    std::string_view value, const FieldFrame& frame = {});

}  // namespace pagewren::edit::form
