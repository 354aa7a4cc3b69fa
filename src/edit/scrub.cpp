// Scrubbing a document (see scrub.h).
#include "edit/scrub.h"

#include <unordered_set>
#include <utility>

#include "core/pagetree.h"

namespace pagewren::edit::scrub {

using core::Dictionary;
using core::PdfObject;

std::optional<std::vector<PdfObject>> page_annots(core::DocumentStore& store, const Dictionary& page) {
  const PdfObject* annots = page.get("Annots");
  if (annots == nullptr) return std::nullopt;
  if (const core::Array* a = annots->as_array()) return *a;
  if (auto r = annots->as_ref()) {
    auto o = store.resolve(*r);
    if (o && *o) {
      if (const core::Array* a = (*o)->as_array()) return *a;
    }
  }
  return std::nullopt;
}

namespace {

struct Catalog {
  std::uint32_t number = 0;
  Dictionary dict;
};

// The catalog when /Root is a reference to a dictionary (or stream).
core::Result<std::optional<Catalog>> load_catalog(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return std::optional<Catalog>();
  auto o = store.resolve(*root);
  if (!o) return std::unexpected(std::move(o.error()));
  const Dictionary* d = *o ? (*o)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::optional<Catalog>();
  return std::optional<Catalog>(Catalog{root->num, *d});
}

bool is_link(core::DocumentStore& store, const PdfObject& entry) {
  const Dictionary* d = entry.as_dict();
  core::SharedObject held;
  if (auto r = entry.as_ref()) {
    auto o = store.resolve(*r);
    if (!o || !*o) return false;
    held = *o;
    d = held->dict_or_stream_dict();
  }
  if (d == nullptr) return false;
  const PdfObject* subtype = d->get("Subtype");
  return subtype != nullptr && subtype->is_name("Link");
}

// Calls `f` with each object number that `value` refers to, directly or
// through the objects it reaches, each once; `seen` carries across calls.
template <class F>
void walk_references(core::DocumentStore& store, const PdfObject& value, std::unordered_set<std::uint32_t>& seen,
                     F&& f) {
  std::vector<core::SharedObject> held;
  std::vector<const PdfObject*> stack{&value};
  while (!stack.empty()) {
    const PdfObject* o = stack.back();
    stack.pop_back();
    if (auto r = o->as_ref()) {
      if (!seen.insert(r->num).second) continue;
      f(r->num);
      auto loaded = store.load_object(r->num);
      if (!loaded || !*loaded) continue;
      held.push_back(*loaded);
      stack.push_back(held.back().get());
    } else if (const core::Array* a = o->as_array()) {
      for (const PdfObject& item : *a) stack.push_back(&item);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [key, item] : *d) stack.push_back(&item);
    }
  }
}

class Scrubber {
 public:
  Scrubber(core::DocumentStore& store, const ScrubOptions& options) : store_(store), options_(options) {}

  core::Status run() {
    if (options_.metadata) {
      if (auto s = metadata(); !s) return s;
    }
    if (options_.metadata || options_.xml_metadata) {
      if (auto s = xml_metadata(); !s) return s;
    }
    if (options_.javascript) {
      if (auto s = scripts(); !s) return s;
    }
    if (options_.attached_files) {
      if (auto s = attached_files(); !s) return s;
    }
    if (options_.remove_links) {
      if (auto s = links(); !s) return s;
    }
    delete_unreachable();
    if (changed_) store_.set_redacted(true);
    return {};
  }

 private:
  void unlink(PdfObject value) {
    unlinked_.push_back(std::move(value));
    changed_ = true;
  }

