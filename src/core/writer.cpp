#include "core/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/filters.h"
#include "core/pagetree.h"
#include "core/serialize.h"
#include "core/store.h"
#include "core/writer_streams.h"
#include "core/xref.h"

namespace pagewren::core::writer {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kSecondLaneStart = 0x10000000000001b3ULL;

// The header's binary comment: four bytes above 127 tell transfer programs
// the file is binary.
constexpr char kBinaryComment[] = {'%', '\xE2', '\xE3', '\xCF', '\xD3', '\n'};

CoreError no_root() { return CoreError::xref(0, "cannot save: trailer has no /Root"); }

void append_decimal(Bytes& out, std::uint64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.append(buf, static_cast<std::size_t>(n));
}

// "{:010} 00000 n \n"
void append_in_use(Bytes& out, std::uint64_t offset) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
  out.append(buf, 20);
}

void append_obj_header(Bytes& out, std::uint32_t number) {
  append_decimal(out, number);
  out += " 0 obj\n";
}

PdfObject hex_id(const FileId& id) {
  return PdfObject::string(BytesView(reinterpret_cast<const char*>(id.data()), id.size()), true);
}

// Walks every reference inside an object (arrays, dictionary values, a
// stream's dictionary); stream bodies are not parsed.
template <class F>
void for_each_ref(PdfObject& obj, F&& f) {
  switch (obj.kind()) {
    case ObjectKind::Reference:
      f(obj);
      break;
    case ObjectKind::Array:
      for (PdfObject& e : *obj.as_array_mut()) for_each_ref(e, f);
      break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
      for (auto& entry : *obj.dict_or_stream_dict_mut()) for_each_ref(entry.second, f);
      break;
    default:
      break;
  }
}

template <class F>
void for_each_ref_const(const PdfObject& obj, F&& f) {
  switch (obj.kind()) {
    case ObjectKind::Reference:
      f(*obj.as_ref());
      break;
    case ObjectKind::Array:
      for (const PdfObject& e : *obj.as_array()) for_each_ref_const(e, f);
      break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
      for (const auto& entry : *obj.dict_or_stream_dict()) for_each_ref_const(entry.second, f);
      break;
    default:
      break;
  }
}

// Every object is written as generation 0, so references follow suit.
void zero_generations(PdfObject& obj) {
  for_each_ref(obj, [](PdfObject& r) {
    ObjectRef ref = *r.as_ref();
    if (ref.gen != 0) r = PdfObject::ref(ref.num, 0);
  });
}

// Source-range checks shared by stream_bytes and materialise.
Result<BytesView> source_view(BytesView src, const StreamSource& range) {
  if (range.offset > UINT64_MAX - range.length) return fail(CoreError::source_out_of_bounds("slice length overflow"));
  if (range.offset + range.length > src.size()) {
    return fail(CoreError::source_out_of_bounds("slice past end of source"));
  }
  return src.substr(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length));
}

Result<Bytes> source_slice(const DocumentStore& store, const StreamSource& range) {
  auto v = source_view(store.source_bytes(), range);
  if (!v) return fail(std::move(v.error()));
  return Bytes(*v);
}

// The bytes of a body: held in memory, or a range of `source` (checked when
// the object was collected; an invalid range reads as empty).
BytesView body_view(const PdfStream& s, BytesView source) {
  if (const Bytes* held = s.held_bytes()) return *held;
  if (const auto* range = std::get_if<StreamSource>(&s.body)) {
    auto v = source_view(source, *range);
    return v ? *v : BytesView();
  }
  return {};
}

// Serialises a stream whose bytes are final: dictionary with a direct
// /Length, then the data.
void append_stream(Bytes& out, const Dictionary& dict, BytesView bytes) {
  serialize::write_dict_with_length(out, dict, static_cast<std::int64_t>(bytes.size()));
  out += "\nstream\n";
  out.append(bytes);
  out += "\nendstream";
}

// A /Filter that names at least one filter (an indirect one counts).
bool has_filter(const Dictionary& dict) {
  const PdfObject* f = dict.get("Filter");
  if (f == nullptr || f->is_null()) return false;
  const Array* a = f->as_array();
  return a == nullptr || !a->empty();
}

// `deflate` compresses the bodies that are not yet encoded: those held
// decoded and those, read from the file or not, that carry no filter.
// Bodies with a filter keep their bytes.
bool compresses(const PdfStream& s, bool deflate) { return deflate && (s.is_decoded() || !has_filter(s.dict)); }

// Serialises one object body as it will appear between "N 0 obj\n" and
// "\nendobj"; compresses a stream body as `deflate` asks.
void append_body(Bytes& out, const PdfObject& obj, bool deflate, BytesView source) {
  const PdfStream* s = obj.as_stream();
  if (s == nullptr) {
    serialize::write_object(out, obj);
    return;
  }
  BytesView bytes = body_view(*s, source);
  if (compresses(*s, deflate)) {
    Bytes packed = filters::deflate_encode(bytes);
    Dictionary dict = s->dict;
    add_flate_filter(dict);
    append_stream(out, dict, packed);
    return;
  }
  append_stream(out, s->dict, bytes);
}

// Free numbers between two written objects that are listed as free entries
// instead of starting a new subsection: ordinary files keep one subsection,
// while a sparse document (object 4000000000 in a small file) costs a few
// lines, not a line per unused number.
constexpr std::uint64_t kBridgedGap = 32;

