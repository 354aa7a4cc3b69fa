#pragma once
// Interactive forms, the write side: field values by kind, resetting a
// field, and filling fields found by their full name.
//
// Terminal fields that share one full name are one field to fill (some
// producers write each button of a radio group, or each copy of a text
// field, as a field of its own): a value given to one of them is given to
// all, and the buttons of all of them make one group.
//
// set_field_value checks the read-only flag first, then by kind: text
// fields get /V as a text string (a password field none: its value is not
// kept) and a new normal appearance on each widget (form_appearance.h);
// choice fields take an option's value or its display text, store the
// value (several, in an array, for a multiple-choice list box, with the
// indices of the options in /I) and draw each widget; a check box gets /V
// and every widget's /AS (its on-state when that is the value, else Off);
// a radio group is checked for a kid whose on-state is the value before
// anything is written, then every kid's /AS and the group's /V are set.
// Push buttons, signatures and fields without /FT are refused. Failures are
// invalid-argument errors with the texts below; store errors are passed
// up. A failure after the first write (a later widget's appearance) leaves
// the earlier writes in the change set.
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
#include "edit/form_appearance.h"

namespace pagewren::edit::form {

// Errors (invalid argument): "form field is read-only", "pushbutton fields
// have no value", "signature fields are read-only", "field has no /FT",
// "checkbox has no widget", "value matches no radio kid on-state", "value
// not in choice options", "field takes a single value", "field is not a
// dictionary".
core::Status set_field_value(const WidgetRef& field, std::string_view value);
// Several values: only a multiple-choice list box takes more than one.
core::Status set_field_values(const WidgetRef& field, const std::vector<std::string>& values);
// The field's /DV (inherited) set as its value; without one, /V removed and
// text and choice widgets drawn empty.
core::Status reset_field(const WidgetRef& widget);
// set_field_values on the fields whose full name is `name`; "no form field
// with that name" when there is none.
core::Status form_fill(core::DocumentStore& store, std::string_view name, std::string_view value);
core::Status form_fill(core::DocumentStore& store, std::string_view name, const std::vector<std::string>& values);
// Sets the widget's /AS. "widget is not a dictionary".
core::Status set_widget_state(core::DocumentStore& store, core::ObjectRef widget, std::string_view state);

}  // namespace pagewren::edit::form
