/*
 * Keeps two records derived from the document's annotations, so that repeated edits need not read
 * them all again: the ids in use on one page, and how many listed annotations name each
 * appearance. Both follow one scheme: a record remembers the store epoch at which it was true, and
 * the next use asks which objects were written since. Writes to known annotations are patched in
 * place, while a change the record cannot follow makes it be built anew. A caller that adds an
 * annotation reports it through note_listed, which spares the page's ids a rebuild.
 */
#include "edit/annot_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

// Object number 0 heads the free list in a PDF and is no real object, so this key cannot collide
// with values kept for one.
constexpr ObjectRef kDocumentKey{0, 0};

// The indirect /Annots entries of a page and the number of an /Annots
// array given by reference (0 for none).
struct Listing {
  std::vector<std::uint32_t> annots;
  std::uint32_t array = 0;
};

// Duplicates stay in the list: Users counts listings, and its later unlist calls must match them
// one for one.
Listing listing_of(core::DocumentStore& store, std::uint32_t page) {
  Listing out;
  auto obj = store.load_object(page);
  const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return out;
  // The number is taken before the array is read, so an array that cannot be read is still watched
  // and a later write to it is noticed.
  if (const PdfObject* a = d->get("Annots"); a != nullptr && a->as_ref()) out.array = a->as_ref()->num;
  auto items = page_annots_array(store, *d);
  if (!items) return out;
  out.annots.reserve(items->size());
  for (const PdfObject& item : *items)
    if (auto r = item.as_ref()) out.annots.push_back(r->num);
  return out;
}

// The returned pointer looks into `v` or, for a reference, into the object kept alive by `hold`.
// The caller must keep both while using it.
const Dictionary* dict_value(core::DocumentStore& store, const PdfObject* v, core::SharedObject& hold) {
  if (v == nullptr) return nullptr;
  if (auto r = v->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return nullptr;
    hold = std::move(*obj);
    return hold->dict_or_stream_dict();
  }
  return v->dict_or_stream_dict();
}

// The objects an annotation names as appearances: the streams of /AP /N,
// /D and /R, or of their states.
std::vector<std::uint32_t> appearances_of(core::DocumentStore& store, std::uint32_t annot) {
  std::vector<std::uint32_t> out;
  auto obj = store.load_object(annot);
  const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return out;
  core::SharedObject hold;
  const Dictionary* ap = dict_value(store, d->get("AP"), hold);
  if (ap == nullptr) return out;
  auto add = [&](const PdfObject& v) {
    // Each number is added once, so an annotation counts as one user however often it names a
    // stream: /N and /D both naming 5 give just 5. appearance_shared relies on this when it
    // subtracts one.
    if (auto r = v.as_ref(); r && std::find(out.begin(), out.end(), r->num) == out.end()) out.push_back(r->num);
  };
  for (const char* key : {"N", "D", "R"}) {
    const PdfObject* v = ap->get(key);
    if (v == nullptr) continue;
    add(*v);
    // A direct dictionary holds one appearance per state, so its values are added instead.
    if (const Dictionary* states = v->as_dict())
      for (const auto& [state, stream] : *states) add(stream);
  }
  return out;
}

std::string nm_of(core::DocumentStore& store, std::uint32_t annot) {
  auto obj = store.load_object(annot);
  const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  const PdfObject* nm = d != nullptr ? d->get("NM") : nullptr;
  if (nm == nullptr || !nm->as_string()) return {};
  return text_string_to_utf8(nm->as_string()->bytes);
}

// The distinct numbers of a list of writes.
std::vector<std::uint32_t> distinct(const std::vector<std::uint32_t>& written) {
  std::vector<std::uint32_t> out = written;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- the ids of one page ----

struct PageRecord {
  std::uint32_t page = 0;
  std::uint64_t checked_at = 0;
  std::uint32_t array = 0;
  std::unordered_map<std::uint32_t, std::string> nm;  // listed annotation -> its id
  // Counts the annotations per id, as a damaged page may use one id twice. An id is in `ids`
  // exactly while its count here is above zero.
  std::map<std::string, std::uint32_t, std::less<>> counts;
  PageIds ids;
};

}  // namespace

// Lets the helpers of this source change the private parts of PageIds while other users get only
// its public side.
class PageIdsAccess {
 public:
  static std::set<std::string, std::less<>>& ids(PageIds& p) { return p.ids_; }
  static void forget_hints(PageIds& p) { p.next_.clear(); }
};

// Tries prefix0, prefix1 and so on, starting at the number found last time for this prefix. With
// "a0" and "a1" taken it returns "a2" and remembers 2. The id is not reserved: a second call
// returns "a2" again until an annotation with that id is recorded.
std::string PageIds::free_id(std::string_view prefix) {
  auto hint = std::find_if(next_.begin(), next_.end(), [&](const auto& e) { return e.first == prefix; });
  if (hint == next_.end()) hint = next_.insert(next_.end(), {std::string(prefix), 0});
  std::string id;
  for (std::uint64_t n = hint->second;; ++n) {
    id.assign(prefix);
    id += std::to_string(n);
    if (!ids_.contains(id)) {
      hint->second = n;
      return id;
    }
  }
}