// The classic table of a full save: object 0 and the written objects, in
// subsections over runs of numbers in use.
void append_xref_table(Bytes& out, std::span<const std::pair<std::uint32_t, std::uint64_t>> offsets) {
  out += "xref\n";
  std::size_t i = 0;
  std::uint64_t start = 0;  // first number of the current subsection
  bool with_zero = true;
  while (true) {
    // The run: offsets[i .. j) continue the subsection that starts at `start`.
    std::size_t j = i;
    std::uint64_t end = with_zero ? 1 : start;  // one past the last number listed
    while (j < offsets.size() && offsets[j].first - end <= kBridgedGap) {
      end = std::uint64_t{offsets[j].first} + 1;
      ++j;
    }
    append_decimal(out, start);
    out += ' ';
    append_decimal(out, end - start);
    out += '\n';
    std::uint64_t next = start;
    if (with_zero) {
      out += "0000000000 65535 f \n";
      next = 1;
    }
    for (std::size_t k = i; k < j; ++k) {
      for (; next < offsets[k].first; ++next) out += "0000000000 65535 f \n";
      append_in_use(out, offsets[k].second);
      next = std::uint64_t{offsets[k].first} + 1;
    }
    if (j == offsets.size()) break;
    i = j;
    start = offsets[j].first;
    with_zero = false;
  }
}

// ---- garbage pass helpers ----

// The seeded hash of a byte string (hash maps filled from file content).
std::size_t hash_bytes(BytesView b) {
  return std::_Hash_bytes(b.data(), b.size(), static_cast<std::size_t>(process_hash_seed()));
}

bool excluded_from_merge(const PdfObject& obj) {
  const Dictionary* d = obj.dict_or_stream_dict();
  if (d == nullptr) return false;
  if (d->contains("StructParent") || d->contains("StructParents")) return true;
  if (const PdfObject* type = d->get("Type")) {
    for (BytesView t : {"Catalog", "Pages", "Page", "Annot", "Widget", "ObjStm", "XRef"}) {
      if (type->is_name(t)) return true;
    }
  }
  // Annotations need not carry /Type: each has /Subtype and /Rect, and each
  // must stay its own object (a page lists it once; it has its own /P).
  if (d->contains("Subtype") && d->contains("Rect")) return true;
  // Form fields likewise stand for one field each.
  if (d->contains("FT")) return true;
  return false;
}

struct MergeCandidate {
  std::uint32_t number;
  Bytes text;           // the dictionary (without /Length) or the whole object
  BytesView body;       // stream bodies, compared in full
  bool is_stream;
};

bool same_key(const MergeCandidate& a, const MergeCandidate& b) {
  if (a.is_stream != b.is_stream || a.text != b.text) return false;
  return !a.is_stream || a.body == b.body;
}

using RenumberTable = std::unordered_map<std::uint32_t, std::uint32_t, SeededHash>;

void rewrite_refs(PdfObject& obj, const RenumberTable& table, bool null_unknown) {
  for_each_ref(obj, [&](PdfObject& r) {
    ObjectRef ref = *r.as_ref();
    auto it = table.find(ref.num);
    if (it != table.end()) {
      r = PdfObject::ref(it->second, ref.gen);
    } else if (null_unknown) {
      r = PdfObject();
    }
  });
}

std::optional<std::uint32_t> through(const RenumberTable& table, std::optional<std::uint32_t> n) {
  if (!n) return n;
  auto it = table.find(*n);
  return it != table.end() ? std::optional<std::uint32_t>(it->second) : n;
}

}  // namespace

// ---------------------------------------------------------------------------

FileId id_hash(BytesView bytes) {
  std::uint64_t f = kFnvOffset;
  std::uint64_t g = kSecondLaneStart;
  std::uint64_t i = 0;
  for (unsigned char b : bytes) {
    f = (f ^ b) * kFnvPrime;
    g = (g ^ (static_cast<std::uint64_t>(b) + i)) * kFnvPrime;
    ++i;
  }
  const std::uint64_t first = (f ^ static_cast<std::uint64_t>(bytes.size())) * kFnvPrime;
  FileId out{};
  for (int k = 0; k < 8; ++k) {
    out[k] = static_cast<std::uint8_t>(first >> (56 - 8 * k));
    out[8 + k] = static_cast<std::uint8_t>(g >> (56 - 8 * k));
  }
  return out;
}

FileId first_id(const DocumentStore& store) {
  if (const PdfObject* id = store.trailer().get("ID")) {
    if (const Array* arr = id->as_array(); arr != nullptr && !arr->empty()) {
      if (const PdfString* s = arr->front().as_string(); s != nullptr && s->bytes.size() == 16) {
        FileId out{};
        std::memcpy(out.data(), s->bytes.data(), 16);
        return out;
      }
    }
  }
  return id_hash(store.source_bytes());
}

void clean_decoded_filters(Dictionary& dict) {
  PdfObject* filter = dict.get_mut("Filter");
  if (filter == nullptr) return;
  const char* parms_key = dict.contains("DecodeParms") ? "DecodeParms" : (dict.contains("DP") ? "DP" : nullptr);

  Array names;
  if (filter->is_name()) {
    names.push_back(*filter);
  } else if (const Array* a = filter->as_array()) {
    names = *a;
  } else {
    return;  // indirect or malformed: leave it as the file has it
  }
  // Bytes held decoded went through every filter in front of the first image
  // (or unknown) filter.
  std::size_t keep_from = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name* n = names[i].as_name();
    auto kind = n != nullptr ? filters::classify_filter_name(*n) : std::nullopt;
    if (!kind || kind->kind == filters::FilterKind::Image) {
      keep_from = i;
      break;
    }
  }
  if (keep_from == 0) return;

  Array kept(names.begin() + static_cast<std::ptrdiff_t>(keep_from), names.end());
  std::optional<PdfObject> kept_parms;
  if (parms_key != nullptr) {
    const PdfObject* parms = dict.get(parms_key);
    if (const Array* pa = parms->as_array()) {
      if (pa->size() > keep_from) {
        Array rest(pa->begin() + static_cast<std::ptrdiff_t>(keep_from), pa->end());
        bool all_null = std::all_of(rest.begin(), rest.end(), [](const PdfObject& o) { return o.is_null(); });
        if (!all_null) kept_parms = rest.size() == 1 ? rest.front() : PdfObject(std::move(rest));
      }
    }
    // A single parameter dictionary belongs to the first filter, which is gone.
    dict.remove(parms_key);
  }
  if (kept.empty()) {
    dict.remove("Filter");
    return;
  }
  dict.set("Filter", kept.size() == 1 ? kept.front() : PdfObject(std::move(kept)));
  if (kept_parms) dict.set("DecodeParms", std::move(*kept_parms));
}

