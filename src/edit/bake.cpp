// Bake (see bake.h).
#include "edit/bake.h"

#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/flatten.h"
#include "edit/form.h"

namespace pagewren::edit::bake {

using core::Dictionary;
using core::PdfObject;

// Any failed step, whether the annotation or the appearance does not resolve or is of another
// kind, gives none and not an error, so callers treat damaged annotations as ones without an
// appearance.
std::optional<core::ObjectRef> normal_appearance_ref(core::DocumentStore& store, core::ObjectRef annot) {
  auto o = store.resolve(annot);
  const Dictionary* d = o && *o ? (*o)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::nullopt;
  const std::optional<core::ObjectRef> n = annot::apn_ref_in(store, *d);
  if (!n) return std::nullopt;
  // The reference alone is not enough: it may lead to a dictionary of states, so the object behind
  // it must prove to be a stream.
  auto stream = store.resolve(*n);
  if (!stream || !*stream || !(*stream)->is_stream()) return std::nullopt;
  return n;
}

// An annotation without /Subtype is not turned away here; only the two named subtypes are. The
// appearance test comes last because it resolves further objects.
bool is_bakeable(core::DocumentStore& store, core::ObjectRef annot) {
  auto o = store.resolve(annot);
  const Dictionary* d = o && *o ? (*o)->dict_or_stream_dict() : nullptr;
  if (d == nullptr || flatten::is_invisible(*d)) return false;
  const PdfObject* subtype = d->get("Subtype");
  if (subtype != nullptr && (subtype->is_name("Widget") || subtype->is_name("Popup"))) return false;
  return normal_appearance_ref(store, annot).has_value();
}

// A reference listed twice in /Annots comes out twice, as nothing here removes duplicates.
std::vector<core::ObjectRef> collect_bake_targets(core::DocumentStore& store, std::span<const core::PdfObject> annots) {
  std::vector<core::ObjectRef> out;
  for (const PdfObject& item : annots) {
    if (auto r = item.as_ref(); r && is_bakeable(store, *r)) out.push_back(*r);
  }
  return out;
}

namespace {

// Flattens, page by page, the targets `pick` chooses from each page's
// /Annots array (in its order, so the page shows them stacked as before).
template <class Pick>
core::Status flatten_pages(core::DocumentStore& store, flatten::Flattener& flattener, Pick pick) {
  // A page that does not resolve or has no annotation array is passed over, but an error from
  // `pick` or flatten_page ends the loop at once, with earlier pages already handled.
  for (core::ObjectRef page : core::pagetree::page_refs(store)) {
    auto o = store.resolve(page);
    const Dictionary* d = o && *o ? (*o)->dict_or_stream_dict() : nullptr;
    if (d == nullptr) continue;
    auto items = annot::page_annots_array(store, *d);
    if (!items) continue;
    auto targets = pick(*items);
    if (!targets) return std::unexpected(std::move(targets.error()));
    if (targets->empty()) continue;
    if (auto s = flattener.flatten_page(page, *targets); !s) return s;
  }
  return {};
}

// Call this only after is_bakeable has accepted the annotation: the appearance is dereferenced
// without a check.
flatten::Target baked_target(core::DocumentStore& store, core::ObjectRef annot) {
  const std::optional<core::ObjectRef> appearance = normal_appearance_ref(store, annot);
  return flatten::Target{annot, appearance, {appearance->num}};
}

core::Status bake_annots(core::DocumentStore& store, flatten::Flattener& flattener) {
  return flatten_pages(store, flattener, [&](const core::Array& items) -> core::Result<std::vector<flatten::Target>> {
    std::vector<flatten::Target> targets;
    for (core::ObjectRef r : collect_bake_targets(store, items)) targets.push_back(baked_target(store, r));
    return targets;
  });
}

// Widgets and annotations together, drawn in /Annots order; then the form
// goes.
core::Status bake_all(core::DocumentStore& store, flatten::Flattener& flattener) {
  // Read once before the loop so that widgets on every page are treated alike.
  const bool regenerate = form::need_appearances(store);
  auto done = flatten_pages(store, flattener, [&](const core::Array& items) -> core::Result<std::vector<flatten::Target>> {
    std::vector<flatten::Target> targets;
    for (const PdfObject& item : items) {
      const auto r = item.as_ref();
      if (!r) continue;
      auto widget = form::widget_target(store, *r, regenerate);
      if (!widget) return std::unexpected(std::move(widget.error()));
      // An empty result without an error means the item gave no widget target. It then gets the
      // annotation test, which refuses /Subtype /Widget, so such a widget is not drawn as a plain
      // annotation.
      if (*widget) targets.push_back(std::move(**widget));
      else if (is_bakeable(store, *r)) targets.push_back(baked_target(store, *r));
    }
    return targets;
  });
  // After a failed page the form stays, since widgets not yet flattened may still belong to it.
  if (!done) return done;
  return form::remove_acroform(store);
}

}  // namespace

core::Status bake(core::DocumentStore& store, bool annots, bool widgets) {
  if (!annots && !widgets) return {};
  auto edit_lock = store.lock_edits();
  // One flattener serves all pages and finish() runs once after them, on failure too, while the
  // edit lock is still held.
  flatten::Flattener flattener(store);
  core::Status done;
  if (widgets && annots) done = bake_all(store, flattener);
  else if (widgets) done = form::flatten_widgets(store, flattener);
  else done = bake_annots(store, flattener);
  flattener.finish();
  return done;
}

}  // namespace pagewren::edit::bake
