// The edit state that the undo journal saves and restores.
#include <algorithm>
#include <vector>

#include "core/store.h"

namespace pagewren::core {

namespace {

// One past the highest object number that a reference inside `value` names
// (0 when there is none).
std::uint64_t referenced_bound(const PdfObject& value) {
  std::uint64_t bound = 0;
  std::vector<const PdfObject*> pending{&value};
  while (!pending.empty()) {
    const PdfObject* o = pending.back();
    pending.pop_back();
    if (auto r = o->as_ref()) {
      bound = std::max(bound, std::uint64_t{r->num} + 1);
    } else if (const Array* a = o->as_array()) {
      for (const PdfObject& item : *a) pending.push_back(&item);
    } else if (const Dictionary* d = o->as_dict()) {
      for (const auto& [key, item] : *d) pending.push_back(&item);
    } else if (const PdfStream* s = o->as_stream()) {
      for (const auto& [key, item] : s->dict) pending.push_back(&item);
    }
  }
  return bound;
}

}  // namespace

EditState DocumentStore::edit_state_snapshot() {
  EditState state;
  auto changes = change_lock_.read();
  auto overrides = trailer_lock_.read();
  if (!change_lock_.poisoned()) state.change_set = change_set_;
  if (!trailer_lock_.poisoned()) state.trailer_overrides = trailer_overrides_;
  return state;
}

void DocumentStore::restore_edit_state(EditState state) {
  // A state's own objects are below its counter already; the overrides may
  // name numbers the change set does not hold (taken from a store whose
  // counter moved on, or hung on the trailer by hand). Raising the counter
  // past them keeps a later add_object from reusing one. The counter is
  // read by xref_length_wide whether or not it has been set up.
  std::uint64_t used = 0;
  for (const auto& [key, value] : state.trailer_overrides) used = std::max(used, referenced_bound(value));
  if (!state.change_set.objects.empty()) {
    used = std::max(used, std::uint64_t{state.change_set.objects.rbegin()->first} + 1);
  }
  state.change_set.next_number = std::max(state.change_set.next_number, used);

  auto changes = change_lock_.write();
  auto overrides = trailer_lock_.write();
  if (change_lock_.poisoned() || trailer_lock_.poisoned()) return;
  change_set_.objects.swap(state.change_set.objects);
  change_set_.next_number = state.change_set.next_number;
  change_set_.next_number_set = state.change_set.next_number_set;
  trailer_overrides_ = std::move(state.trailer_overrides);
  note_replacement();
  // The replaced objects are freed with `state`, after the locks are
  // released.
}

}  // namespace pagewren::core