void add_flate_filter(Dictionary& dict) {
  PdfObject flate = PdfObject::name("FlateDecode");
  const PdfObject* filter = dict.get("Filter");
  if (filter == nullptr) {
    dict.set("Filter", flate);
  } else if (filter->is_name()) {
    dict.set("Filter", PdfObject(Array{flate, *filter}));
  } else if (const Array* a = filter->as_array()) {
    Array v;
    v.reserve(a->size() + 1);
    v.push_back(flate);
    v.insert(v.end(), a->begin(), a->end());
    dict.set("Filter", PdfObject(std::move(v)));
  } else {
    dict.set("Filter", PdfObject(Array{flate, *filter}));
  }
  // Parameters are matched to filters by position: the new first filter
  // takes none, so the existing ones stay with their own filters.
  for (const char* key : {"DecodeParms", "DP"}) {
    const PdfObject* parms = dict.get(key);
    if (parms == nullptr) continue;
    Array v;
    v.push_back(PdfObject());
    if (const Array* a = parms->as_array()) {
      v.insert(v.end(), a->begin(), a->end());
    } else {
      v.push_back(*parms);
    }
    dict.set(key, PdfObject(std::move(v)));
  }
}

Result<StreamBytes> stream_bytes(DocumentStore& store, const PdfStream& stream) {
  StreamBytes out;
  out.dict = stream.dict;
  if (const auto* e = std::get_if<StreamEncoded>(&stream.body)) {
    if (e->data) out.bytes = *e->data;
    out.encoded = true;
  } else if (const auto* d = std::get_if<StreamDecoded>(&stream.body)) {
    if (d->data) out.bytes = *d->data;
    out.encoded = false;
    clean_decoded_filters(out.dict);
  } else {
    auto slice = source_slice(store, std::get<StreamSource>(stream.body));
    if (!slice) return fail(std::move(slice.error()));
    out.bytes = std::move(*slice);
    out.encoded = true;
  }
  return out;
}

Result<PdfObject> materialise(DocumentStore& store, const PdfObject& object) {
  PdfObject copy = object;
  if (PdfStream* s = copy.as_stream_mut()) {
    if (const auto* range = std::get_if<StreamSource>(&s->body)) {
      auto slice = source_slice(store, *range);
      if (!slice) return fail(std::move(slice.error()));
      s->body = StreamEncoded{make_shared_bytes(std::move(*slice))};
    } else if (s->is_decoded()) {
      clean_decoded_filters(s->dict);
    }
  }
  return copy;
}

Dictionary build_trailer(const TrailerFields& fields) {
  Dictionary d;
  d.set("Size", PdfObject(static_cast<std::int64_t>(fields.size)));
  d.set("Root", PdfObject::ref(fields.root, 0));
  if (fields.info) d.set("Info", PdfObject::ref(*fields.info, 0));
  if (fields.encrypt) d.set("Encrypt", PdfObject::ref(*fields.encrypt, 0));
  d.set("ID", PdfObject(Array{hex_id(fields.id[0]), hex_id(fields.id[1])}));
  return d;
}

std::vector<std::vector<std::uint32_t>> group_runs(std::span<const std::uint32_t> ascending) {
  std::vector<std::vector<std::uint32_t>> runs;
  for (std::uint32_t n : ascending) {
    if (runs.empty() || runs.back().back() == UINT32_MAX || runs.back().back() + 1 != n) runs.emplace_back();
    runs.back().push_back(n);
  }
  return runs;
}

// ---------------------------------------------------------------------------

namespace {

// `source` supplies the bytes of Source bodies, which the full save leaves
// in place instead of copying them.
std::pair<SaveRoots, ObjectMap> garbage_pass(ObjectMap objects, SaveRoots roots, std::uint8_t level,
                                             BytesView source) {
  if (level == 0 || objects.empty()) return {roots, std::move(objects)};
  if (level > 4) level = 4;

  // 1. Mark, with an explicit stack: reference chains can be long.
  std::unordered_set<std::uint32_t, SeededHash> visited;
  std::vector<std::uint32_t> stack;
  for (auto n : {roots.root, roots.info, roots.encrypt})
    if (n) stack.push_back(*n);
  while (!stack.empty()) {
    std::uint32_t n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    auto it = objects.find(n);
    if (it == objects.end()) continue;
    for_each_ref_const(it->second, [&](ObjectRef r) {
      if (!visited.contains(r.num)) stack.push_back(r.num);
    });
  }

  // 2. Sweep.
  for (auto it = objects.begin(); it != objects.end();) {
    if (visited.contains(it->first)) {
      ++it;
    } else {
      it = objects.erase(it);
    }
  }

  // 3. Merge duplicates, judged on the objects as they stand now.
  if (level >= 3) {
    RenumberTable table;
    table.reserve(objects.size());
    std::unordered_map<std::size_t, std::vector<MergeCandidate>> seen;
    for (auto& [num, obj] : objects) {
      table[num] = num;
      if (roots.encrypt && num == *roots.encrypt) continue;
      if (excluded_from_merge(obj)) continue;
      MergeCandidate c{num, {}, {}, obj.is_stream()};
      std::size_t h;
      if (const PdfStream* s = obj.as_stream()) {
        if (level < 4) continue;
        Dictionary d = s->dict;
        d.remove("Length");
        serialize::write_dict(c.text, d);
        c.body = body_view(*s, source);
        h = hash_bytes(c.text) ^ (hash_bytes(c.body) * 0x9E3779B97F4A7C15ULL) ^ 1;
      } else {
        serialize::write_object(c.text, obj);
        h = hash_bytes(c.text);
      }
      auto& bucket = seen[h];
      auto dup = std::find_if(bucket.begin(), bucket.end(), [&](const MergeCandidate& o) { return same_key(o, c); });
      if (dup != bucket.end()) {
        table[num] = dup->number;
      } else {
        bucket.push_back(std::move(c));
      }
    }
    seen.clear();
    for (auto it = objects.begin(); it != objects.end();) {
      if (table[it->first] != it->first) {
        it = objects.erase(it);
      } else {
        rewrite_refs(it->second, table, false);
        ++it;
      }
    }
    roots.root = through(table, roots.root);
    roots.info = through(table, roots.info);
    roots.encrypt = through(table, roots.encrypt);
  }

  // 4. Renumber densely; references that name no kept object become null
  // rather than landing on whatever object takes their number.
  if (level >= 2) {
    RenumberTable table;
    table.reserve(objects.size());
    std::uint32_t next = 1;
    for (const auto& [num, obj] : objects) table[num] = next++;
    ObjectMap renumbered;
    for (auto& [num, obj] : objects) {
      rewrite_refs(obj, table, true);
      renumbered.emplace_hint(renumbered.end(), table[num], std::move(obj));
    }
    objects = std::move(renumbered);
    auto map_root = [&](std::optional<std::uint32_t> n) -> std::optional<std::uint32_t> {
      if (!n) return n;
      auto it = table.find(*n);
      return it != table.end() ? std::optional<std::uint32_t>(it->second) : std::nullopt;
    };
    // /Root must stay a number even when it names nothing; the others go.
    auto root = map_root(roots.root);
    roots.root = root ? root : roots.root;
    roots.info = map_root(roots.info);
    roots.encrypt = map_root(roots.encrypt);
  }
  return {roots, std::move(objects)};
}

}  // namespace

