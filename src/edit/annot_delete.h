#pragma once
// Deleting one annotation of a page: its references leave the page's
// /Annots and the annotation object is deleted together with what it owns:
// its normal appearance stream (/AP /N), its file specification (/FS) with
// the embedded files of /EF, and its popup (a /Popup annotation whose
// /Parent, if any, is this annotation; it leaves /Annots too).
//
// Shared objects survive: an object that another annotation of the same
// page still refers to (as its own appearance, file, embedded file or
// popup), or that is itself listed in /Annots, is not deleted. Only a
// stream is deleted as an appearance or embedded file, only a /Popup
// annotation as a popup, and an object typed as something other than an
// annotation (a page, say, listed by a damaged /Annots) is unlinked but not
// deleted. Problems with the annotation's own objects are ignored, so the
// annotation is always unlinked.
//
// A widget leaves the form with it: its reference leaves its parent's /Kids
// and /AcroForm /Fields and /CO (the calculation order), and a parent field
// left without kids is deleted and leaves its own parent's /Kids or /Fields
// and /CO in turn (a parent that is itself an annotation stays). Nothing
// else in the form changes.
//
// Cost: what the page's other annotations refer to is read once and kept
// with the document (checked against the objects written since), so one
// deletion after another from a crowded page costs a pass over /Annots
// each, not a read of every annotation.
//
// Locking: holds the store's edit mutex; not the creation lock.
#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::annot {

// Removes every /Annots reference with the number `num` (whatever its
// generation) and deletes the annotation (read as `num` `gen`). A number
// the page does not list, and a page without /Annots, change nothing.
// "page is not a dictionary" for another page object; store errors of
// reading /Annots, writing the page and deleting the annotation are
// returned.
core::Status delete_annot(core::DocumentStore& store, core::ObjectRef page, std::uint32_t num, std::uint16_t gen);

// The same for several annotations of the page in one pass over /Annots (as
// many deletions one by one would leave the page, at the cost of one).
core::Status delete_annots(core::DocumentStore& store, core::ObjectRef page, std::span<const core::ObjectRef> targets);

}  // namespace pagewren::edit::annot
