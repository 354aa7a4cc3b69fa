/*
 * Opens a document over a core store and keeps what the API needs beside it: a page list, an undo
 * journal and answers about the file's state. A Document holds shared pointers to these parts, so
 * its const methods change state that copies of it see too. The page list is a cache of the page
 * tree, and therefore authenticate and journal_move rebuild it after they change what the store
 * shows. A poisoned lock makes the list read as empty and the journal as disabled.
 */
#include "api/document.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/pagetree.h"
#include "core/xref.h"

namespace pagewren::api {

// ---------------------------------------------------------------------------
// Page list

std::uint64_t PageList::size() const {
  auto g = lock_.read();
  if (lock_.poisoned()) return 0;
  return refs_.size();
}

// The copy is made under the lock, so a caller can walk it while another thread replaces the list.
std::vector<core::ObjectRef> PageList::copy() const {
  auto g = lock_.read();
  if (lock_.poisoned()) return {};
  return refs_;
}

// The bounds check and the read share one lock. Calling size() first and indexing later could
// straddle a replace that shortens the list.
std::optional<core::ObjectRef> PageList::at(std::uint64_t index) const {
  auto g = lock_.read();
  if (lock_.poisoned() || index >= refs_.size()) return std::nullopt;
  return refs_[static_cast<std::size_t>(index)];
}

void PageList::replace(std::vector<core::ObjectRef> refs) {
  auto g = lock_.write();
  // A poisoned list is left as it is; readers already see it as empty.
  if (lock_.poisoned()) return;
  refs_.swap(refs);
  // The old vector is freed after the lock is released, with `refs`.
}

// ---------------------------------------------------------------------------
// Document

Document Document::from_core(core::StoreHandle store) {
  if (store->lacks_file_key()) {
    // Whatever the outcome, the document opens: a store the empty password
    // unlocks is readable from here on, any other stays locked.
    (void)store->authenticate(core::BytesView());
  }
  // Read after the attempt to unlock, so that a document opened by the empty password gets its
  // list from the unlocked store.
  auto refs = core::pagetree::page_refs(*store);
  Document d;
  d.store = std::move(store);
  d.pages = std::make_shared<PageList>(std::move(refs));
  d.journal = std::make_shared<JournalSlot>();
  return d;
}

std::uint64_t Document::page_count() const { return pages->size(); }

std::vector<core::ObjectRef> Document::page_refs() const { return pages->copy(); }

void Document::refresh_pages(core::DocumentStore& store, PageList& pages) {
  pages.replace(core::pagetree::page_refs(store));
}

Result<Page> Document::load_page(std::uint64_t index) const {
  // Tested before the index, so a locked document asks for its password even where the index is
  // out of range too.
  if (auto ok = require_unlocked(*this); !ok) return fail(std::move(ok.error()));
  auto ref = page_ref(index);
  if (!ref) return fail(ApiError::syntax("page index " + std::to_string(index) + " out of range"));
  return Page{store, index, *ref};
}

bool Document::authenticate(core::BytesView password) const {
  // An unencrypted document accepts whatever password it is given.
  if (!store->is_encrypted()) return true;
  if (!store->authenticate(password)) return false;
  // The list made at opening was read while the store was locked, so it is built again.
  refresh_pages();
  return true;
}

std::pair<std::uint64_t, std::uint64_t> Document::last_location() const {
  std::uint64_t n = page_count();
  // The pair is chapter and page. Five pages give {0, 4}; with none, the test keeps the unsigned
  // subtraction from wrapping round.
  return {0, n == 0 ? 0 : n - 1};
}

std::uint64_t Document::chapter_page_count(std::uint64_t chapter) const {
  // The whole document counts as chapter 0; other chapters have no pages.
  return chapter == 0 ? page_count() : 0;
}

// ---------------------------------------------------------------------------
// Journal. A snapshot is taken before the slot's lock and a restore happens
// after it is released: the store's locks and the slot's are never held
// together.

void Document::journal_enable() const {
  JournalState state = store->edit_state_snapshot();
  auto g = journal->lock.write();
  if (journal->lock.poisoned()) return;
  Journal fresh;
  fresh.states.push_back(std::move(state));
  // Enabling again replaces the journal, so the earlier history is dropped and the current state
  // is the only one left.
  journal->journal = std::move(fresh);
}

bool Document::journal_is_enabled() const {
  auto g = journal->lock.read();
  return !journal->lock.poisoned() && journal->journal.has_value();
}

void Document::journal_save_state() const {
  JournalState state = store->edit_state_snapshot();
  auto g = journal->lock.write();
  if (journal->lock.poisoned() || !journal->journal) return;
  Journal& j = *journal->journal;
  // Saving after an undo discards the states that could be redone. With 4 states and position 1,
  // this cuts to 2, the push makes 3 and position becomes 2.
  j.states.resize(j.position + 1);
  j.states.push_back(std::move(state));
  j.position = j.states.size() - 1;
}

bool Document::journal_can_undo() const {
  auto g = journal->lock.read();
  return !journal->lock.poisoned() && journal->journal && journal->journal->position > 0;
}

bool Document::journal_can_redo() const {
  auto g = journal->lock.read();
  // Written as an addition because subtracting from an unsigned size could wrap.
  return !journal->lock.poisoned() && journal->journal &&
         journal->journal->position + 1 < journal->journal->states.size();
}

// Moves the position and copies the state under the slot's lock, then restores the store once the
// inner block has released it. At either end of the history it returns false and changes nothing.
bool Document::journal_move(bool forward) const {
  JournalState state;
  {
    auto g = journal->lock.write();
    if (journal->lock.poisoned() || !journal->journal) return false;
    Journal& j = *journal->journal;
    if (forward) {
      if (j.position + 1 >= j.states.size()) return false;
      ++j.position;
    } else {
      if (j.position == 0) return false;
      --j.position;
    }
    // A copy shares every object with the saved state, which stays intact
    // so that it can be restored again.
    state = j.states[j.position];
  }
  store->restore_edit_state(std::move(state));
  // The restored state may have other pages than the one it replaces.
  refresh_pages();
  return true;
}

bool Document::journal_undo() const { return journal_move(false); }

bool Document::journal_redo() const { return journal_move(true); }

// ---------------------------------------------------------------------------
// Linearisation and revisions

std::int64_t permissions(core::DocumentStore& store) {
  // Locked documents report 0 before anything else is asked. Without encryption the result is -4,
  // which has all bits set but the lowest two.
  if (store.lacks_file_key()) return 0;
  if (!store.is_encrypted()) return -4;
  auto p = store.permissions();
  if (!p) return -1;
  // The cast keeps the sign of the 32-bit value: 0xFFFFF0C0 comes out as -3904.
  return static_cast<std::int32_t>(*p);
}

bool is_linearized(const core::DocumentStore& store) {
  if (!store.source()) return false;
  core::BytesView src = store.source_bytes();
  const std::uint64_t len = src.size();
  const std::uint64_t start = std::min(len, store.header_offset());
  // Looks at no more than 4096 bytes from the header on, and less in a short file: 1000 bytes with
  // the header at 10 leave 990. The search is for plain text, without parsing the object.
  const std::uint64_t window = std::min<std::uint64_t>(len - start, 4096);
  core::BytesView head = src.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(window));
  return head.find(std::string_view("/Linearized")) != core::BytesView::npos;
}