  // The information dictionary loses its standard keys (should anything
  // else still refer to it) and the trailer no longer names it.
  core::Status metadata() {
    auto info = store_.trailer_get("Info");
    if (!info) return {};
    auto o = store_.resolve(*info);
    if (!o) return std::unexpected(std::move(o.error()));
    if (*o && (*o)->is_dict()) {
      Dictionary d = *(*o)->as_dict();
      for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate",
                              "ModDate", "Trapped"}) {
        d.remove(key);
      }
      if (auto s = store_.update_object(info->num, PdfObject(std::move(d))); !s) return s;
    }
    if (auto s = store_.set_trailer_key("Info", PdfObject()); !s) return s;
    unlink(PdfObject(*info));
    return {};
  }

  core::Status xml_metadata() {
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (!*cat) return {};
    Catalog& c = **cat;
    const PdfObject* m = c.dict.get("Metadata");
    if (m == nullptr) return {};
    unlink(*m);
    c.dict.remove("Metadata");
    return store_.update_object(c.number, PdfObject(std::move(c.dict)));
  }

  // Removes `key` from the catalog's /Names: in the catalog's copy when
  // /Names is written there (true: the catalog must be written back), in
  // the /Names object otherwise.
  core::Result<bool> remove_name_tree(Dictionary& catalog, std::string_view key) {
    PdfObject* names = catalog.get_mut("Names");
    if (names == nullptr) return false;
    if (Dictionary* d = names->as_dict_mut()) {
      const PdfObject* tree = d->get(key);
      if (tree == nullptr) return false;
      unlink(*tree);
      d->remove(key);
      return true;
    }
    auto r = names->as_ref();
    if (!r) return false;
    auto o = store_.resolve(*r);
    if (!o) return std::unexpected(std::move(o.error()));
    if (!*o || (*o)->dict_or_stream_dict() == nullptr) return false;
    PdfObject copy = **o;
    Dictionary* d = copy.dict_or_stream_dict_mut();
    const PdfObject* tree = d->get(key);
    if (tree == nullptr) return false;
    unlink(*tree);
    d->remove(key);
    if (auto s = store_.update_object(r->num, std::move(copy)); !s) return std::unexpected(std::move(s.error()));
    return false;
  }

  core::Status scripts() {
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (!*cat) return {};
    Catalog& c = **cat;
    bool write = false;
    for (const char* key : {"OpenAction", "AA"}) {
      if (const PdfObject* v = c.dict.get(key)) {
        unlink(*v);
        c.dict.remove(key);
        write = true;
      }
    }
    auto tree = remove_name_tree(c.dict, "JavaScript");
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!write && !*tree) return {};
    return store_.update_object(c.number, PdfObject(std::move(c.dict)));
  }

  core::Status attached_files() {
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (!*cat) return {};
    Catalog& c = **cat;
    auto tree = remove_name_tree(c.dict, "EmbeddedFiles");
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!*tree) return {};
    return store_.update_object(c.number, PdfObject(std::move(c.dict)));
  }

  core::Status links() {
    for (core::ObjectRef page : core::pagetree::page_refs(store_)) {
      auto o = store_.resolve(page);
      if (!o || !*o) continue;
      const Dictionary* d = (*o)->dict_or_stream_dict();
      if (d == nullptr) continue;
      auto annots = page_annots(store_, *d);
      if (!annots) continue;
      core::Array kept;
      std::vector<PdfObject> links;
      for (PdfObject& entry : *annots) {
        if (is_link(store_, entry)) {
          links.push_back(std::move(entry));
        } else {
          kept.push_back(std::move(entry));
        }
      }
      const PdfObject* own = d->get("Annots");
      if (own->is_array() && links.empty()) continue;
      Dictionary copy = *d;
      if (own->is_ref()) unlinked_.push_back(*own);
      if (kept.empty()) {
        copy.remove("Annots");
      } else {
        copy.set("Annots", PdfObject(std::move(kept)));
      }
      if (auto s = store_.update_object(page.num, PdfObject(std::move(copy))); !s) return s;
      for (PdfObject& link : links) unlink(std::move(link));
    }
    return {};
  }

  // Deletes the objects reached from the unlinked values that nothing
  // reachable from the trailer refers to any more.
  void delete_unreachable() {
    if (unlinked_.empty()) return;
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::uint32_t> candidates;
    for (const PdfObject& v : unlinked_) {
      walk_references(store_, v, seen, [&](std::uint32_t n) { candidates.push_back(n); });
    }
    std::unordered_set<std::uint32_t> reachable;
    for (const char* key : {"Root", "Info", "Encrypt"}) {
      if (auto r = store_.trailer_get(key)) walk_references(store_, PdfObject(*r), reachable, [](std::uint32_t) {});
    }
    for (std::uint32_t n : candidates) {
      // A deletion that fails leaves the object unreferenced; the scrub
      // itself is done.
      if (!reachable.contains(n)) (void)store_.delete_object(n);
    }
  }

  core::DocumentStore& store_;
  const ScrubOptions& options_;
  std::vector<PdfObject> unlinked_;
  bool changed_ = false;
};

}  // namespace

core::Status scrub(const core::StoreHandle& store, const ScrubOptions& options) {
  auto lock = store->lock_edits();
  return Scrubber(*store, options).run();
}

}  // namespace pagewren::edit::scrub
