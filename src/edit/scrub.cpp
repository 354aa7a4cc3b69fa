// Scrubbing a document (see scrub.h).
#include "edit/scrub.h"

#include <cctype>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "edit/form.h"

namespace pagewren::edit::scrub {

using core::Dictionary;
using core::PdfObject;

// The entries are copied, so a caller may move them out without touching the page. An absent and
// an unreadable /Annots both give nullopt, while an empty array gives an empty vector.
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

// A copy of the catalog dictionary with the number it is written back under; edits to `dict` reach
// the store only through update_object.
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
  // A root that is missing or no dictionary gives an empty optional, which callers take as nothing
  // to do; a failed resolve is an error.
  if (d == nullptr) return std::optional<Catalog>();
  return std::optional<Catalog>(Catalog{root->num, *d});
}

// An entry that cannot be resolved counts as no link, so links() keeps it.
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
  // The owners stay here until the walk ends, because `stack` holds bare pointers into their
  // objects. Growing this vector moves the owners, not the objects.
  std::vector<core::SharedObject> held;
  std::vector<const PdfObject*> stack{&value};
  while (!stack.empty()) {
    const PdfObject* o = stack.back();
    stack.pop_back();
    if (auto r = o->as_ref()) {
      // The number is recorded before the object is loaded, which ends cycles such as a page and
      // its /Parent. An object that then fails to load has still been reported to `f`.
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

// Whether the action, or one its /Next runs after it, is JavaScript. The
// walk visits each object once and at most kMaxActions actions.
bool runs_script(core::DocumentStore& store, const PdfObject& action) {
  constexpr std::size_t kMaxActions = 1000;
  std::unordered_set<std::uint32_t> seen;
  std::vector<core::SharedObject> held;
  std::vector<const PdfObject*> stack{&action};
  for (std::size_t visits = 0; !stack.empty() && visits < kMaxActions; ++visits) {
    const PdfObject* o = stack.back();
    stack.pop_back();
    if (auto r = o->as_ref()) {
      if (!seen.insert(r->num).second) continue;
      auto loaded = store.resolve(*r);
      if (!loaded || !*loaded) continue;
      held.push_back(*loaded);
      o = held.back().get();
    }
    // /Next may hold one action or an array of them, so array items go back on the stack as
    // actions of their own.
    if (const core::Array* a = o->as_array()) {
      for (const PdfObject& item : *a) stack.push_back(&item);
      continue;
    }
    const Dictionary* d = o->dict_or_stream_dict();
    if (d == nullptr) continue;
    if (const PdfObject* type = d->get("S"); type != nullptr && type->is_name("JavaScript")) return true;
    if (const PdfObject* next = d->get("Next")) stack.push_back(next);
  }
  return false;
}

// The annotations the page's /Annots names by reference.
std::vector<core::ObjectRef> annot_refs(core::DocumentStore& store, const Dictionary& page) {
  // An annotation written directly in the array has no object number to update, so it is left out.
  std::vector<core::ObjectRef> out;
  if (auto annots = page_annots(store, page)) {
    for (const PdfObject& entry : *annots) {
      if (auto r = entry.as_ref()) out.push_back(*r);
    }
  }
  return out;
}

// Whether XML text holds a script element (<script ...> or <prefix:script
// ...>), as XFA templates carry their scripts.
bool has_script_element(core::BytesView xml) {
  for (std::size_t at = xml.find('<'); at != core::BytesView::npos; at = xml.find('<', at + 1)) {
    std::size_t name = at + 1;
    std::size_t end = name;
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed. A closing tag stops at its slash and yields an empty name.
    while (end < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[end])) || xml[end] == ':' ||
                                xml[end] == '_' || xml[end] == '-' || xml[end] == '.')) {
      ++end;
    }
    // For an element xfa:script whose bracket is at 0, `name` is 1 and `end` is 11. The colon lies
    // 3 characters in, so `name` becomes 5 and the six characters left match.
    const std::size_t colon = xml.substr(name, end - name).rfind(':');
    if (colon != core::BytesView::npos) name += colon + 1;
    if (end - name == 6 && xml.substr(name, 6) == "script") return true;
  }
  return false;
}

// Works in two phases: the option steps cut values out of the dictionaries that hold them and note
// them in `unlinked_`, then delete_unreachable deletes what only those values led to. It keeps
// references to the store and the options, so both must outlive it.
class Scrubber {
 public:
  Scrubber(core::DocumentStore& store, const ScrubOptions& options) : store_(store), options_(options) {}