namespace {

void add_id(PageRecord& rec, const std::string& id) {
  if (rec.counts[id]++ == 0) PageIdsAccess::ids(rec.ids).insert(id);
}

void remove_id(PageRecord& rec, const std::string& id) {
  auto it = rec.counts.find(id);
  if (it == rec.counts.end()) return;
  if (--it->second == 0) {
    rec.counts.erase(it);
    PageIdsAccess::ids(rec.ids).erase(id);
    // A hint promises that lower numbers are taken. Removing an id may break that, so the hints go
    // and the next search starts at 0.
    PageIdsAccess::forget_hints(rec.ids);
  }
}

std::shared_ptr<PageRecord> build_page(core::DocumentStore& store, ObjectRef page) {
  auto rec = std::make_shared<PageRecord>();
  rec->page = page.num;
  // Read before the page, so a write that happens during the build is seen as newer than the
  // record.
  rec->checked_at = store.epoch();
  const Listing listing = listing_of(store, page.num);
  rec->array = listing.array;
  for (std::uint32_t a : listing.annots) {
    // An annotation listed twice must count once, or its id would stay taken after a rename.
    if (rec->nm.contains(a)) continue;
    // Popups are not listed annotations; their ids do not count.
    if (!is_listed_annot(store, {a, 0})) continue;
    std::string id = nm_of(store, a);
    add_id(*rec, id);
    rec->nm.emplace(a, std::move(id));
  }
  return rec;
}

// Brings the kept record up to date, or returns null when it must be rebuilt. Only one page's
// record is kept per document, so asking for another page replaces it.
std::shared_ptr<PageRecord> current_page_record(core::DocumentStore& store, ObjectRef page) {
  auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::PageAnnots);
  if (!last) return nullptr;
  auto rec = std::const_pointer_cast<PageRecord>(std::static_pointer_cast<const PageRecord>(last));
  if (rec->page != page.num) return nullptr;
  auto written = store.written_since(rec->checked_at);
  // The store cannot tell what was written since then, so nothing in the record can be relied on.
  if (!written) return nullptr;
  for (std::uint32_t n : distinct(*written)) {
    // A write to the page or its /Annots array may have changed which annotations are listed,
    // which re-reading single ids would not show.
    if (n == rec->page || (rec->array != 0 && n == rec->array)) return nullptr;
    auto it = rec->nm.find(n);
    if (it == rec->nm.end()) continue;
    std::string id = nm_of(store, n);
    if (id == it->second) continue;
    // Removed and added through the counts: if two annotations share "x" and one becomes "y", "x"
    // drops from 2 to 1 and stays taken.
    remove_id(*rec, it->second);
    add_id(*rec, id);
    it->second = std::move(id);
  }
  rec->checked_at = store.epoch();
  return rec;
}

}  // namespace

std::shared_ptr<PageIds> page_ids(core::DocumentStore& store, ObjectRef page) {
  auto rec = current_page_record(store, page);
  if (!rec) {
    rec = build_page(store, page);
    store.keep_derived_value(kDocumentKey, core::DerivedKind::PageAnnots, rec, rec->checked_at);
  }
  // The pointer shares ownership of the whole record but points at its ids, so they stay alive
  // after the store drops the record. As records are patched in place, a holder also sees later
  // updates.
  return std::shared_ptr<PageIds>(rec, &rec->ids);
}

// Call it after the page and the annotation are written: the writes are then accepted as known and
// the epoch moves past them. With a null `nm` the epoch moves but no id is counted.
void note_listed(core::DocumentStore& store, ObjectRef page, ObjectRef annot, const std::string* nm) {
  auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::PageAnnots);
  if (!last) return;
  auto rec = std::const_pointer_cast<PageRecord>(std::static_pointer_cast<const PageRecord>(last));
  auto written = store.written_since(rec->checked_at);
  // Only the page (and the new annotation) written since the record was
  // last true: it holds with the annotation added. Otherwise it is dropped.
  const bool ours = rec->page == page.num && written &&
                    std::all_of(written->begin(), written->end(),
                                [&](std::uint32_t n) { return n == page.num || n == annot.num; });
  if (!ours) {
    store.keep_derived_value(kDocumentKey, core::DerivedKind::PageAnnots, nullptr);
    return;
  }
  if (nm != nullptr && !rec->nm.contains(annot.num)) {
    add_id(*rec, *nm);
    rec->nm.emplace(annot.num, *nm);
  }
  rec->checked_at = store.epoch();
}

// ---- who shows each appearance ----

namespace {

// The reverse map from appearances to the annotations naming them, for the whole document. `users`
// always equals the sum over `holds`, and an annotation is in `holds` while its count in
// `listings` is above zero. The methods keep these in step, so change the maps only through them.
struct Users {
  std::uint64_t checked_at = 0;
  std::unordered_set<std::uint32_t> tree;                   // page-tree nodes and the catalog
  std::unordered_map<std::uint32_t, Listing> pages;         // page -> its listing
  std::unordered_map<std::uint32_t, std::uint32_t> arrays;  // indirect /Annots array -> page
  std::unordered_map<std::uint32_t, std::uint32_t> listings;              // annotation -> times listed
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> holds;    // listed annotation -> appearances
  std::unordered_map<std::uint32_t, std::uint32_t> users;                 // appearance -> annotations naming it

