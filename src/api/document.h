#pragma once
// The facade document and page handles.
//
// A `Document` is three shared handles: the document store, the page list
// (the page references in document order, read on every page lookup) and the
// journal slot (the undo journal, empty while journalling is off). Copies
// share all three. A `Page` is a snapshot of one lookup: its own store
// handle, its index and its reference.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "api/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::api {

// The page references of a document in page order, behind a reader-writer
// lock. A poisoned lock reads as an empty list and refuses replacement.
class PageList {
 public:
  explicit PageList(std::vector<core::ObjectRef> refs = {}) : refs_(std::move(refs)) {}

  // The number of pages; 0 with a poisoned lock.
  std::uint64_t size() const;
  // A copy of the references; empty with a poisoned lock.
  std::vector<core::ObjectRef> copy() const;
  // The reference of page `index`; none past the end or with a poisoned
  // lock. (Loading one page must not copy the whole list.)
  std::optional<core::ObjectRef> at(std::uint64_t index) const;
  // Swaps in a new list, unless the lock is poisoned.
  void replace(std::vector<core::ObjectRef> refs);

  void poison_for_testing() { lock_.poison(); }

 private:
  mutable core::PoisonableLock lock_{"page list"};
  std::vector<core::ObjectRef> refs_;
};

// One journal checkpoint: the store's edits (change set and trailer
// overrides) as they were when it was saved.
using JournalState = core::EditState;

struct Journal {
  std::vector<JournalState> states;  // oldest first, never empty
  std::size_t position = 0;          // always below states.size()
};

// The journal slot: no journal means journalling is off.
struct JournalSlot {
  mutable core::PoisonableLock lock{"journal"};
  std::optional<Journal> journal;
};

struct Page {
  core::StoreHandle store;
  std::uint64_t index = 0;
  core::ObjectRef page_ref;
};

struct Document {
  core::StoreHandle store;
  std::shared_ptr<PageList> pages;
  std::shared_ptr<JournalSlot> journal;

  // Wraps a freshly opened store: one attempt with the empty password when
  // the document is encrypted and still locked, then the page list.
  static Document from_core(core::StoreHandle store);

  std::uint64_t page_count() const;
  std::vector<core::ObjectRef> page_refs() const;
  // Page `index`'s reference; none past the end.
  std::optional<core::ObjectRef> page_ref(std::uint64_t index) const { return pages->at(index); }
  // Rebuilds the page list from the store's page tree; the tree is walked
  // without holding the page-list lock.
  static void refresh_pages(core::DocumentStore& store, PageList& pages);
  void refresh_pages() const { refresh_pages(*store, *pages); }
  // Syntax "page index {} out of range" past the end; the Password error of
  // require_unlocked while the document is locked.
  Result<Page> load_page(std::uint64_t index) const;

  // ---- journal ----
  void journal_enable() const;
  bool journal_is_enabled() const;
  void journal_save_state() const;
  bool journal_can_undo() const;
  bool journal_can_redo() const;
  bool journal_undo() const;
  bool journal_redo() const;

  // ---- state ----
  // True when the password opens the document (or it is not encrypted);
  // the page list is rebuilt after a successful try. Never fails.
  bool authenticate(core::BytesView password) const;
  // (0, page count - 1); (0, 0) without pages.
  std::pair<std::uint64_t, std::uint64_t> last_location() const;
  // The page count for chapter 0, 0 for any other chapter.
  std::uint64_t chapter_page_count(std::uint64_t chapter) const;

 private:
  bool journal_move(bool forward) const;
};

// The permission word as a signed 32-bit value: 0 while an encrypted
// document is still locked, -4 (all permissions) when it is not encrypted,
// -1 when its /P cannot be read.
std::int64_t permissions(core::DocumentStore& store);
std::int64_t permissions(const Document& doc);

// Whether "/Linearized" stands wholly inside the first 4096 bytes after the
// header.
bool is_linearized(const core::DocumentStore& store);
bool is_linearized(const Document& doc);
// The number of revisions: 1 for a repaired store, otherwise the
// cross-reference sections less the first one of a linearised file (at
// least 1).
std::uint64_t version_count(const core::DocumentStore& store);
std::uint64_t version_count(const Document& doc);

// Password "document needs a password: call authenticate()" while the
// document is encrypted and no password has opened it yet: its strings and
// streams cannot be read, so nothing may pretend they are empty.
Status require_unlocked(const Document& doc);

// ---- state flags; none of them fails ----
// The cross-reference data was rebuilt by repair when the file was opened.
bool is_repaired(const Document& doc);
// Encrypted and still without a file key (no password has opened it yet).
bool lacks_file_key(const Document& doc);
// Encrypted and not opened by the empty password.
bool needs_password(const Document& doc);
// Edited since it was opened.
bool is_dirty(const Document& doc);
// An incremental save can be appended: neither repaired nor redacted.
bool can_save_incrementally(const Document& doc);

}  // namespace pagewren::api
