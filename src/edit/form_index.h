#pragma once
// The terminal fields of the form by full name, kept with the document so
// that a fill by name, or the group of a field, costs a lookup instead of a
// walk over the whole field tree.
//
// The record is the walk of form::terminal_fields with each field's full
// name, and what it was read from: the catalog, the form dictionary, the
// /Fields and /Kids arrays given by reference, and for every field-tree
// object the entries that decide the walk and the names (/T, /Kids,
// /Parent, /FT, /Subtype). It holds while nothing written since changed
// those: a fill, which writes /V, /AS and /AP, keeps it; a new field, a
// renamed one or a deleted one makes the next lookup walk again.
//
// Locking: callers hold the store's edit mutex (the record is updated in
// place).
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/store.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::form {

// The terminal fields whose full name is `name`, in walk order.
std::vector<core::ObjectRef> fields_named(core::DocumentStore& store, std::string_view name);

// The full names of the terminal fields, in walk order.
std::vector<std::string> terminal_field_names(core::DocumentStore& store);

// The field and the other terminal fields of its full name, in walk order
// (same-named fields, as some producers write the buttons of one radio
// group, are one field to fill); the field alone when it is not among the
// terminal fields.
std::vector<core::ObjectRef> field_group(const WidgetRef& field);

}  // namespace pagewren::edit::form