  // Each step writes its changes before the next one reads the store. Deletion has to come last,
  // since a reference not yet cut would keep its target reachable. An error ends the run before
  // anything is deleted, and updates already made are not undone here.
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
    if (auto s = sweep(); !s) return s;
    delete_unreachable();
    if (changed_) store_.set_redacted(true);
    return {};
  }

 private:
  // Only notes the value; the caller still removes the key and writes the holder back. Call it
  // before the removal, while the pointer the value is copied from is valid.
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
    // Clearing the key matters for deletion too: delete_unreachable also starts from /Info, so a
    // dictionary still named there would count as reachable and stay.
    if (auto s = store_.set_trailer_key("Info", PdfObject()); !s) return s;
    unlink(PdfObject(*info));
    return {};
  }

  // Handles the catalog's own /Metadata; sweep looks for the entries elsewhere under the same two
  // options.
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
    // The whole object is copied, not just its dictionary, so a stream would keep its body.
    PdfObject copy = **o;
    Dictionary* d = copy.dict_or_stream_dict_mut();
    const PdfObject* tree = d->get(key);
    if (tree == nullptr) return false;
    unlink(*tree);
    d->remove(key);
    if (auto s = store_.update_object(r->num, std::move(copy)); !s) return std::unexpected(std::move(s.error()));
    // False although the key is gone: the /Names object has already been written and the catalog
    // itself did not change.
    return false;
  }

  core::Status scripts() {
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (!*cat) return {};
    Catalog& c = **cat;
    bool write = false;
    // Both keys go without asking runs_script, so an /OpenAction that merely names a starting view
    // is dropped as well.
    for (const char* key : {"OpenAction", "AA"}) {
      if (const PdfObject* v = c.dict.get(key)) {
        unlink(*v);
        c.dict.remove(key);
        write = true;
      }
    }
    auto tree = remove_name_tree(c.dict, "JavaScript");
    if (!tree) return std::unexpected(std::move(tree.error()));
    // When remove_name_tree returns true it has edited this same copy, so a single write carries
    // all the changes.
    if (write || *tree) {
      if (auto s = store_.update_object(c.number, PdfObject(std::move(c.dict))); !s) return s;
    }
    return xfa_scripts();
  }

  // An XFA form whose packets hold scripts goes whole (the AcroForm fields
  // stay): its scripts cannot be taken out of the XML one by one here.
  core::Status xfa_scripts() {
    auto form = form::acroform_dict(store_);
    if (!form || !form->contains("XFA")) return {};
    const PdfObject* xfa = form->get("XFA");
    std::vector<PdfObject> packets;
    if (const core::Array* a = xfa->as_array()) {
      packets.assign(a->begin(), a->end());
    } else {
      packets.push_back(*xfa);
    }
    bool scripted = false;
    for (const PdfObject& p : packets) {
      auto r = p.as_ref();
      // An XFA array alternates packet names with streams; the names are direct strings and are
      // passed over here.
      if (!r) continue;
      auto o = store_.resolve(*r);
      if (!o || !*o || !(*o)->is_stream()) continue;
      auto data = store_.stream_data(*(*o)->as_stream());
      // A packet that cannot be read cannot be told apart: it goes.
      if (!data || data->is_image() || has_script_element(data->data)) {
        scripted = true;
        break;
      }
    }
    if (!scripted) return {};
    unlink(*xfa);
    form->remove("XFA");
    if (auto r = form::acroform_ref(store_)) return store_.update_object(r->num, PdfObject(std::move(*form)));
    // Without an object of its own the form sits in the catalog. That is loaded again because
    // scripts() may have moved its copy into the store.
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (!*cat) return {};
    (*cat)->dict.set("AcroForm", PdfObject(std::move(*form)));
    return store_.update_object((*cat)->number, PdfObject(std::move((*cat)->dict)));
  }

  // Every object once: what the options remove wherever it is written —
  // /Metadata streams (of pages, images, forms, fonts ...), script actions
  // (/A and /AA entries of pages, outline items, annotations and fields),
  // and embedded files (/EF and /RF of every file dictionary, the media
  // of Screen and RichMedia annotations among them, and /AF entries).
  core::Status sweep() {
    const bool xml = options_.metadata || options_.xml_metadata;
    const bool files = options_.attached_files;
    const bool js = options_.javascript;
    if (!xml && !files && !js) return {};
    for (std::uint32_t n : store_.object_numbers()) {
      auto o = store_.load_object(n);
      if (!o || !*o) continue;  // an unreadable object holds nothing we could remove
      // The edits are made on a copy, which is written only if something was cut, so other objects
      // are not updated needlessly.
      PdfObject copy = **o;
      std::vector<PdfObject> removed;
      bool changed = false;
      std::vector<PdfObject*> stack{&copy};
      while (!stack.empty()) {
        PdfObject* v = stack.back();
        stack.pop_back();
        if (core::Array* a = v->as_array_mut()) {
          for (PdfObject& item : *a) stack.push_back(&item);
          continue;
        }
        Dictionary* d = v->dict_or_stream_dict_mut();
        // A reference ends up here and is not followed, since the object it names comes up under
        // its own number.
        if (d == nullptr) continue;
        std::vector<const char*> keys;
        if (xml) keys.push_back("Metadata");
        if (files) {
          for (const char* k : {"EF", "RF", "AF"}) keys.push_back(k);
        }
        for (const char* key : keys) {
          if (const PdfObject* x = d->get(key)) {
            removed.push_back(*x);
            d->remove(key);
            changed = true;
          }
        }
        if (js && drop_script_actions(*d)) changed = true;
        // Items are pushed only after this dictionary's keys have been removed or replaced, so no
        // pointer on the stack refers to an erased value.
        for (auto& [key, item] : *d) stack.push_back(&item);
      }
      if (!changed) continue;
      if (auto s = store_.update_object(n, std::move(copy)); !s) return s;
      // Each cut value is noted by itself. Once /EF is gone from a file dictionary, a walk from
      // that dictionary no longer reaches the embedded stream, which would then escape deletion.
      for (PdfObject& value : removed) unlink(std::move(value));
    }
    return {};
  }

  // Returns whether `d` changed, so that sweep knows to write the object. /A goes whole if a
  // script is found in it, while /AA is filtered trigger by trigger.
  bool drop_script_actions(Dictionary& d) {
    bool changed = false;
    if (const PdfObject* a = d.get("A"); a != nullptr && runs_script(store_, *a)) {
      unlink(*a);
      d.remove("A");
      changed = true;
    }
    const PdfObject* aa = d.get("AA");
    if (aa == nullptr) return changed;
    core::SharedObject held;
    const Dictionary* triggers = aa->as_dict();
    if (auto r = aa->as_ref()) {
      auto o = store_.resolve(*r);
      if (o && *o) held = *o;
      triggers = held ? held->dict_or_stream_dict() : nullptr;
    }
    if (triggers == nullptr) return changed;
    Dictionary kept;
    std::vector<PdfObject> scripts;
    // If O runs JavaScript and C only jumps to a page, C goes to `kept` and O to `scripts`.
    for (const auto& [key, action] : *triggers) {
      if (runs_script(store_, action)) {
        scripts.push_back(action);
      } else {
        kept.set(key, action);
      }
    }
    if (scripts.empty()) return changed;
    // A referenced /AA object is not edited, as others may share it. `d` gets a direct dictionary
    // of the kept triggers instead, and the old object is deleted only if nothing reachable still
    // refers to it.
    if (aa->is_ref()) unlink(*aa);
    for (PdfObject& script : scripts) unlink(std::move(script));
    if (kept.empty()) {
      d.remove("AA");
    } else {
      d.set("AA", PdfObject(std::move(kept)));
    }
    return true;
  }

  // Cuts the /EmbeddedFiles name tree first and then the files of annotations; file dictionaries
  // used elsewhere lose their contents in sweep.
  core::Status attached_files() {
    auto cat = load_catalog(store_);
    if (!cat) return std::unexpected(std::move(cat.error()));
    if (*cat) {
      Catalog& c = **cat;
      auto tree = remove_name_tree(c.dict, "EmbeddedFiles");
      if (!tree) return std::unexpected(std::move(tree.error()));
      if (*tree) {
        if (auto s = store_.update_object(c.number, PdfObject(std::move(c.dict))); !s) return s;
      }
    }
    return attachment_annots();
  }

  // The files of FileAttachment annotations: /FS goes, the annotation (its
  // icon and text) stays.
  core::Status attachment_annots() {
    for (core::ObjectRef page : core::pagetree::page_refs(store_)) {
      auto o = store_.resolve(page);
      if (!o || !*o || (*o)->dict_or_stream_dict() == nullptr) continue;
      for (core::ObjectRef r : annot_refs(store_, *(*o)->dict_or_stream_dict())) {
        auto a = store_.resolve(r);
        // An unreadable page is skipped above, but an annotation that fails to resolve ends the
        // scrub with an error.
        if (!a) return std::unexpected(std::move(a.error()));
        const Dictionary* d = *a ? (*a)->dict_or_stream_dict() : nullptr;
        if (d == nullptr || !d->contains("FS")) continue;
        const PdfObject* subtype = d->get("Subtype");
        if (subtype == nullptr || !subtype->is_name("FileAttachment")) continue;
        PdfObject copy = **a;
        // The value is read from the shared object through `d`, while the key is removed from
        // `copy`.
        unlink(*d->get("FS"));
        copy.dict_or_stream_dict_mut()->remove("FS");
        if (auto s = store_.update_object(r.num, std::move(copy)); !s) return s;
      }
    }
    return {};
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
      // A direct array without links needs no write. A referenced array is carried on and becomes
      // a direct one in the page, even when it holds no links.
      if (own->is_array() && links.empty()) continue;
      Dictionary copy = *d;
      // The old array object becomes a candidate for deletion, and survives if another page still
      // refers to it.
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
      // `seen` is shared by these walks, so an object reached from two cut values is listed, and
      // deleted, once.
      walk_references(store_, v, seen, [&](std::uint32_t n) { candidates.push_back(n); });
    }
    // A cut value can lead back into the live document: a link's destination names a page, whose
    // /Parent leads to the page tree. This second walk runs over the edited store and marks what
    // must stay.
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
  // Either references or direct values with references inside; walk_references takes both.
  std::vector<PdfObject> unlinked_;
  // Set by unlink and read at the end of run, where it decides whether set_redacted is called.
  bool changed_ = false;
};

}  // namespace

// The lock covers the whole run, because another edit could otherwise start using an object after
// the walk had found it unreachable and before it is deleted.
core::Status scrub(const core::StoreHandle& store, const ScrubOptions& options) {
  auto lock = store->lock_edits();
  return Scrubber(*store, options).run();
}

}  // namespace pagewren::edit::scrub
