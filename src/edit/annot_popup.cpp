/*
 * Reads and writes the two links an annotation can hold to other annotations: /Popup to its popup
 * window and /IRT to the annotation it answers. Readers go through the annotation lookup and turn
 * whatever they cannot follow into an empty result. Writers take the edit lock, check the target
 * or the page's list, and finish by writing a changed copy of the annotation's dictionary. The
 * exception is delete_responses, which leaves the target alone and hands the replies it gathers to
 * delete_annots.
 */
#include "edit/annot_popup.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_delete.h"
#include "edit/edit_util.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

// The reference under `key` of the annotation, if it is one.
std::optional<ObjectRef> ref_entry(const AnnotRef& target, std::string_view key) {
  auto annot = annot_object(target);
  if (!annot) return std::nullopt;
  // The value is taken as stored: a dictionary written directly under the key is no reference and
  // gives none.
  const PdfObject* v = (*annot)->dict_or_stream_dict()->get(key);
  return v != nullptr ? v->as_ref() : std::nullopt;
}

// Whether the object under `ref` is a Popup annotation, which set_popup may
// replace in place.
bool is_popup_object(core::DocumentStore& store, ObjectRef ref) {
  // A dangling, unreadable or differently typed object gives false, which makes set_popup add a
  // new popup instead of overwriting something that is not one.
  auto obj = store.resolve(ref);
  if (!obj || !*obj) return false;
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return false;
  const PdfObject* sub = d->get("Subtype");
  return sub != nullptr && sub->is_name("Popup");
}

}  // namespace

// Weaker than popup_xref: a /Popup holding a direct dictionary or null counts here but yields no
// reference there.
bool has_popup(const AnnotRef& target) {
  auto annot = annot_object(target);
  return annot && (*annot)->dict_or_stream_dict()->contains("Popup");
}

std::optional<ObjectRef> popup_xref(const AnnotRef& target) { return ref_entry(target, "Popup"); }

// The /Subtype of the object is not checked, so any dictionary /Popup refers to has its /Rect
// read. The result is converted with the space of the target's page, the inverse of what set_popup
// does.
std::optional<core::Rect> popup_rect(const AnnotRef& target) {
  auto r = popup_xref(target);
  if (!r) return std::nullopt;
  auto obj = target.store->resolve(*r);
  if (!obj || !*obj) return std::nullopt;
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  return core::pagetree::page_space(*target.store, target.page).page(read_rect(*d));
}

core::Status set_popup(const AnnotRef& target, core::Rect rect) {
  if (auto ok = edit_util::require_finite({rect.x0, rect.y0, rect.x1, rect.y1}); !ok) return ok;
  core::DocumentStore& store = *target.store;
  auto edits = store.lock_edits();
  // Looked up only to fail early: an annotation that cannot be edited must not leave a new popup
  // behind. The dictionary itself is read again further down.
  if (auto annot = annot_object_for_edit(target); !annot) return core::fail(std::move(annot.error()));
  const core::Rect r = core::pagetree::page_space(store, target.page).user(rect);
  Dictionary popup;
  popup.set("Type", PdfObject::name("Annot"));
  popup.set("Subtype", PdfObject::name("Popup"));
  popup.set("Rect", rect_array(r));
  popup.set("Parent", PdfObject(target.annot));

  // A popup replaced in place keeps its object number, so /Annots needs no change. The dictionary
  // is built new, so entries of the old popup other than the four set above are dropped.
  ObjectRef ref;
  if (auto existing = popup_xref(target); existing && is_popup_object(store, *existing)) {
    if (auto ok = store.update_object(existing->num, PdfObject(std::move(popup))); !ok) return ok;
    ref = *existing;
  } else {
    auto added = store.add_object(PdfObject(std::move(popup)));
    if (!added) return core::fail(std::move(added.error()));
    ref = *added;
    // Taken after the edit lock and held only for the append; keep that order wherever both are
    // needed.
    std::lock_guard creating(creation_lock());
    if (auto ok = append_page_annot(store, target.page, ref); !ok) return ok;
  }
  auto original = annot_object(target);
  if (!original) return core::fail(std::move(original.error()));
  Dictionary d = *(*original)->dict_or_stream_dict();
  // The popup is stored and listed before the annotation names it, so a failure in an earlier step
  // leaves /Popup as it was.
  d.set("Popup", PdfObject(ref));
  return write_annot(target, **original, std::move(d));
}

std::uint32_t irt_xref(const AnnotRef& target) {
  auto r = ref_entry(target, "IRT");
  return r ? r->num : 0;
}

core::Status set_irt_xref(const AnnotRef& target, std::uint32_t xref) {
  core::DocumentStore& store = *target.store;
  auto edits = store.lock_edits();
  std::optional<ObjectRef> found;
  // The caller gives only a number; the page's list supplies the full reference to store and
  // proves that the annotation belongs to this page.
  for (const ObjectRef& r : page_annot_refs(store, target.page)) {
    if (r.num == xref) {
      found = r;
      break;
    }
  }
  if (!found) return core::fail(core::CoreError::invalid_argument("set_irt_xref: xref is not an annotation on this page"));
  auto original = annot_object(target);
  if (!original) return core::fail(std::move(original.error()));
  Dictionary d = *(*original)->dict_or_stream_dict();
  d.set("IRT", PdfObject(*found));
  return write_annot(target, **original, std::move(d));
}

core::Status delete_responses(const AnnotRef& target) {
  core::DocumentStore& store = *target.store;
  auto edits = store.lock_edits();
  const std::vector<ObjectRef> refs = page_annot_refs(store, target.page);
  // Seeded with the target and its popup, so the insert below fails for them as it does for a
  // repeat. With target 12 and listed 12, 14, 14, 15, where 14 answers 12 and 15 answers 14, only
  // 14 is collected, once.
  std::unordered_set<std::uint32_t> visited{target.annot.num};
  if (auto own_popup = popup_xref(target)) visited.insert(own_popup->num);
  std::vector<ObjectRef> replies;
  for (const ObjectRef& r : refs) {
    if (!visited.insert(r.num).second) continue;
    auto obj = store.resolve(r);
    if (!obj || !*obj) continue;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) continue;
    const PdfObject* irt = d->get("IRT");
    const auto irt_ref = irt != nullptr ? irt->as_ref() : std::nullopt;
    // Compared by object number alone; the generation plays no part.
    if (irt_ref && irt_ref->num == target.annot.num) replies.push_back(r);
  }
  // One pass over the page for all of them: deleting one by one would read
  // every annotation of the page again for each reply.
  if (replies.empty()) return {};
  return delete_annots(store, target.page, replies);
}

}  // namespace pagewren::edit::annot
