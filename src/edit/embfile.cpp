/*
 * Reads the embedded-files name tree into a flat list of entries and works on that list. Lookups
 * search the list from the front; adding and removing change it and hand it to rebuild_name_tree,
 * which replaces the tree with one sorted node and writes the change back to whichever object held
 * it. Reading, updating and describing a file go from its name to the filespec dictionary and from
 * there through /EF to the stream. Objects that come from the store are shared, so each change is
 * made on a copy of the dictionary and then written back.
 */
#include "edit/embfile.h"

#include <algorithm>

#include "core/utf8.h"
#include "edit/names.h"
#include "core/text_string.h"
#include "edit/toc.h"

namespace pagewren::edit::embfile {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;
using names::resolve_value;

// The root is level 0, so levels 0 to 50 are read. The node limit bounds the work on broad trees
// that the depth limit alone would let through.
constexpr std::uint32_t kMaxLevel = 50;
constexpr std::size_t kMaxNodes = 100000;

// Depth-first walk that appends to out in tree order. The node count runs over the whole walk,
// while path holds only the object numbers of the indirect nodes between the root and the current
// one.
struct Walk {
  core::DocumentStore& store;
  std::vector<Entry>& out;
  std::size_t nodes = 0;
  std::vector<std::uint32_t> path;

  void node(const PdfObject& n, std::uint32_t level) {
    if (level > kMaxLevel || ++nodes > kMaxNodes) return;
    const Dictionary* d = n.dict_or_stream_dict();
    if (d == nullptr) return;
    if (const PdfObject* nv = d->get("Names")) {
      // Declared outside the lookup so that it stays in scope for as long as the reference to the
      // resolved array is used.
      core::SharedObject keep;
      const PdfObject& names = names::resolve_shared(store, *nv, keep);
      if (const core::Array* a = names.as_array(); a != nullptr && a->size() >= 2) {
        for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
          const auto* s = (*a)[i].as_string();
          auto r = (*a)[i + 1].as_ref();
          // A pair counts only when its key is a string and its value a reference; a last key
          // without a value is never reached.
          if (s != nullptr && r) out.push_back(Entry{s->bytes, *r});
        }
      }
    }
    if (const PdfObject* kv = d->get("Kids")) {
      core::SharedObject keep;
      const PdfObject& kids = names::resolve_shared(store, *kv, keep);
      if (const core::Array* a = kids.as_array()) {
        for (const PdfObject& kid : *a) {
          if (nodes >= kMaxNodes) return;
          auto r = kid.as_ref();
          // Only nodes above this one are skipped, which is enough to break a cycle. A node listed
          // by two different parents is read twice and gives its entries twice.
          if (r && std::ranges::find(path, r->num) != path.end()) continue;
          if (r) path.push_back(r->num);
          core::SharedObject keep_kid;
          node(names::resolve_shared(store, kid, keep_kid), level + 1);
          // Taken off again after the visit, so that a sibling may lead to the same node.
          if (r) path.pop_back();
        }
      }
    }
  }
};

// Orders by raw bytes, as a PDF name tree requires for lookup by key. The stable sort keeps
// entries with equal names in the order in which the tree listed them.
void sort_by_name(std::vector<Entry>& entries) {
  auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  // Trees this module wrote are sorted already.
  if (!std::ranges::is_sorted(entries, by_name)) std::ranges::stable_sort(entries, by_name);
}