  // Overwrites the annotation's list without lowering the old counts, so an annotation already
  // held must be released first.
  void hold(core::DocumentStore& store, std::uint32_t annot) {
    std::vector<std::uint32_t>& mine = holds[annot];
    mine = appearances_of(store, annot);
    for (std::uint32_t s : mine) ++users[s];
  }
  void release(std::uint32_t annot) {
    auto it = holds.find(annot);
    if (it == holds.end()) return;
    for (std::uint32_t s : it->second)
      if (auto u = users.find(s); u != users.end() && --u->second == 0) users.erase(u);
    holds.erase(it);
  }
  void list(core::DocumentStore& store, std::uint32_t annot) {
    // Only the first listing reads the annotation. One listed on two pages has count 2 and still
    // counts as a single user of its appearances.
    if (listings[annot]++ == 0) hold(store, annot);
  }
  void unlist(std::uint32_t annot) {
    auto it = listings.find(annot);
    if (it == listings.end()) return;
    if (--it->second == 0) {
      listings.erase(it);
      release(annot);
    }
  }
  // Takes the old listing back before adding the new one. An annotation whose last listing goes
  // and comes back is therefore read afresh; for a page not seen before the old listing is empty.
  void relist(core::DocumentStore& store, std::uint32_t page) {
    Listing& old = pages[page];
    if (old.array != 0) arrays.erase(old.array);
    for (std::uint32_t a : old.annots) unlist(a);
    old = listing_of(store, page);
    if (old.array != 0) arrays[old.array] = page;
    for (std::uint32_t a : old.annots) list(store, a);
  }
};

std::shared_ptr<Users> build_users(core::DocumentStore& store) {
  auto rec = std::make_shared<Users>();
  rec->checked_at = store.epoch();
  if (auto root = store.root_ref()) rec->tree.insert(root->num);
  for (const ObjectRef& page : core::pagetree::page_refs(store)) {
    // The nodes above the page: a page added or removed rewrites one.
    auto obj = store.load_object(page.num);
    const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
    // Climbs to the root of the page tree. It stops at a node already recorded, whose ancestors
    // were climbed before, which also ends a /Parent loop; the depth limit bounds a very long
    // chain.
    for (int depth = 0; d != nullptr && depth < 64; ++depth) {
      const PdfObject* parent = d->get("Parent");
      if (parent == nullptr || !parent->as_ref() || !rec->tree.insert(parent->as_ref()->num).second) break;
      obj = store.load_object(parent->as_ref()->num);
      d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
    }
    if (!rec->pages.contains(page.num)) rec->relist(store, page.num);
  }
  return rec;
}

std::shared_ptr<Users> users_record(core::DocumentStore& store) {
  if (auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::AppearanceUsers)) {
    auto rec = std::const_pointer_cast<Users>(std::static_pointer_cast<const Users>(last));
    if (auto written = store.written_since(rec->checked_at)) {
      const std::vector<std::uint32_t> numbers = distinct(*written);
      // A write to the catalog or a tree node may have added or removed pages, so the record is
      // then rebuilt instead of patched.
      bool holds = std::none_of(numbers.begin(), numbers.end(), [&](std::uint32_t n) { return rec->tree.contains(n); });
      if (holds) {
        // Pages come first, so that the second loop sees the final set of held annotations: those
        // no longer listed are gone and skipped, the rest are re-read if written.
        for (std::uint32_t n : numbers) {
          if (rec->pages.contains(n)) rec->relist(store, n);
          else if (auto a = rec->arrays.find(n); a != rec->arrays.end()) rec->relist(store, a->second);
        }
        for (std::uint32_t n : numbers) {
          if (!rec->holds.contains(n)) continue;
          rec->release(n);
          rec->hold(store, n);
        }
        rec->checked_at = store.epoch();
        return rec;
      }
    }
  }
  auto rec = build_users(store);
  store.keep_derived_value(kDocumentKey, core::DerivedKind::AppearanceUsers, rec, rec->checked_at);
  return rec;
}

}  // namespace

bool appearance_shared(core::DocumentStore& store, std::uint32_t stream, std::uint32_t annot) {
  auto rec = users_record(store);
  auto u = rec->users.find(stream);
  if (u == rec->users.end()) return false;
  std::uint32_t others = u->second;
  // The annotation's own use does not count. If 10 and 11 both name stream 7, its count is 2, and
  // asking for 10 leaves 1: shared. An annotation that is not listed was never counted, so nothing
  // is subtracted and a single listed user is enough. The count cannot fall below zero, as a held
  // annotation added one for the stream.
  if (auto mine = rec->holds.find(annot); mine != rec->holds.end() &&
                                          std::find(mine->second.begin(), mine->second.end(), stream) != mine->second.end())
    --others;
  return others > 0;
}

}  // namespace pagewren::edit::annot
