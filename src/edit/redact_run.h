#pragma once
// The redaction run of one page: its Redact annotations become areas, what
// the page shows under them is taken out (redact.h), each area is painted
// with its annotation's interior colour, the Redact annotations are deleted
// together with every other annotation whose rectangle meets an area (its
// popup and its replies too, through the one annotation deletion that
// Page.delete_annot uses), and the store is marked as redacted, so that no incremental save appends
// to the original bytes (which still hold everything that was removed).
//
// A Redact annotation's /Rect (a reference is followed) must be four finite
// numbers: any other ends the run with RedactionFailed before anything is
// changed, since the area it was meant to cover would otherwise keep its
// content while the annotation went. /IC gives the fill: three numbers as
// RGB, one as grey, anything else black.
//
// Locking: holds the store's edit mutex for the whole run. Atomicity: a
// RedactionFailed error (an image under an area that cannot be treated)
// comes before the first write and leaves the document as it was,
// annotations and saving mode included.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/redact.h"

namespace pagewren::edit::redact {

// The references among `refs` whose object is a dictionary (or a stream)
// with /Subtype /Redact, in order; the others are dropped.
std::vector<core::ObjectRef> redact_annot_refs(core::DocumentStore& store, std::span<const core::ObjectRef> refs);

// The area of one Redact annotation: its /Rect, normalised, and its /IC;
// none when the annotation cannot be read. RedactionFailed naming it when
// its /Rect is not four finite numbers.
core::Result<std::optional<RedactArea>> redact_area(core::DocumentStore& store, core::ObjectRef annot);

// The annotations among `refs` (a page's, in order) that the areas meet,
// other than Redact annotations and popups, followed by the replies to them
// (/IRT, at any depth). An annotation without a /Rect of four numbers meets
// nothing.
std::vector<core::ObjectRef> covered_annot_refs(core::DocumentStore& store, std::span<const core::ObjectRef> refs,
                                                std::span<const RedactArea> areas);

core::Result<std::vector<RedactArea>> collect_redact_areas(core::DocumentStore& store,
                                                           std::span<const core::ObjectRef> annots);

// The fills of the areas, in order: "q\n<r g b> rg\n<x y w h> re\nf\nQ\n"
// each (components clamped to 0..1), each followed by the area's overlay
// text, when it has one, in the font resource `font` (nothing without one):
// one line from its top-left corner, clipped to the area.
std::string area_fills(std::span<const RedactArea> areas, std::string_view font = {});

// Applies the Redact annotations of page `index` and returns how many
// there were; 0 (and nothing changed) without any. Errors: InvalidArgument
// "page index out of range" and "page is not a dictionary"; RedactionFailed
// with the cause; store errors.
core::Result<std::uint64_t> apply_redactions(const core::StoreHandle& store, std::uint64_t index,
                                             ImageMode images = ImageMode::Blank);

}  // namespace pagewren::edit::redact