// Writes the given entries as the complete tree: an entry missing from the list is gone
// afterwards. Callers must therefore pass everything embfile_entries returned, plus or minus their
// own change.
core::Status rebuild_name_tree(core::DocumentStore& store, std::vector<Entry> entries) {
  sort_by_name(entries);
  core::Array pairs;
  pairs.reserve(entries.size() * 2);
  for (Entry& e : entries) {
    pairs.emplace_back(PdfObject::string(e.name));
    pairs.emplace_back(e.filespec);
  }
  Dictionary node;
  node.set("Names", PdfObject(std::move(pairs)));

  auto root = store.root_ref();
  if (!root) return core::fail(CoreError::invalid_argument("document has no /Root"));
  auto root_obj = store.resolve(*root);
  if (!root_obj) return core::fail(std::move(root_obj.error()));
  if (!*root_obj || (*root_obj)->dict_or_stream_dict() == nullptr)
    return core::fail(CoreError::invalid_argument("/Root is not a dictionary"));
  Dictionary catalog = *(*root_obj)->dict_or_stream_dict();

  // The catalog's /Names may be a direct dictionary, a reference or absent. The other name trees
  // in it are copied along so that they survive the write; names_ref remembers that the dictionary
  // lives in an object of its own.
  Dictionary names_dict;
  std::optional<core::ObjectRef> names_ref;
  core::SharedObject names_obj;
  if (const PdfObject* nv = catalog.get("Names")) {
    if (const Dictionary* d = nv->as_dict()) {
      names_dict = *d;
    } else if (auto r = nv->as_ref()) {
      names_ref = r;
      auto obj = store.resolve(*r);
      if (obj && *obj) {
        names_obj = *obj;
        if (const Dictionary* d = (*obj)->dict_or_stream_dict()) names_dict = *d;
      }
    }
  }
  const PdfObject* ev = names_dict.get("EmbeddedFiles");
  // An indirect root keeps its object number and gets the flat node as its new content, so
  // references to it stay valid. A direct or absent one becomes a new object that names_dict then
  // points to.
  if (auto r = ev != nullptr ? ev->as_ref() : std::nullopt) {
    if (auto ok = store.update_object(r->num, PdfObject(std::move(node))); !ok) return ok;
  } else {
    auto added = store.add_object(PdfObject(std::move(node)));
    if (!added) return core::fail(std::move(added.error()));
    names_dict.set("EmbeddedFiles", PdfObject(*added));
  }
  // An indirect /Names is updated in its own object and the catalog stays untouched; only a direct
  // or new one is stored through the catalog.
  if (names_ref) {
    if (names_obj && names_obj->as_stream()) return toc::write_dict_back(store, names_ref->num, *names_obj, std::move(names_dict));
    return store.update_object(names_ref->num, PdfObject(std::move(names_dict)));
  }
  catalog.set("Names", PdfObject(std::move(names_dict)));
  return toc::write_dict_back(store, root->num, **root_obj, std::move(catalog));
}

// Looks in a direct /EF, first at /F and then at /UF, and takes the first one that is a reference.
// embfile_add puts the same stream under both.
std::optional<core::ObjectRef> ef_stream_ref(const Dictionary& filespec) {
  const PdfObject* ef = filespec.get("EF");
  const Dictionary* d = ef != nullptr && !ef->as_ref() ? ef->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::nullopt;
  for (const char* key : {"F", "UF"}) {
    if (const PdfObject* v = d->get(key); v != nullptr && v->as_ref()) return v->as_ref();
  }
  return std::nullopt;
}

// A missing entry and one that is not a string both give an empty text, so the caller cannot tell
// them from an empty string.
std::string entry_text(core::DocumentStore& store, const Dictionary& d, core::BytesView key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr) return {};
  const PdfObject value = resolve_value(store, *v);
  const auto* s = value.as_string();
  if (s == nullptr) return {};
  return core::decode_text_string(s->bytes);
}

// The shared first step of reading, updating and describing a file. On success the object is
// present and has a dictionary, which is why callers dereference both without a check.
core::Result<core::SharedObject> filespec_object(core::DocumentStore& store, core::BytesView name) {
  auto ref = embfile_find(store, name);
  if (!ref) return core::fail(std::move(ref.error()));
  auto obj = store.resolve(*ref);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(CoreError::invalid_argument("filespec is not a dict"));
  return std::move(*obj);
}