std::pair<SaveRoots, ObjectMap> collect_garbage(ObjectMap objects, SaveRoots roots, std::uint8_t level) {
  return garbage_pass(std::move(objects), roots, level, {});
}

// ---------------------------------------------------------------------------

namespace {

// What materialise does, except that Source bodies stay in place (their
// range checked): the writer reads them from the source when it writes.
Result<PdfObject> prepare(DocumentStore& store, const PdfObject& object) {
  PdfObject copy = object;
  if (PdfStream* s = copy.as_stream_mut()) {
    if (const auto* range = std::get_if<StreamSource>(&s->body)) {
      auto v = source_view(store.source_bytes(), *range);
      if (!v) return fail(std::move(v.error()));
    } else if (s->is_decoded()) {
      // The filter list must be direct to be cleaned of the filters the
      // bytes no longer carry.
      for (const char* key : {"Filter", "DecodeParms", "DP"}) {
        const PdfObject* v = s->dict.get(key);
        if (v == nullptr || !v->is_ref()) continue;
        auto direct = store.resolve(*v->as_ref());
        if (!direct) return fail(std::move(direct.error()));
        s->dict.set(key, *direct && !(*direct)->is_stream() ? PdfObject(**direct) : PdfObject());
      }
      clean_decoded_filters(s->dict);
    }
  }
  zero_generations(copy);
  return copy;
}

// The numbers the source's cross-reference data names as object streams.
std::unordered_set<std::uint32_t, SeededHash> source_object_streams(const DocumentStore& store) {
  std::unordered_set<std::uint32_t, SeededHash> out;
  if (const auto& table = store.xref()) {
    for (const auto& [num, entry] : table->entries) {
      if (entry.is_in_object_stream()) out.insert(entry.stream);
    }
  }
  return out;
}

bool is_object_stream(const PdfObject& obj) {
  const PdfStream* s = obj.as_stream();
  const PdfObject* type = s != nullptr ? s->dict.get("Type") : nullptr;
  return type != nullptr && type->is_name("ObjStm");
}

// One object as collect_objects and collect_reachable write it: none when
// it is left out (an unedited object of the skip number, a source object
// stream, an unedited missing object); a damaged unedited one as null with
// a warning; any other failure ends the save.
Result<std::optional<PdfObject>> ready_object(DocumentStore& store, std::uint32_t n, bool edited,
                                              std::optional<std::uint32_t> skip,
                                              const std::unordered_set<std::uint32_t, SeededHash>& containers,
                                              std::vector<SaveWarning>* warnings) {
  if (skip && n == *skip && !edited) return std::optional<PdfObject>();
  auto obj = store.load_object(n);
  if (obj && *obj && !edited && containers.contains(n) && is_object_stream(**obj)) return std::optional<PdfObject>();
  Result<PdfObject> ready = obj ? prepare(store, **obj) : Result<PdfObject>(fail(std::move(obj.error())));
  if (!ready) {
    if (ready.error().kind == CoreErrorKind::MissingObject && !edited) return std::optional<PdfObject>();
    if (edited || !is_damage(ready.error())) return fail(std::move(ready.error()));
    if (warnings) warnings->push_back(SaveWarning{n, ready.error().display()});
    ready = PdfObject();
  }
  return std::optional<PdfObject>(std::move(*ready));
}

// The objects of the document, every live one, in ascending order. `skip`
// is a file object left out (the old /Encrypt dictionary). A damaged object
// (is_damage) is written as null; any other load failure ends the save.
// The source's object streams are left out unless edited: the classic table
// written lists their members as objects of their own, and a container
// copied as it is would carry the old bytes of every member, those deleted
// since the document was opened included.
Result<ObjectMap> collect_objects(DocumentStore& store, std::optional<std::uint32_t> skip,
                                  std::vector<SaveWarning>* warnings) {
  ObjectMap map;
  const auto containers = source_object_streams(store);
  for (std::uint32_t n : store.object_numbers()) {
    auto ready = ready_object(store, n, store.change_set_lookup(n).has_value(), skip, containers, warnings);
    if (!ready) return fail(std::move(ready.error()));
    if (*ready) map.emplace_hint(map.end(), n, std::move(**ready));
  }
  return map;
}

// Whether the catalog's page tree lists at least one page (stopping at the
// first): then no scan for page objects is needed to save the document.
bool tree_lists_pages(DocumentStore& store, ObjectRef root) {
  auto catalog = store.resolve(root);
  const Dictionary* d = catalog && *catalog ? (*catalog)->dict_or_stream_dict() : nullptr;
  const PdfObject* tree = d != nullptr ? d->get("Pages") : nullptr;
  if (tree == nullptr || !tree->as_ref()) return false;
  std::unordered_set<std::uint32_t> visited;
  std::vector<ObjectRef> listed;
  pagetree::collect_kids(store, *tree->as_ref(), 0, store.limits().max_recursion_depth, 1, visited, listed);
  return !listed.empty();
}

// What collect_objects gives, but only the objects that the trailer's roots
// reach: for a save that drops the others anyway, so that a document cut
// down to a few pages costs what those pages use, not the whole file.
// References are followed with an explicit stack; each object is loaded
// once.
Result<ObjectMap> collect_reachable(DocumentStore& store, std::span<const std::uint32_t> roots,
                                    std::optional<std::uint32_t> skip, std::vector<SaveWarning>* warnings) {
  ObjectMap map;
  const auto containers = source_object_streams(store);
  std::unordered_set<std::uint32_t, SeededHash> visited;
  std::vector<std::uint32_t> stack(roots.begin(), roots.end());
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (n == 0 || !visited.insert(n).second) continue;
    const auto change = store.change_set_lookup(n);
    const bool edited = change.has_value();
    if (edited && change->is_deleted()) continue;
    auto prepared = ready_object(store, n, edited, skip, containers, warnings);
    if (!prepared) return fail(std::move(prepared.error()));
    if (!*prepared) continue;
    PdfObject* ready = &**prepared;
    for_each_ref_const(*ready, [&](const ObjectRef& r) {
      if (!visited.contains(r.num)) stack.push_back(r.num);
    });
    map.emplace(n, std::move(*ready));
  }
  return map;
}

