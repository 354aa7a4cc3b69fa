#pragma once
// Bake: flattens the document's annotations and/or widgets into page
// content (see flatten.h for the drawing, the placement and what is
// deleted). With `widgets`, every widget is flattened and the interactive
// form removed, as form::form_flatten does; with `annots`, every other
// annotation that has a normal appearance stream is drawn and removed. With
// both, each page's widgets and annotations are drawn together in /Annots
// order, so that they stack on the page as they did as annotations.
//
// Annotations that bake leaves alone: widgets (when `annots` alone is
// asked), popups, annotations flagged Hidden or NoView, annotations whose
// /AP /N is not a reference to a stream (a dictionary of states, or a
// stream written directly), and annotation dictionaries written directly
// into /Annots.
//
// Errors and locking as in flatten.h.
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::bake {

// The annotation's /AP /N when it is a reference to a stream; none
// otherwise.
std::optional<core::ObjectRef> normal_appearance_ref(core::DocumentStore& store, core::ObjectRef annot);

// Whether bake draws the annotation: it is a dictionary, not a widget or a
// popup, not Hidden or NoView, and has a normal appearance stream.
bool is_bakeable(core::DocumentStore& store, core::ObjectRef annot);

// The bakeable references among /Annots items, in order.
std::vector<core::ObjectRef> collect_bake_targets(core::DocumentStore& store, std::span<const core::PdfObject> annots);

// With neither flag nothing changes.
core::Status bake(core::DocumentStore& store, bool annots, bool widgets);

}  // namespace pagewren::edit::bake