core::Result<core::Bytes> decoded(core::DocumentStore& store, const core::PdfStream& s) {
  auto data = store.stream_data(s);
  if (!data) return core::fail(std::move(data.error()));
  // Data still in an image format are not the file's plain bytes, so the call fails and names the
  // filter.
  if (data->is_image()) return core::fail(CoreError::unsupported(data->image_filter));
  return std::move(data->data);
}

// The stream's /Params as a dictionary to change: a direct one copied, an
// indirect one's entries copied, else a new one.
Dictionary params_of(core::DocumentStore& store, const Dictionary& stream_dict) {
  const PdfObject* p = stream_dict.get("Params");
  if (p == nullptr) return {};
  const PdfObject v = resolve_value(store, *p);
  const Dictionary* d = v.dict_or_stream_dict();
  // The dictionary is copied out because d points into the local v.
  return d != nullptr ? *d : Dictionary();
}

// The body is marked as decoded, so the dictionary must not carry a /Filter that says otherwise:
// embfile_add never sets one, and embfile_upd removes it first.
core::PdfStream held_stream(Dictionary dict, core::Bytes data) {
  core::PdfStream s;
  s.dict = std::move(dict);
  s.body = core::StreamDecoded{core::make_shared_bytes(std::move(data))};
  return s;
}

}  // namespace

std::vector<Entry> embfile_entries(core::DocumentStore& store) {
  std::vector<Entry> out;
  // Before the password the names are ciphertext.
  if (store.lacks_file_key()) return out;
  auto cat = names::catalog_dict(store);
  if (!cat) return out;
  const PdfObject* nv = cat->get("Names");
  if (nv == nullptr) return out;
  const PdfObject names = resolve_value(store, *nv);
  const Dictionary* nd = names.dict_or_stream_dict();
  if (nd == nullptr) return out;
  const PdfObject* ev = nd->get("EmbeddedFiles");
  if (ev == nullptr) return out;
  Walk walk{store, out, 0, {}};
  // A kid leading back to the root is skipped like one leading to any
  // other node above it.
  if (auto r = ev->as_ref()) walk.path.push_back(r->num);
  core::SharedObject keep;
  walk.node(names::resolve_shared(store, *ev, keep), 0);
  return out;
}

std::vector<core::Bytes> embfile_names(core::DocumentStore& store) {
  std::vector<Entry> entries = embfile_entries(store);
  // Sorts this call's own list; the tree in the document keeps its order.
  sort_by_name(entries);
  std::vector<core::Bytes> out;
  out.reserve(entries.size());
  for (Entry& e : entries) out.push_back(std::move(e.name));
  return out;
}

core::Result<core::ObjectRef> embfile_find(core::DocumentStore& store, core::BytesView name) {
  // Checked here because the listing is merely empty while locked, which would otherwise be
  // reported as a missing file.
  if (store.lacks_file_key()) return core::fail(CoreError::document_locked());
  // With duplicate names the first entry in tree order wins, and embfile_del picks the same one.
  for (const Entry& e : embfile_entries(store)) {
    if (e.name == name) return e.filespec;
  }
  return core::fail(CoreError::invalid_argument("no such embedded file"));
}