Status encrypt_objects(ObjectMap& map, const NewEncryption& enc, bool deflate, BytesView source) {
  const auto& p = enc.params;
  crypto::ByteView key(enc.file_key.data(), enc.file_key.size());
  for (auto& [num, obj] : map) {
    if (PdfStream* s = obj.as_stream_mut()) {
      if (is_exempt_stream(s->dict, p.encrypt_metadata)) continue;
      BytesView bytes = body_view(*s, source);
      Bytes packed;
      if (compresses(*s, deflate)) {
        packed = filters::deflate_encode(bytes);
        add_flate_filter(s->dict);
        bytes = packed;
      }
      auto sealed = encrypt_data(key, num, 0, bytes, p.stream_method);
      if (!sealed) return fail(crypto_to_core(sealed.error()));
      s->body = StreamEncoded{make_shared_bytes(std::move(*sealed))};
      for (auto& entry : s->dict) {
        if (auto r = encrypt_strings(entry.second, key, num, 0, p.string_method); !r) {
          return fail(crypto_to_core(r.error()));
        }
      }
    } else if (auto r = encrypt_strings(obj, key, num, 0, p.string_method); !r) {
      return fail(crypto_to_core(r.error()));
    }
  }
  return {};
}

// When the catalog or its page tree cannot be read, the document's pages are
// those a scan for /Type /Page objects finds. Writing only what the catalog
// reaches would save a file without them, so the saved file gets a page
// tree root listing them in the order found (and a new catalog when the old
// one is unreadable). Nothing changes for a document whose tree lists pages.
Status give_scanned_pages_a_tree(DocumentStore& store, ObjectMap& map, SaveRoots& roots) {
  PdfObject* catalog_obj = nullptr;
  if (roots.root) {
    auto at = map.find(*roots.root);
    if (at != map.end() && at->second.dict_or_stream_dict() != nullptr) catalog_obj = &at->second;
  }
  if (catalog_obj != nullptr) {
    if (const PdfObject* tree = catalog_obj->dict_or_stream_dict()->get("Pages"); tree != nullptr && tree->as_ref()) {
      std::unordered_set<std::uint32_t> visited;
      std::vector<ObjectRef> listed;
      pagetree::collect_kids(store, *tree->as_ref(), 0, store.limits().max_recursion_depth, 1, visited, listed);
      if (!listed.empty()) return {};
    }
  }
  // Only now the whole list: the common case above stops at the first page.
  const std::vector<ObjectRef> pages = pagetree::page_refs(store);
  if (pages.empty()) return {};
  std::uint32_t highest = map.empty() ? 0 : map.rbegin()->first;
  if (roots.root) highest = std::max(highest, *roots.root);
  if (highest >= UINT32_MAX - 2) return fail(CoreError::unsupported("no object number left for the page tree"));
  const std::uint32_t tree_num = highest + 1;
  Array kids;
  for (const ObjectRef& r : pages) {
    auto at = map.find(r.num);
    if (at == map.end()) continue;
    Dictionary* page = at->second.as_dict_mut();
    if (page == nullptr) {
      if (PdfStream* s = at->second.as_stream_mut()) page = &s->dict;
    }
    if (page == nullptr) continue;
    page->set("Parent", PdfObject::ref(tree_num, 0));
    kids.push_back(PdfObject::ref(r.num, 0));
  }
  if (kids.empty()) return {};
  Dictionary tree;
  tree.set("Type", PdfObject::name("Pages"));
  tree.set("Count", PdfObject(static_cast<std::int64_t>(kids.size())));
  tree.set("Kids", PdfObject(std::move(kids)));
  map.emplace(tree_num, PdfObject(std::move(tree)));
  if (catalog_obj == nullptr) {
    Dictionary catalog;
    catalog.set("Type", PdfObject::name("Catalog"));
    const std::uint32_t catalog_num = roots.root ? *roots.root : tree_num + 1;
    map.insert_or_assign(catalog_num, PdfObject(std::move(catalog)));
    roots.root = catalog_num;
    catalog_obj = &map.at(catalog_num);
  }
  Dictionary* catalog = catalog_obj->as_dict_mut();
  if (catalog == nullptr) catalog = &catalog_obj->as_stream_mut()->dict;
  catalog->set("Pages", PdfObject::ref(tree_num, 0));
  return {};
}

