#pragma once
// Popups and replies of an annotation: its /Popup (a separate Popup
// annotation pointing back through /Parent) and its /IRT (the annotation it
// replies to, on the same page).
//
// Popup rectangles are exchanged in page space (the page as displayed, see
// core::PageSpace) and stored in user space.
//
// Readers never fail. Writers fail with the errors of the annotation lookup
// ("annotation is not a dictionary"), "page is not a dictionary", the
// invalid argument "set_irt_xref: xref is not an annotation on this page",
// "non-finite number" for a popup rectangle, or store errors; each checks
// what it can before its first write.
//
// Locking: writers hold the store's edit mutex; set_popup takes the creation
// lock around its /Annots append.
#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::annot {

// Whether the dictionary has the key /Popup, whatever its value.
bool has_popup(const AnnotRef& target);
// /Popup when it is a reference.
std::optional<core::ObjectRef> popup_xref(const AnnotRef& target);
// The /Rect of the dictionary /Popup names, in page space, normalised.
std::optional<core::Rect> popup_rect(const AnnotRef& target);
// Creates the popup << /Type /Annot /Subtype /Popup /Rect /Parent >> with the
// rectangle (page space, stored in user space, normalised), or replaces the Popup
// annotation /Popup already names in place. A new popup is appended to
// /Annots and named by /Popup.
core::Status set_popup(const AnnotRef& target, core::Rect rect);

// The object number /IRT refers to; 0 when it is no reference.
std::uint32_t irt_xref(const AnnotRef& target);
// /IRT becomes a reference to the listed annotation of the same page with
// number `xref` (popups are not listed).
core::Status set_irt_xref(const AnnotRef& target, std::uint32_t xref);

// Deletes (delete_annots, which takes their popups along) every listed
// annotation of the page whose /IRT refers to the target's number. Only
// direct replies: the target, its popup and replies to replies stay. Each
// annotation is visited once, so nothing is deleted twice.
core::Status delete_responses(const AnnotRef& target);

}  // namespace pagewren::edit::annot