core::Status embfile_add(core::DocumentStore& store, core::BytesView name, core::Bytes data, const FileFields& fields) {
  // The tree is written anew from the names read: ciphertext names would
  // replace the real ones.
  if (store.lacks_file_key()) return core::fail(CoreError::document_locked());
  std::vector<Entry> entries = embfile_entries(store);
  // Checked before the first object is added, so a duplicate name leaves the document unchanged.
  if (std::ranges::any_of(entries, [&](const Entry& e) { return e.name == name; }))
    return core::fail(CoreError::invalid_argument("embedded file name already exists"));
  // With the name "a" and no fields, /F and /UF are both "a"; with only filename "b" given, both
  // are "b".
  const std::string filename = fields.filename.value_or(std::string(name));
  const std::string ufilename = fields.ufilename.value_or(filename);
  // Taken before data is moved into the stream below.
  const auto size = static_cast<std::int64_t>(data.size());
  Dictionary sd;
  sd.set("Type", PdfObject::name("EmbeddedFile"));
  sd.set("Length", PdfObject(size));
  Dictionary params;
  params.set("Size", PdfObject(size));
  sd.set("Params", PdfObject(std::move(params)));
  // The stream comes first, then the filespec, then the tree, because each one needs the reference
  // of the one before.
  auto stream = store.add_object(PdfObject(held_stream(std::move(sd), std::move(data))));
  if (!stream) return core::fail(std::move(stream.error()));
  Dictionary fs;
  fs.set("Type", PdfObject::name("Filespec"));
  fs.set("F", PdfObject(core::text_string_object(filename)));
  fs.set("UF", PdfObject(core::text_string_object(ufilename)));
  if (fields.desc) fs.set("Desc", PdfObject(core::text_string_object(*fields.desc)));
  Dictionary ef;
  ef.set("F", PdfObject(*stream));
  ef.set("UF", PdfObject(*stream));
  fs.set("EF", PdfObject(std::move(ef)));
  auto filespec = store.add_object(PdfObject(std::move(fs)));
  if (!filespec) return core::fail(std::move(filespec.error()));
  entries.push_back(Entry{core::Bytes(name), *filespec});
  return rebuild_name_tree(store, std::move(entries));
}

core::Status embfile_del(core::DocumentStore& store, core::BytesView name) {
  if (store.lacks_file_key()) return core::fail(CoreError::document_locked());
  std::vector<Entry> entries = embfile_entries(store);
  auto it = std::ranges::find_if(entries, [&](const Entry& e) { return e.name == name; });
  if (it == entries.end()) return core::fail(CoreError::invalid_argument("no such embedded file"));
  // Removes one entry only; a duplicate of the same name stays in the tree. Removing the last
  // entry leaves a node with an empty /Names array.
  entries.erase(it);
  return rebuild_name_tree(store, std::move(entries));
}

core::Result<core::Bytes> embfile_get(core::DocumentStore& store, core::BytesView name) {
  auto fs = filespec_object(store, name);
  if (!fs) return core::fail(std::move(fs.error()));
  auto sref = ef_stream_ref(*(*fs)->dict_or_stream_dict());
  if (!sref) return core::fail(CoreError::invalid_argument("filespec has no /EF stream"));
  auto s = store.resolve(*sref);
  if (!s) return core::fail(std::move(s.error()));
  if (!*s || !(*s)->as_stream()) return core::fail(CoreError::invalid_argument("embedded file is not a stream"));
  return decoded(store, *(*s)->as_stream());
}