// A full save writes only the objects it collected: a reference to any
// other number (an object missing from the file, or one that could not be
// found where the table put it) would name nothing in the saved file, or
// whatever object a later edit gives that number. Such references are
// written as null and an /Info that is not written is left out of the
// trailer; a /Root that is not written leaves nothing to save.
Status null_unwritten_references(ObjectMap& map, SaveRoots& roots) {
  if (roots.root && !map.contains(*roots.root)) return fail(no_root());
  if (roots.info && !map.contains(*roots.info)) roots.info.reset();
  const auto unwritten = [&map](const ObjectRef& r) { return !map.contains(r.num); };
  for (auto& [n, obj] : map) {
    bool dangling = false;
    for_each_ref_const(obj, [&](const ObjectRef& r) { dangling = dangling || unwritten(r); });
    if (!dangling) continue;  // most objects: left as they are, not copied
    for_each_ref(obj, [&](PdfObject& r) {
      if (unwritten(*r.as_ref())) r = PdfObject();
    });
  }
  return {};
}

// ---- destinations of pages no longer in the page tree ----

using NumberSet = std::unordered_set<std::uint32_t, SeededHash>;

// The dictionary a value names among the objects about to be written (a
// direct one, or the object a reference names); null for anything else.
const Dictionary* dict_in(const ObjectMap& map, const PdfObject* value) {
  if (value == nullptr) return nullptr;
  if (auto r = value->as_ref()) {
    auto at = map.find(r->num);
    return at != map.end() ? at->second.dict_or_stream_dict() : nullptr;
  }
  return value->dict_or_stream_dict();
}

// The page objects that the page tree of the objects about to be written
// lists; none when the catalog or the tree root cannot be read there.
// Every node is visited once, so shared and cyclic nodes end.
std::optional<NumberSet> pages_in_tree(const ObjectMap& map, std::optional<std::uint32_t> root) {
  if (!root) return std::nullopt;
  auto catalog = map.find(*root);
  if (catalog == map.end() || catalog->second.dict_or_stream_dict() == nullptr) return std::nullopt;
  const PdfObject* tree = catalog->second.dict_or_stream_dict()->get("Pages");
  if (tree == nullptr || !tree->as_ref() || dict_in(map, tree) == nullptr) return std::nullopt;
  NumberSet pages;
  NumberSet visited;
  std::vector<std::uint32_t> stack{tree->as_ref()->num};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (!visited.insert(n).second) continue;
    auto at = map.find(n);
    const Dictionary* d = at != map.end() ? at->second.dict_or_stream_dict() : nullptr;
    if (d == nullptr) continue;
    const PdfObject* type = d->get("Type");
    const bool node = (type != nullptr && type->is_name("Pages")) ||
                      ((type == nullptr || !type->is_name("Page")) && d->contains("Kids"));
    if (!node) {
      pages.insert(n);
      continue;
    }
    const PdfObject* kids = d->get("Kids");
    if (kids != nullptr && kids->as_ref()) {
      auto held = map.find(kids->as_ref()->num);
      kids = held != map.end() ? &held->second : nullptr;
    }
    if (const Array* items = kids != nullptr ? kids->as_array() : nullptr) {
      for (const PdfObject& item : *items) {
        if (auto r = item.as_ref()) stack.push_back(r->num);
      }
    }
  }
  return pages;
}

// An explicit destination ([page /XYZ left top zoom], [page /Fit], ...)
// whose page is one of `removed`.
bool leads_to_removed_page(const PdfObject& value, const NumberSet& removed) {
  const Array* a = value.as_array();
  if (a == nullptr || a->size() < 2) return false;
  auto page = a->front().as_ref();
  if (!page || !removed.contains(page->num)) return false;
  for (BytesView fit : {"XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"}) {
    if ((*a)[1].is_name(fit)) return true;
  }
  return false;
}

// In a save that drops unreachable objects, every destination that leads
// to a page no longer in the page tree is written as null: the /Dest of an
// outline item or link, the /D of an action, the value of a named
// destination. Otherwise it would keep the removed page, its content and
// its resources in the file. The item keeps its place and title, the link
// its rectangle, the name its entry. Nothing changes when the tree cannot
// be read.
void drop_destinations_of_removed_pages(ObjectMap& map, const SaveRoots& roots) {
  const std::optional<NumberSet> tree = pages_in_tree(map, roots.root);
  if (!tree) return;
  NumberSet removed;
  for (const auto& [n, obj] : map) {
    const Dictionary* d = obj.dict_or_stream_dict();
    const PdfObject* type = d != nullptr ? d->get("Type") : nullptr;
    if (type != nullptr && type->is_name("Page") && !tree->contains(n)) removed.insert(n);
  }
  if (removed.empty()) return;
  std::vector<PdfObject*> stack;
  for (auto& [n, obj] : map) {
    stack.push_back(&obj);
    while (!stack.empty()) {
      PdfObject* o = stack.back();
      stack.pop_back();
      if (leads_to_removed_page(*o, removed)) {
        *o = PdfObject();
      } else if (Array* items = o->as_array_mut()) {
        for (PdfObject& item : *items) stack.push_back(&item);
      } else if (Dictionary* d = o->dict_or_stream_dict_mut()) {
        for (auto& entry : *d) stack.push_back(&entry.second);
      }
    }
  }
}

}  // namespace