std::uint64_t version_count(const core::DocumentStore& store) {
  if (store.repaired()) return 1;
  const std::uint64_t sections = core::xref::count_sections(store.source_bytes(), store.header_offset(), store.limits());
  const std::uint64_t linearized = is_linearized(store) ? 1 : 0;
  // A linearised file has one cross-reference section more than it has revisions, so 3 sections
  // count as 2 versions. The result is at least 1.
  return sections > linearized ? sections - linearized : 1;
}

std::int64_t permissions(const Document& doc) { return permissions(*doc.store); }
bool is_linearized(const Document& doc) { return is_linearized(*doc.store); }
std::uint64_t version_count(const Document& doc) { return version_count(*doc.store); }

// ---------------------------------------------------------------------------
// State flags

Status require_unlocked(const Document& doc) {
  if (doc.store->lacks_file_key()) return fail(ApiError::password("document needs a password: call authenticate()"));
  return {};
}

bool is_repaired(const Document& doc) { return doc.store->repaired(); }
bool lacks_file_key(const Document& doc) { return doc.store->lacks_file_key(); }
bool needs_password(const Document& doc) {
  return doc.store->is_encrypted() && !doc.store->opens_without_password();
}
bool is_dirty(const Document& doc) { return doc.store->is_dirty(); }
// An incremental save appends to the existing bytes, so it is ruled out after a redaction, whose
// removed content would stay in the file, and after a repair.
bool can_save_incrementally(const Document& doc) { return !doc.store->repaired() && !doc.store->redacted(); }

}  // namespace pagewren::api
