#pragma once
// What the annotations of a document are known to be, kept with the store
// so that an edit on a crowded page or form costs what it changes, not a
// read of every annotation:
//
// - the page last given an annotation: the numbers its /Annots lists and
//   the /NM ids of those annotations, so that a new annotation's id is
//   found without reading the others (PageIds);
// - how many listed annotations of the whole document name each object as
//   an appearance (a stream of /AP /N, /D or /R, or one of their states),
//   so that a stream another annotation shows too is copied before it is
//   rewritten (appearance_shared).
//
// Each record notes the epoch it was last true at and, asked again, looks
// only at the objects written since (DocumentStore::written_since): a
// written annotation is read again, a written page's /Annots listed again,
// and a change it cannot follow (undo, a new or removed page) makes it
// read everything afresh.
//
// Locking: callers hold the store's edit mutex (the records are updated in
// place).
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::annot {

// The ids in use on one page and the first free number of each id prefix.
class PageIds {
 public:
  // The first id "<prefix><n>" (n = 0, 1, ...) no listed annotation of the
  // page has.
  std::string free_id(std::string_view prefix);

 private:
  friend class PageIdsAccess;
  std::set<std::string, std::less<>> ids_;
  std::vector<std::pair<std::string, std::uint64_t>> next_;  // prefix, numbers below are taken
};

// The record of `page`, brought up to date. The caller holds it: the
// document may not keep it (its cache full, or the key object edited).
std::shared_ptr<PageIds> page_ids(core::DocumentStore& store, core::ObjectRef page);
// Notes that `annot` was just listed on `page` (the page being the last
// object written), with the id `nm`, or as a popup (no id) when `nm` is
// null, so that the record holds without a new read.
void note_listed(core::DocumentStore& store, core::ObjectRef page, core::ObjectRef annot, const std::string* nm);

// Whether a listed annotation other than `annot` names `stream` as an
// appearance.
bool appearance_shared(core::DocumentStore& store, std::uint32_t stream, std::uint32_t annot);

}  // namespace pagewren::edit::annot