Result<Bytes> write_full(DocumentStore& store, const SaveOptions& options, std::vector<SaveWarning>* warnings) {
  // An encrypted document is saved from its decrypted objects, so its
  // password must have been accepted; its old /Encrypt object is not carried.
  const bool was_encrypted = store.is_encrypted();
  if (was_encrypted && store.lacks_file_key()) return fail(CoreError::document_locked());
  const std::optional<std::uint32_t> old_encrypt = was_encrypted ? store.encrypt_object() : std::nullopt;

  auto root = store.root_ref();
  const std::optional<ObjectRef> info = store.trailer_get("Info");
  // A garbage pass keeps only what the roots reach: only that is loaded,
  // unless the page tree must be rebuilt from a scan for page objects.
  const bool reachable_only = options.garbage != 0 && root && tree_lists_pages(store, *root);
  Result<ObjectMap> collected = fail(no_root());
  if (reachable_only) {
    std::vector<std::uint32_t> starts{root->num};
    if (info) starts.push_back(info->num);
    collected = collect_reachable(store, starts, old_encrypt, warnings);
  } else {
    collected = collect_objects(store, old_encrypt, warnings);
  }
  if (!collected) return fail(std::move(collected.error()));
  ObjectMap map = std::move(*collected);

  if (!root) return fail(no_root());
  SaveRoots roots;
  roots.root = root->num;
  if (info) roots.info = info->num;
  // No /Encrypt is carried: a document read as unencrypted whose trailer
  // names one names a missing object, which would come to name whatever
  // object takes that number next and lock the saved file.
  if (auto st = give_scanned_pages_a_tree(store, map, roots); !st) return fail(std::move(st.error()));

  if (options.garbage != 0) {
    drop_destinations_of_removed_pages(map, roots);
    auto [r, m] = garbage_pass(std::move(map), roots, options.garbage, store.source_bytes());
    roots = r;
    map = std::move(m);
  }
  if (auto st = null_unwritten_references(map, roots); !st) return fail(std::move(st.error()));

  TrailerFields fields;
  fields.id[0] = first_id(store);

  PackedMap packed;
  if (options.object_streams) {
    // Packed before encryption: an object stream is encrypted as a whole.
    const std::uint32_t highest = map.empty() ? *roots.root : map.rbegin()->first;
    if (highest == UINT32_MAX) return fail(CoreError::unsupported("no object number left for object streams"));
    auto done = pack_object_streams(map, highest + 1, packing_bound(map.size()));
    if (!done) return fail(std::move(done.error()));
    packed = std::move(*done);
  }

  if (options.encryption) {
    auto enc = new_encryption(*options.encryption, BytesView(reinterpret_cast<const char*>(fields.id[0].data()), 16));
    if (!enc) return fail(crypto_to_core(enc.error()));
    std::uint32_t highest = map.empty() ? *roots.root : map.rbegin()->first;
    if (highest == UINT32_MAX) return fail(CoreError::unsupported("no object number left for /Encrypt"));
    if (auto st = encrypt_objects(map, *enc, options.deflate, store.source_bytes()); !st) return fail(std::move(st.error()));
    const std::uint32_t enc_num = highest + 1;
    map.emplace(enc_num, PdfObject(encryption_dictionary(enc->params)));
    roots.encrypt = enc_num;
  }

  Bytes out;
  std::size_t estimate = 256;
  for (const auto& [n, obj] : map) {
    if (const PdfStream* s = obj.as_stream()) estimate += body_view(*s, store.source_bytes()).size();
    estimate += 64 + 20;  // object frame and table line
  }
  out.reserve(estimate);

  PdfVersion v = store.version();
  const auto later = [&v](PdfVersion w) {
    if (w.major > v.major || (w.major == v.major && w.minor > v.minor)) v = w;
  };
  // Object and cross-reference streams came with version 1.5.
  if (options.object_streams) later(PdfVersion{1, 5});
  // A catalog /Version later than the header (set when a newer feature was
  // added, such as an OpenType font program) becomes the header's too.
  if (auto it = roots.root ? map.find(*roots.root) : map.end(); it != map.end()) {
    const Dictionary* catalog = it->second.as_dict();
    const PdfObject* version = catalog != nullptr ? catalog->get("Version") : nullptr;
    const Name* text = version != nullptr ? version->as_name() : nullptr;
    if (text != nullptr && text->size() == 3 && (*text)[0] >= '1' && (*text)[0] <= '2' && (*text)[1] == '.' &&
        (*text)[2] >= '0' && (*text)[2] <= '9') {
      later(PdfVersion{static_cast<std::uint8_t>((*text)[0] - '0'), static_cast<std::uint8_t>((*text)[2] - '0')});
    }
  }
  out += "%PDF-";
  append_decimal(out, v.major);
  out += '.';
  append_decimal(out, v.minor);
  out += '\n';
  out.append(kBinaryComment, sizeof kBinaryComment);

  std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets;
  offsets.reserve(map.size());
  for (const auto& [n, obj] : map) {
    offsets.emplace_back(n, out.size());
    append_obj_header(out, n);
    append_body(out, obj, options.deflate, store.source_bytes());
    out += "\nendobj\n";
  }
  map.clear();

  fields.root = *roots.root;
  fields.info = roots.info;
  fields.encrypt = roots.encrypt;
  if (options.object_streams) {
    std::uint64_t highest = offsets.empty() ? 0 : offsets.back().first;
    if (!packed.empty()) highest = std::max<std::uint64_t>(highest, packed.rbegin()->first);
    if (highest >= UINT32_MAX - 1) return fail(CoreError::unsupported("no object number left for the cross-reference stream"));
    const auto number = static_cast<std::uint32_t>(highest + 1);
    fields.size = number + 1;
    pad_to_packed_numbers(out, packed);
    fields.id[1] = id_hash(out);
    const std::uint64_t xref_at = out.size();
    append_xref_stream(out, number, offsets, packed, fields);
    out += "startxref\n";
    append_decimal(out, xref_at);
    out += "\n%%EOF\n";
    return out;
  }
  const std::uint64_t size64 = offsets.empty() ? 1 : std::uint64_t{offsets.back().first} + 1;
  fields.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size64, UINT32_MAX));
  fields.id[1] = id_hash(out);

  const std::uint64_t xref_at = out.size();
  append_xref_table(out, offsets);
  out += "trailer\n";
  serialize::write_object(out, PdfObject(build_trailer(fields)));
  out += "\nstartxref\n";
  append_decimal(out, xref_at);
  out += "\n%%EOF\n";
  return out;
}