// Works in three steps: new data, then text fields, then the date. Data go first so that the date
// lands on the new stream; the filespec is written back at the end, even if only the stream
// changed.
core::Status embfile_upd(core::DocumentStore& store, core::BytesView name, std::optional<core::Bytes> data,
                         const FileFields& fields, std::optional<std::string> mod_date) {
  auto fs = filespec_object(store, name);
  if (!fs) return core::fail(std::move(fs.error()));
  // filespec_object has just found this name and nothing was written since, so the search gives
  // the same reference again.
  const auto fs_ref = *embfile_find(store, name);
  Dictionary fs_dict = *(*fs)->dict_or_stream_dict();
  if (data) {
    auto sref = ef_stream_ref(fs_dict);
    if (!sref) return core::fail(CoreError::invalid_argument("filespec has no /EF stream"));
    auto s = store.resolve(*sref);
    if (!s) return core::fail(std::move(s.error()));
    if (!*s || !(*s)->as_stream()) return core::fail(CoreError::invalid_argument("embedded file is not a stream"));
    Dictionary sd = (*s)->as_stream()->dict;
    const auto size = static_cast<std::int64_t>(data->size());
    sd.set("Length", PdfObject(size));
    // /DL is the decoded length; it equals /Length because the new data are stored without a
    // filter.
    sd.set("DL", PdfObject(size));
    Dictionary params = params_of(store, sd);
    params.set("Size", PdfObject(size));
    // The checksum described the old bytes.
    params.remove("CheckSum");
    sd.set("Params", PdfObject(std::move(params)));
    // The new body is plain bytes; a filter left behind would make a reader try to decode them.
    sd.remove("Filter");
    sd.remove("DecodeParms");
    if (auto ok = store.update_object(sref->num, PdfObject(held_stream(std::move(sd), std::move(*data)))); !ok)
      return ok;
  }
  if (fields.filename) fs_dict.set("F", PdfObject(core::text_string_object(*fields.filename)));
  // Unlike in embfile_add, /UF does not follow /F here: a new filename alone leaves the old /UF in
  // place.
  if (fields.ufilename) fs_dict.set("UF", PdfObject(core::text_string_object(*fields.ufilename)));
  if (fields.desc) fs_dict.set("Desc", PdfObject(core::text_string_object(*fields.desc)));
  if (mod_date) {
    if (auto sref = ef_stream_ref(fs_dict)) {
      // Resolved again rather than reused from above, since the stream may have just been
      // replaced.
      auto s = store.resolve(*sref);
      if (s && *s && (*s)->as_stream()) {
        // The stream is stored anew in decoded form, so its filters go and /Length is reset: 40
        // compressed bytes that decode to 100 end up with /Length 100.
        auto bytes = decoded(store, *(*s)->as_stream());
        if (!bytes) return core::fail(std::move(bytes.error()));
        Dictionary sd = (*s)->as_stream()->dict;
        Dictionary params = params_of(store, sd);
        params.set("ModDate", PdfObject(core::text_string_object(*mod_date)));
        sd.set("Params", PdfObject(std::move(params)));
        sd.remove("Filter");
        sd.remove("DecodeParms");
        sd.set("Length", PdfObject(static_cast<std::int64_t>(bytes->size())));
        if (auto ok = store.update_object(sref->num, PdfObject(held_stream(std::move(sd), std::move(*bytes)))); !ok)
          return ok;
      }
    }
  }
  return toc::write_dict_back(store, fs_ref.num, **fs, std::move(fs_dict));
}

// Fails only when the filespec cannot be reached; a missing or unreadable stream leaves the size
// at 0.
core::Result<EmbeddedFileInfo> embfile_info(core::DocumentStore& store, core::BytesView name) {
  auto fs = filespec_object(store, name);
  if (!fs) return core::fail(std::move(fs.error()));
  const Dictionary& fs_dict = *(*fs)->dict_or_stream_dict();
  EmbeddedFileInfo info;
  // Name bytes need not be valid UTF-8, so this text is for display and may differ from the bytes
  // that a lookup needs.
  info.name = core::utf8_lossy(name);
  info.filename = entry_text(store, fs_dict, "F");
  info.ufilename = entry_text(store, fs_dict, "UF");
  info.desc = entry_text(store, fs_dict, "Desc");
  if (auto sref = ef_stream_ref(fs_dict)) {
    auto s = store.resolve(*sref);
    if (s && *s && (*s)->as_stream()) {
      const core::PdfStream& st = *(*s)->as_stream();
      const PdfObject* p = st.dict.get("Params");
      const Dictionary* pd = p != nullptr && !p->as_ref() ? p->dict_or_stream_dict() : nullptr;
      const PdfObject* size = pd != nullptr ? pd->get("Size") : nullptr;
      // A stated size of 0 or more is taken as it is, which avoids decoding the file. Without one,
      // or with a negative one, the stream is decoded and its bytes counted. Only a direct /Params
      // is looked at here.
      if (size != nullptr && size->as_int() && *size->as_int() >= 0) {
        info.size = static_cast<std::uint64_t>(*size->as_int());
      } else if (auto bytes = decoded(store, st)) {
        info.size = bytes->size();
      }
    }
  }
  info.length = info.size;
  return info;
}

}  // namespace pagewren::edit::embfile