bool can_save_incrementally(const DocumentStore& store) { return !store.repaired() && !store.redacted(); }

bool has_object_streams(const DocumentStore& store) {
  if (const auto& table = store.xref()) {
    for (const auto& [num, entry] : table->entries) {
      if (entry.is_in_object_stream()) return true;
    }
  }
  return false;
}

Result<Bytes> write_incremental(DocumentStore& store, const SaveOptions& options) {
  if (!can_save_incrementally(store)) {
    return fail(store.repaired() ? CoreError::incremental_needs_clean_parse()
                                 : CoreError::incremental_after_redaction());
  }
  const bool encrypted = store.is_encrypted();
  if (encrypted && store.lacks_file_key()) return fail(CoreError::document_locked());

  BytesView source = store.source_bytes();
  auto prev = xref::find_startxref(source);
  if (!prev) return fail(std::move(prev.error()));

  auto entries = store.change_set_entries();
  auto root = store.root_ref();
  if (!root) return fail(no_root());

  Bytes out;
  std::size_t extra = 0;
  for (const auto& [n, entry] : entries) {
    if (entry.is_deleted()) continue;
    if (const PdfStream* s = entry.object->as_stream(); s != nullptr && s->held_bytes() != nullptr) {
      extra += s->held_bytes()->size();
    }
    extra += 64;
  }
  out.reserve(source.size() + extra + 256);
  out.append(source);
  if (out.empty() || out.back() != '\n') out += '\n';

  std::map<std::uint32_t, std::optional<std::uint64_t>> listed;  // none: deleted
  for (const auto& [n, entry] : entries) {
    if (entry.is_deleted()) {
      listed.emplace(n, std::nullopt);
      continue;
    }
    // The appended objects of an encrypted file are encrypted with its own
    // key: the previous revisions and their /Encrypt stay valid, and a
    // reader decrypts the new objects like the old ones.
    const std::uint64_t at = out.size();
    if (const PdfStream* s = entry.object->as_stream()) {
      auto sb = stream_bytes(store, *s);
      if (!sb) return fail(std::move(sb.error()));
      if (options.deflate && (!sb->encoded || !has_filter(sb->dict))) {
        sb->bytes = filters::deflate_encode(sb->bytes);
        add_flate_filter(sb->dict);
      }
      if (encrypted) {
        PdfObject dict(std::move(sb->dict));
        if (auto st = store.encrypt_for_writing(n, dict, &sb->bytes); !st) return fail(std::move(st.error()));
        sb->dict = std::move(*dict.as_dict_mut());
      }
      append_obj_header(out, n);
      append_stream(out, sb->dict, sb->bytes);
    } else if (encrypted) {
      PdfObject copy = *entry.object;
      if (auto st = store.encrypt_for_writing(n, copy, nullptr); !st) return fail(std::move(st.error()));
      append_obj_header(out, n);
      serialize::write_object(out, copy);
    } else {
      append_obj_header(out, n);
      serialize::write_object(out, *entry.object);
    }
    out += "\nendobj\n";
    listed[n] = at;
  }

  TrailerFields fields;
  const std::uint64_t highest = listed.empty() ? 0 : listed.rbegin()->first;
  fields.size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(store.xref_length(), highest + 1), UINT32_MAX));
  fields.root = root->num;
  if (auto info = store.trailer_get("Info")) fields.info = info->num;
  if (encrypted) {
    if (auto enc = store.trailer_get("Encrypt")) fields.encrypt = enc->num;
  }
  fields.id[0] = first_id(store);
  fields.id[1] = id_hash(out);

  const std::uint64_t xref_at = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  std::vector<std::uint32_t> numbers;
  numbers.reserve(listed.size());
  for (const auto& [n, off] : listed) numbers.push_back(n);
  for (const auto& run : group_runs(numbers)) {
    append_decimal(out, run.front());
    out += ' ';
    append_decimal(out, run.size());
    out += '\n';
    for (std::uint32_t n : run) {
      const auto& off = listed[n];
      if (off) {
        append_in_use(out, *off);
      } else {
        out += "0000000000 00001 f \n";
      }
    }
  }
  Dictionary trailer = build_trailer(fields);
  if (encrypted && !fields.encrypt) {
    // A trailer may hold its /Encrypt dictionary directly; the new section
    // must name it as well, or readers would take the file as unencrypted.
    if (const PdfObject* e = store.trailer().get("Encrypt"); e != nullptr && e->is_dict()) trailer.set("Encrypt", *e);
  }
  trailer.set("Prev", PdfObject(static_cast<std::int64_t>(*prev)));
  out += "trailer\n";
  serialize::write_object(out, PdfObject(std::move(trailer)));
  out += "\nstartxref\n";
  append_decimal(out, xref_at);
  out += "\n%%EOF\n";
  return out;
}

std::string empty_pdf_bytes() {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::array<std::size_t, 2> offsets{};
  offsets[0] = out.size();
  out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  offsets[1] = out.size();
  out += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::size_t xref = out.size();
  out += "xref\n0 3\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n";
  out += std::to_string(xref);
  out += "\n%%EOF\n";
  return out;
}

}  // namespace pagewren::core::writer
