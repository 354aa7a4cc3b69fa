#include "core/store.h"
#include "core/utf8.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/objstm.h"
#include "core/parse.h"
#include "core/repair.h"
#include "core/serialize.h"
#include "core/store_security.h"

namespace pagewren::core {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kHeaderWindow = 1024;

SharedObject make_null() { return std::make_shared<const PdfObject>(); }

// One indirect object parsed at an offset of the source. Stream bodies come
// back as ranges of the source (nothing is copied).
struct ParsedAt {
  std::uint16_t generation = 0;
  PdfObject object;
};

Result<ParsedAt> parse_indirect_at(BytesView source, std::uint64_t offset, const Limits& limits,
                                   std::function<std::optional<std::int64_t>(ObjectRef)> resolve_length = {}) {
  ParseOptions opts;
  opts.resolve_length = std::move(resolve_length);
  opts.stream_mode = StreamBodyMode::SourceRange;
  opts.source_base = 0;
  opts.max_depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.max_recursion_depth, kU32Max));
  Parser parser(source, static_cast<std::size_t>(offset), std::move(opts));
  auto r = parse::parse_indirect_object(parser);
  if (!r) return fail(std::move(r.error()));
  return ParsedAt{r->gen, std::move(r->object)};
}

// The stream of a dictionary-or-stream object, or the dictionary itself.
const Dictionary* dict_of(const PdfObject& o) { return o.dict_or_stream_dict(); }


std::string object_text(const PdfObject& o) {
  Bytes b;
  serialize::write_object(b, o);
  return utf8_lossy(b);
}

// Whether the object header at `offset` ("N G obj") names `number`.
bool header_names(BytesView source, std::uint64_t offset, std::uint32_t number) {
  if (offset >= source.size()) return false;
  Parser p(source, static_cast<std::size_t>(offset));
  Token t;
  if (!p.next(t) || t.kind != TokenKind::Integer || t.integer != std::int64_t{number}) return false;
  if (!p.next(t) || t.kind != TokenKind::Integer || t.integer < 0 || t.integer > 65535) return false;
  return p.next(t) && t.is_keyword(KeywordKind::Obj);
}

// No file of n bytes holds an object numbered above n unless its table
// names it sparsely; such an entry is trusted only when the object header
// at its offset carries that very number. Every other one is damage: a
// crafted number must not make later work proportional to it.
std::shared_ptr<const XrefTable> drop_unbacked_numbers(XrefTable table, BytesView source, Diagnostics& diag) {
  std::uint64_t dropped = 0;
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    const bool backed = it->first <= source.size() ||
                        (it->second.is_in_file() && header_names(source, it->second.offset, it->first));
    if (backed) {
      ++it;
    } else {
      it = table.entries.erase(it);
      ++dropped;
    }
  }
  if (dropped > 0) {
    diag.repairs.push_back(Diagnostics::Repair{
        5, "ignored " + std::to_string(dropped) + " cross-reference entr" + (dropped == 1 ? "y" : "ies") +
               " numbered beyond the file's length"});
  }
  return std::make_shared<const XrefTable>(std::move(table));
}

// Containers of object streams being loaded on this thread, innermost last:
// lets load_compressed refuse an object stream that leads back to itself.
thread_local std::vector<std::uint32_t> t_containers;

// Set while a stream's indirect /Length is being read on this thread: a
// length object that is itself a stream with an indirect /Length is not
// followed further, so two streams naming each other cannot recurse.
thread_local bool t_reading_length = false;

struct LengthScope {
  LengthScope() { t_reading_length = true; }
  ~LengthScope() { t_reading_length = false; }
  LengthScope(const LengthScope&) = delete;
  LengthScope& operator=(const LengthScope&) = delete;
};

struct ContainerScope {
  explicit ContainerScope(std::uint32_t n) { t_containers.push_back(n); }
  ~ContainerScope() { t_containers.pop_back(); }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// Locks and change set

CoreError PoisonableLock::poisoned_error() const {
  std::string text(name_);
  text += " lock poisoned";
  return CoreError::unsupported(text);
}

void ChangeSet::insert(std::uint32_t number, SharedObject object) {
  objects.insert_or_assign(number, ChangeEntry{std::move(object)});
  if (next_number_set && next_number < std::uint64_t{number} + 1) next_number = std::uint64_t{number} + 1;
}

Result<std::uint32_t> ChangeSet::add(SharedObject object) {
  if (next_number >= kExhausted) return fail(CoreError::unsupported("object number space exhausted"));
  auto n = static_cast<std::uint32_t>(next_number);
  next_number = std::uint64_t{n} + 1;
  objects.insert_or_assign(n, ChangeEntry{std::move(object)});
  return n;
}

void ChangeSet::put_stream(std::uint32_t number, Dictionary dict, Bytes bytes, bool encoded) {
  auto shared = make_shared_bytes(std::move(bytes));
  PdfStream s;
  s.dict = std::move(dict);
  if (encoded) {
    s.body = StreamEncoded{std::move(shared)};
  } else {
    s.body = StreamDecoded{std::move(shared)};
  }
  insert(number, std::make_shared<const PdfObject>(std::move(s)));
}

// ---------------------------------------------------------------------------
// Construction and opening

DocumentStore::DocumentStore(Private) {}
DocumentStore::~DocumentStore() = default;

StoreHandle DocumentStore::build(SharedBytes source, std::shared_ptr<const XrefTable> table, PdfVersion version,
                                 std::uint64_t header_offset, bool repaired, bool lenient, Diagnostics diagnostics,
                                 const Limits& limits) {
  auto store = std::make_shared<DocumentStore>(Private{});
  BytesView src = source ? BytesView(*source) : BytesView();

  // The encryption dictionary, when the trailer names one.
  std::optional<Dictionary> encrypt;
  if (const PdfObject* e = table->trailer.get("Encrypt")) {
    if (auto r = e->as_ref()) {
      const XrefEntry* entry = table->find(r->num);
      if (entry != nullptr && entry->is_in_file() && entry->offset <= src.size()) {
        if (auto parsed = parse_indirect_at(src, entry->offset, limits)) {
          store->encrypt_object_ = r->num;
          if (const Dictionary* d = dict_of(parsed->object)) encrypt = *d;
        }
      }
    } else if (const Dictionary* d = e->as_dict()) {
      encrypt = *d;
    }
  }
  if (encrypt) store->decryptor_ = StoreDecryptor::create(*encrypt, table->trailer);
  // An /Encrypt naming an object that is not there leaves the document
  // unencrypted, but the trailers an incremental save keeps still name that
  // number: new objects must not take it.
  if (const PdfObject* e = table->trailer.get("Encrypt"); e != nullptr && !encrypt) {
    if (auto r = e->as_ref()) store->reserve_number(*r, src.size());
  }

  store->trailer_ = table->trailer;
  store->max_xref_number_ = 0;
  store->has_xref_numbers_ = !table->entries.empty();
  for (const auto& [num, entry] : table->entries) store->max_xref_number_ = std::max(store->max_xref_number_, num);
  if (const PdfObject* size = table->trailer.get("Size")) {
    if (auto v = size->as_int(); v && *v >= 0 && static_cast<std::uint64_t>(*v) <= kU32Max) {
      const auto n = static_cast<std::uint64_t>(*v);
      const std::uint64_t entries_end = store->has_xref_numbers_ ? std::uint64_t{store->max_xref_number_} + 1 : 0;
      if (n <= src.size() + 1 || n <= entries_end) {
        store->trailer_size_ = static_cast<std::uint32_t>(n);
      } else {
        diagnostics.repairs.push_back(
            Diagnostics::Repair{6, "ignored trailer /Size " + std::to_string(n) + " beyond the file's length"});
      }
    }
  }
  store->xref_ = std::move(table);
  store->source_ = std::move(source);
  store->limits_ = limits;
  store->version_ = version;
  store->header_offset_ = header_offset;
  store->repaired_ = repaired;
  store->lenient_ = lenient;
  store->diagnostics_ = std::move(diagnostics);
  store->apply_catalog_version();
  return store;
}

Result<StoreHandle> DocumentStore::open(SharedBytes source, bool allow_repair, Limits limits) {
  BytesView src = source ? BytesView(*source) : BytesView();
  if (src.empty()) return fail(CoreError::source_out_of_bounds("empty document"));

  // Header: "%PDF-" ending within the first 1024 bytes.
  const std::size_t window = std::min(src.size(), kHeaderWindow);
  std::size_t header = src.substr(0, window).find("%PDF-");
  if (header == BytesView::npos) return fail(CoreError::unsupported("missing %PDF- header"));
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (header + 8 > src.size() || !is_digit(src[header + 5]) || src[header + 6] != '.' ||
      !is_digit(src[header + 7])) {
    return fail(CoreError::unsupported("malformed %PDF- version"));
  }
  PdfVersion version{static_cast<std::uint8_t>(src[header + 5] - '0'),
                     static_cast<std::uint8_t>(src[header + 7] - '0')};

  Diagnostics diag;
  if (header > 0) diag.add(0, 7, std::to_string(header) + " junk byte(s) before %PDF- header");

  if (!allow_repair) {
    auto table = xref::read_chain(src, header, limits);
    if (!table) return fail(table.error());
    auto checked = drop_unbacked_numbers(std::move(*table), src, diag);
    auto store = build(source, std::move(checked), version, header, header > 0, false, std::move(diag), limits);
    if (store->has_unusable_decryptor()) return store;
    if (auto st = store->check_structure_unlocking(); !st) return fail(st.error());
    return store;
  }

  StoreHandle fallback;
  auto table = xref::read_chain(src, header, limits);
  if (!table) {
    diag.add(0, 1, "cross-reference unreadable (" + std::string(table.error().kind_code()) + "); reconstructing");
  } else {
    Diagnostics copy = diag;
    auto checked = drop_unbacked_numbers(std::move(*table), src, copy);
    auto store = build(source, std::move(checked), version, header, header > 0, true, std::move(copy), limits);
    // Its objects cannot be read, and a repair scan would drop /Encrypt and
    // read them as plaintext: keep the document as it is, encrypted.
    if (store->has_unusable_decryptor()) return store;
    if (store->check_structure_unlocking()) return store;
    diag.add_text(0, 2, "clean parse failed the catalog/page-tree validation gate");
    fallback = std::move(store);
  }

  const Diagnostics before_scan = diag;
  std::uint64_t unread_streams = 0;
  auto scanned = repair::scan(src, limits, diag, nullptr, &unread_streams);
  if (!scanned) {
    if (fallback) {
      fallback->diagnostics_ = std::move(diag);
      return fallback;
    }
    return fail(scanned.error());
  }
  auto build_scanned = [&](XrefTable&& table, Diagnostics&& d) {
    // The synthesized trailer has no /Encrypt: take it (and /ID) from the
    // file's own last trailer so an encrypted document stays encrypted.
    if (!table.trailer.contains("Encrypt")) {
      for (auto& [key, value] : find_security_entries(src)) table.trailer.set(key, value);
    }
    auto checked = drop_unbacked_numbers(std::move(table), src, d);
    return build(source, std::move(checked), version, header, true, true, std::move(d), limits);
  };
  auto repaired = build_scanned(std::move(*scanned), std::move(diag));
  if (repaired->has_unusable_decryptor()) return repaired;
  // The object streams of an encrypted file are ciphertext to the scan. When
  // the empty password opens the document, the scan is run again with the
  // key, so that the objects inside them (often the catalog and the whole
  // page tree) are found.
  if (unread_streams > 0 && repaired->lacks_file_key() && repaired->opens_without_password() &&
      repaired->authenticate("")) {
    const repair::StreamDecrypt decrypt = [&repaired](std::uint32_t number, std::uint16_t generation,
                                                      BytesView body) -> std::optional<Bytes> {
      auto g = repaired->decryptor_lock_.read();
      if (repaired->decryptor_lock_.poisoned() || repaired->decryptor_ == nullptr) return std::nullopt;
      auto plain = repaired->decryptor_->decrypt_stream(number, generation, body);
      if (!plain) return std::nullopt;
      return std::move(*plain);
    };
    Diagnostics again = before_scan;
    if (auto rescanned = repair::scan(src, limits, again, &decrypt)) {
      auto unlocked = build_scanned(std::move(*rescanned), std::move(again));
      if (!unlocked->has_unusable_decryptor() && unlocked->authenticate("")) repaired = std::move(unlocked);
    }
  }
  if (repaired->check_structure_unlocking()) {
    repaired->apply_catalog_version();
    repaired->clear_cache();
    return repaired;
  }
  if (fallback) {
    fallback->diagnostics_ = repaired->diagnostics_;
    return fallback;
  }
  return repaired;
}

// A number beyond any the file can hold (more than its length) is not kept.
void DocumentStore::reserve_number(ObjectRef r, std::uint64_t source_size) {
  if (std::uint64_t{r.num} > source_size || r.num == kU32Max) return;
  reserved_end_ = std::max(reserved_end_.value_or(0), r.num + 1);
}

void DocumentStore::apply_catalog_version() {
  auto root = root_ref();
  if (!root) return;
  auto load_direct = [this](std::uint32_t num) -> std::optional<PdfObject> {
    const XrefEntry* e = xref_->find(num);
    if (e == nullptr) return std::nullopt;
    Result<PdfObject> r = fail(CoreError::missing_object({num, 0}));
    if (e->is_in_file()) {
      r = load_in_file(num, e->offset);
    } else if (e->is_in_object_stream()) {
      r = load_compressed(num, e->stream, e->index);
    } else {
      return std::nullopt;
    }
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  auto obj = load_direct(root->num);
  if (!obj) return;
  if (auto r = obj->as_ref()) {
    obj = load_direct(r->num);
    if (!obj || obj->is_ref()) return;
  }
  const Dictionary* d = dict_of(*obj);
  if (d == nullptr) return;
  // A catalog entry naming a missing object (/Pages, /Outlines, ...) would
  // otherwise come to name the next new object, with that object's meaning.
  const std::uint64_t source_size = source_ ? source_->size() : 0;
  for (const auto& [key, value] : *d) {
    if (auto r = value.as_ref()) {
      const XrefEntry* e = xref_->find(r->num);
      if (e == nullptr || e->is_free()) reserve_number(*r, source_size);
    }
  }
  const PdfObject* v = d->get("Version");
  if (v == nullptr) return;
  const Name* name = v->as_name();
  if (name == nullptr || name->size() < 3) return;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!is_digit((*name)[0]) || (*name)[1] != '.' || !is_digit((*name)[2])) return;
  version_ = PdfVersion{static_cast<std::uint8_t>((*name)[0] - '0'), static_cast<std::uint8_t>((*name)[2] - '0')};
}

// Whether the object the table places in the file at an offset carries its
// own number there. A table whose offsets are off (an update written with
// wrong offsets) may place a number on another object's header: that object
// loads, with the wrong meaning. Entries in object streams and numbers the
// table does not hold in the file are not judged here.
bool DocumentStore::stored_where_listed(std::uint32_t number) const {
  const XrefEntry* entry = xref_->find(number);
  if (entry == nullptr || !entry->is_in_file()) return true;
  return header_names(source_bytes(), entry->offset, number);
}

Status DocumentStore::check_structure() {
  auto root = root_ref();
  if (!root) return fail(CoreError::xref(0, "trailer has no /Root"));
  if (!stored_where_listed(root->num)) return fail(CoreError::xref(0, "/Root is not where the table puts it"));
  auto catalog = resolve(*root);
  if (!catalog) return fail(CoreError::xref(0, "/Root does not resolve"));
  const Dictionary* cat = dict_of(**catalog);
  if (cat == nullptr) return fail(CoreError::xref(0, "/Root is not a dictionary"));
  const PdfObject* type = cat->get("Type");
  if (type == nullptr || !type->is_name("Catalog")) return fail(CoreError::xref(0, "/Root is not /Type /Catalog"));
  if (const PdfObject* entry = cat->get("Pages"); entry != nullptr && entry->is_ref()) {
    if (!stored_where_listed(entry->as_ref()->num)) {
      return fail(CoreError::xref(0, "/Pages is not where the table puts it"));
    }
  }
  auto pages = dict_get(*cat, "Pages");
  if (!pages) return fail(CoreError::xref(0, "/Pages does not resolve"));
  if (!*pages) return fail(CoreError::xref(0, "catalog has no /Pages"));
  // The root of the page tree: a /Pages node, a node with /Kids, or (in
  // some producers' one-page files) the page itself.
  const Dictionary* tree = dict_of(**pages);
  const PdfObject* tree_type = tree != nullptr ? tree->get("Type") : nullptr;
  const bool typed = tree_type != nullptr && (tree_type->is_name("Pages") || tree_type->is_name("Page"));
  if (tree == nullptr || !(typed || tree->contains("Kids"))) {
    return fail(CoreError::xref(0, "/Pages is not a page-tree node"));
  }
  clear_cache();
  return {};
}

// The gate, tried once more with the empty password when it fails on a
// document whose catalog or page tree is out of reach without a key (inside
// an encrypted object stream). Without this, every such file would go
// through a full repair scan only to fall back to this very table.
Status DocumentStore::check_structure_unlocking() {
  auto st = check_structure();
  if (st || decryptor_ == nullptr || decryptor_->read_error() || decryptor_->has_file_key() ||
      !decryptor_->opens_without_password()) {
    return st;
  }
  if (!authenticate("")) return st;
  apply_catalog_version();  // the catalog may have been out of reach too
  return check_structure();
}

void DocumentStore::clear_cache() {
  objstm_cache_.clear();
  auto g = arena_lock_.write();
  if (arena_lock_.poisoned()) return;
  object_cache_.clear();
  arena_bytes_ = 0;
  next_sweep_ = kArenaBound;
}

namespace {

// Roughly the heap a parsed object takes: its own record, its strings and
// names, the storage of its members (as allocated, with the allocator's
// overhead per block). Nesting is bounded by the parser's depth limit.
constexpr std::size_t kBlockOverhead = 16;

std::size_t held_size(const PdfObject& o) {
  std::size_t n = 0;
  const auto text = [](const auto& t) { return t.capacity() > 15 ? t.capacity() + 1 + kBlockOverhead : 0; };
  if (const auto* s = o.as_string()) return s->bytes.capacity() + kBlockOverhead;
  if (const auto* name = o.as_name()) return text(*name);
  if (const auto* a = o.as_array()) {
    n += a->capacity() * sizeof(PdfObject) + kBlockOverhead;
    for (const PdfObject& e : *a) n += held_size(e);
    return n;
  }
  const Dictionary* d = o.as_dict();
  if (const auto* st = o.as_stream()) {
    d = &st->dict;
    if (const Bytes* held = st->held_bytes()) n += held->capacity() + kBlockOverhead;
  }
  if (d != nullptr) {
    n += d->size() * sizeof(Dictionary::Entry) + kBlockOverhead;
    for (const auto& [key, value] : *d) n += text(key) + held_size(value);
  }
  return n;
}

}  // namespace

void DocumentStore::sweep_arena() {
  if (arena_bytes_ < next_sweep_) return;
  // Each object read since the last sweep is kept and marked unread; the
  // others go. The next sweep waits for new objects of half a bound, or of
  // half what the arena keeps when that is more, so the sweeps cost a
  // constant per object loaded, and an object larger than the bound (a
  // 30 MB ink list, say) read again between loads of less than half its
  // size is not dropped and parsed again each time.
  for (auto it = object_cache_.begin(); it != object_cache_.end();) {
    if (it->second.used.exchange(false, std::memory_order_relaxed) || it->second.pinned) {
      ++it;
    } else {
      arena_bytes_ -= it->second.bytes;
      it = object_cache_.erase(it);
    }
  }
  next_sweep_ = std::max(kArenaBound, arena_bytes_ + std::max(kArenaBound / 2, arena_bytes_ / 2));
}

// ---------------------------------------------------------------------------
// Object access

Result<SharedObject> DocumentStore::load_object(std::uint32_t number) {
  for (;;) {
    {
      auto g = change_lock_.read();
      if (!change_lock_.poisoned()) {
        auto it = change_set_.objects.find(number);
        if (it != change_set_.objects.end()) {
          return it->second.object ? it->second.object : make_null();
        }
      }
    }
    {
      auto g = arena_lock_.read();
      if (!arena_lock_.poisoned()) {
        auto it = object_cache_.find(number);
        if (it != object_cache_.end()) {
          if (!it->second.used.load(std::memory_order_relaxed))
            it->second.used.store(true, std::memory_order_relaxed);
          return it->second.object;
        }
      }
    }
    const std::uint64_t seen_epoch = epoch_.load(std::memory_order_acquire);

    // Number 0 heads the free list and is never an object: a damaged file
    // that defines "0 0 obj" does not get one (the writer could not write
    // it back, and other readers do not see it either).
    const XrefEntry* entry = number == 0 ? nullptr : xref_->find(number);
    Result<PdfObject> loaded = fail(CoreError::missing_object({number, 0}));
    if (entry != nullptr && entry->is_in_file()) {
      loaded = load_in_file(number, entry->offset);
    } else if (entry != nullptr && entry->is_in_object_stream()) {
      loaded = load_compressed(number, entry->stream, entry->index);
    }
    if (!loaded) return fail(std::move(loaded.error()));

    auto obj = std::make_shared<const PdfObject>(std::move(*loaded));
    // The shared record itself, then what it holds.
    const std::size_t bytes = sizeof(PdfObject) + 2 * kBlockOverhead + held_size(*obj);
    auto g = arena_lock_.write();
    if (arena_lock_.poisoned()) return obj;
    if (epoch_.load(std::memory_order_acquire) != seen_epoch) continue;  // key changed meanwhile: read again
    const PdfStream* stream = obj->as_stream();
    const PdfObject* type = stream != nullptr ? stream->dict.get("Type") : nullptr;
    const bool pinned = type != nullptr && type->is_name("ObjStm");
    auto [it, inserted] = object_cache_.try_emplace(number, std::move(obj), bytes, pinned);
    if (!inserted) {
      it->second.used.store(true, std::memory_order_relaxed);
      return it->second.object;
    }
    arena_bytes_ += bytes;
    SharedObject kept = it->second.object;
    sweep_arena();
    return kept;
  }
}

Result<PdfObject> DocumentStore::load_in_file(std::uint32_t number, std::uint64_t offset) {
  BytesView src = source_bytes();
  if (offset > src.size()) return fail(CoreError::source_out_of_bounds("offset past end of source"));
  file_loads_.fetch_add(1, std::memory_order_relaxed);
  // An indirect /Length is resolved before the data is delimited: data
  // that holds the word "endstream" (a manual showing PDF syntax) would
  // otherwise end there.
  auto parsed = parse_indirect_at(src, offset, limits_,
                                  [this, number](ObjectRef length) { return indirect_length(number, length); });
  if (!parsed) return fail(CoreError::xref(offset, "malformed object at xref offset"));
  PdfObject obj = std::move(parsed->object);

  // The parser gives stream bodies as ranges of the whole source.
  if (PdfStream* s = obj.as_stream_mut(); s != nullptr) {
    if (const auto* range = std::get_if<StreamSource>(&s->body)) {
      if (range->offset > kU64Max - range->length) return fail(CoreError::source_out_of_bounds("slice length overflow"));
      if (range->offset + range->length > src.size()) {
        return fail(CoreError::source_out_of_bounds("slice past end of source"));
      }
    }
  }

  auto g = decryptor_lock_.read();
  if (decryptor_lock_.poisoned()) return fail(decryptor_lock_.poisoned_error());
  if (decryptor_ && encrypt_object_ != number) {
    // An unusable security handler: never hand out the stored bytes as plaintext.
    if (auto e = decryptor_->read_error()) return fail(std::move(*e));
    if (decryptor_->has_file_key()) {
      if (auto st = decrypt_loaded(obj, number, parsed->generation); !st) return fail(st.error());
    }
  }
  return obj;
}

// The integer an indirect /Length of stream `number` leads to, followed
// along references; none when the chain leads back to the stream itself,
// is longer than the recursion bound or ends in anything but an integer
// (the parser then searches for "endstream"). A length object that is
// itself a stream with an indirect /Length is not followed further, so two
// streams naming each other cannot recurse.
std::optional<std::int64_t> DocumentStore::indirect_length(std::uint32_t number, ObjectRef length) {
  if (t_reading_length) return std::nullopt;
  LengthScope scope;
  const std::uint64_t bound = limits_.max_recursion_depth & kU32Max;
  std::uint32_t num = length.num;
  for (std::uint64_t steps = 1; steps <= bound; ++steps) {
    if (num == number) return std::nullopt;
    auto obj = load_object(num);
    if (!obj) return std::nullopt;
    const auto next = (*obj)->as_ref();
    if (!next) return (*obj)->as_int();
    num = next->num;
  }
  return std::nullopt;
}

// Called with the decryptor lock held for reading.
Status DocumentStore::decrypt_loaded(PdfObject& obj, std::uint32_t number, std::uint16_t generation) {
  PdfStream* s = obj.as_stream_mut();
  if (s == nullptr) {
    decryptor_->decrypt_strings(obj, number, generation);
    return {};
  }
  if (decryptor_->is_exempt_stream(s->dict)) return {};
  auto raw = stream_raw_bytes(s->body);
  if (!raw) return fail(raw.error());
  auto plain = decryptor_->decrypt_stream(number, generation, raw->bytes);
  if (!plain) {
    if (plain.error().kind == CryptoErrorKind::PasswordRequired) {
      return fail(CoreError::document_locked());
    }
    return fail(CoreError::from_crypto(plain.error()));
  }
  s->body = StreamEncoded{make_shared_bytes(std::move(*plain))};
  decryptor_->decrypt_strings(obj, number, generation);
  return {};
}

Result<PdfObject> DocumentStore::load_compressed(std::uint32_t number, std::uint32_t container, std::uint32_t index) {
  if (container == number || std::find(t_containers.begin(), t_containers.end(), container) != t_containers.end()) {
    return fail(CoreError::xref(0, "object stream contains itself"));
  }
  if (t_containers.size() >= (limits_.max_recursion_depth & kU32Max)) {
    return fail(CoreError::limit_exceeded(LimitKind::RecursionDepth));
  }
  SharedObject holder;
  {
    ContainerScope scope(container);
    auto c = load_object(container);
    if (!c) return fail(std::move(c.error()));
    holder = std::move(*c);
  }
  const PdfStream* s = holder->as_stream();
  if (s == nullptr) return fail(CoreError::xref(0, "compressed object's container is not a stream"));
  file_loads_.fetch_add(1, std::memory_order_relaxed);
  // One decode per container, not one per member.
  std::shared_ptr<const ObjectStream> decoded = objstm_cache_.find(container, holder.get());
  if (!decoded) {
    auto raw = stream_raw_bytes(s->body);
    if (!raw) return fail(raw.error());
    objstm_decodes_.fetch_add(1, std::memory_order_relaxed);
    auto header = objstm::read_header(s->dict, raw->bytes, limits_);
    if (!header) return fail(std::move(header.error()));
    decoded = std::make_shared<const ObjectStream>(std::move(*header));
    objstm_cache_.insert(container, holder, decoded);
  }
  return objstm::object_at(*decoded, index);
}

Result<SharedObject> DocumentStore::resolve(std::uint32_t number, std::uint16_t generation) {
  const std::uint64_t bound = limits_.max_recursion_depth & kU32Max;
  // Chains are short: the first few numbers live on the stack.
  constexpr std::size_t kInline = 8;
  std::uint32_t inline_seen[kInline];
  std::vector<std::uint32_t> more_seen;
  std::uint64_t steps = 1;
  std::uint32_t num = number;
  for (;;) {
    if (steps > bound) return fail(CoreError::limit_exceeded(LimitKind::RecursionDepth));
    const std::size_t seen = static_cast<std::size_t>(steps - 1);
    const std::uint32_t* first = inline_seen;
    const std::uint32_t* last = inline_seen + std::min(seen, kInline);
    if (std::find(first, last, num) != last ||
        std::find(more_seen.begin(), more_seen.end(), num) != more_seen.end()) {
      return fail(CoreError::reference_cycle({number, generation}));
    }
    if (seen < kInline) {
      inline_seen[seen] = num;
    } else {
      more_seen.push_back(num);
    }
    auto obj = load_object(num);
    if (!obj) {
      if (lenient_ && obj.error().kind == CoreErrorKind::MissingObject) return make_null();
      return fail(std::move(obj.error()));
    }
    auto r = (*obj)->as_ref();
    if (!r) return std::move(*obj);
    num = r->num;
    ++steps;
  }
}

Result<SharedObject> DocumentStore::dict_get(const Dictionary& dict, BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return SharedObject();
  if (auto r = v->as_ref()) return resolve(*r);
  return std::make_shared<const PdfObject>(*v);
}

std::uint64_t DocumentStore::xref_length_wide() {
  std::uint64_t len = std::max<std::uint64_t>(trailer_size_.value_or(0), reserved_end_.value_or(0));
  if (has_xref_numbers_) len = std::max(len, std::uint64_t{max_xref_number_} + 1);
  auto g = change_lock_.read();
  if (!change_lock_.poisoned()) {
    if (!change_set_.objects.empty()) len = std::max(len, std::uint64_t{change_set_.objects.rbegin()->first} + 1);
    len = std::max(len, change_set_.next_number);
  }
  return len;
}

std::uint32_t DocumentStore::xref_length() {
  return static_cast<std::uint32_t>(std::min(xref_length_wide(), kU32Max));
}

std::vector<std::uint32_t> DocumentStore::object_numbers() {
  std::vector<std::uint32_t> in_file;
  in_file.reserve(xref_->entries.size());
  for (const auto& [num, entry] : xref_->entries) {
    if (num != 0 && !entry.is_free()) in_file.push_back(num);
  }
  std::sort(in_file.begin(), in_file.end());
  std::vector<std::pair<std::uint32_t, ChangeEntry>> changes = change_set_entries();
  if (changes.empty()) return in_file;
  std::vector<std::uint32_t> out;
  out.reserve(in_file.size() + changes.size());
  auto file = in_file.begin();
  for (const auto& [num, entry] : changes) {
    for (; file != in_file.end() && *file < num; ++file) out.push_back(*file);
    if (file != in_file.end() && *file == num) ++file;
    if (!entry.is_deleted() && num != 0) out.push_back(num);
  }
  out.insert(out.end(), file, in_file.end());
  return out;
}

std::optional<ObjectRef> DocumentStore::root_ref() const {
  const PdfObject* root = trailer_.get("Root");
  return root != nullptr ? root->as_ref() : std::nullopt;
}

// Called with the change-set lock held for writing.
void DocumentStore::prepare_next_number(ChangeSet& cs, std::uint64_t length) {
  if (cs.next_number_set) return;
  cs.next_number = length == 0 ? 1 : length;
  cs.next_number_set = true;
}

Result<ObjectRef> DocumentStore::add_object(PdfObject object) {
  const std::uint64_t length = xref_length_wide();
  auto shared = std::make_shared<const PdfObject>(std::move(object));
  auto g = change_lock_.write();
  if (change_lock_.poisoned()) return fail(change_lock_.poisoned_error());
  prepare_next_number(change_set_, length);
  auto n = change_set_.add(std::move(shared));
  if (!n) {
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    return fail(std::move(n.error()));
  }
  note_write(*n);
  return ObjectRef{*n, 0};
}

Status DocumentStore::update_object(std::uint32_t number, PdfObject object) {
  const std::uint64_t length = xref_length_wide();
  auto shared = std::make_shared<const PdfObject>(std::move(object));
  auto g = change_lock_.write();
  if (change_lock_.poisoned()) return fail(change_lock_.poisoned_error());
  prepare_next_number(change_set_, length);
  change_set_.insert(number, std::move(shared));
  note_write(number);
  return {};
}

Status DocumentStore::delete_object(std::uint32_t number) {
  auto g = change_lock_.write();
  if (change_lock_.poisoned()) return fail(change_lock_.poisoned_error());
  change_set_.objects.insert_or_assign(number, ChangeEntry{});
  note_write(number);
  return {};
}

Status DocumentStore::put_stream(std::uint32_t number, Dictionary dict, Bytes bytes, bool encoded) {
  const std::uint64_t length = xref_length_wide();
  auto g = change_lock_.write();
  if (change_lock_.poisoned()) return fail(change_lock_.poisoned_error());
  prepare_next_number(change_set_, length);
  change_set_.put_stream(number, std::move(dict), std::move(bytes), encoded);
  note_write(number);
  return {};
}

void DocumentStore::note_write(std::uint32_t number) {
  std::lock_guard g(write_log_mutex_);
  const std::uint64_t now = epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (write_log_.size() >= kMaxWriteLog) {
    write_log_.clear();
    write_log_floor_ = now;
    return;
  }
  write_log_.emplace_back(now, number);
}

void DocumentStore::note_replacement() {
  std::lock_guard g(write_log_mutex_);
  write_log_floor_ = epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  write_log_.clear();
}

std::optional<std::vector<std::uint32_t>> DocumentStore::written_since(std::uint64_t since) {
  std::lock_guard g(write_log_mutex_);
  if (since < write_log_floor_) return std::nullopt;
  auto first = std::upper_bound(write_log_.begin(), write_log_.end(), since,
                                [](std::uint64_t e, const auto& entry) { return e < entry.first; });
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(write_log_.end() - first));
  for (auto it = first; it != write_log_.end(); ++it) out.push_back(it->second);
  return out;
}

Result<SharedSlice> DocumentStore::stream_raw_bytes(const StreamBody& body) {
  if (const auto* e = std::get_if<StreamEncoded>(&body)) {
    return SharedSlice{e->data, e->data ? BytesView(*e->data) : BytesView()};
  }
  if (const auto* d = std::get_if<StreamDecoded>(&body)) {
    return SharedSlice{d->data, d->data ? BytesView(*d->data) : BytesView()};
  }
  const auto& range = std::get<StreamSource>(body);
  if (range.offset > kU64Max - range.length) return fail(CoreError::source_out_of_bounds("slice length overflow"));
  BytesView src = source_bytes();
  if (range.offset + range.length > src.size()) {
    return fail(CoreError::source_out_of_bounds("slice past end of source"));
  }
  if (range.length == 0) return SharedSlice{};
  return SharedSlice{source_, src.substr(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length))};
}

Result<filters::DecodedStream> DocumentStore::stream_data(const PdfStream& stream) {
  auto raw = stream_raw_bytes(stream.body);
  if (!raw) return fail(std::move(raw.error()));
  if (stream.is_decoded()) return filters::DecodedStream::decoded(raw->to_bytes());
  auto decoded = filters::decode(stream.dict, raw->bytes, limits_);
  if (decoded && !decoded->warning.empty()) {
    std::lock_guard g(warnings_mutex_);
    if (decode_warnings_.size() < kMaxDecodeWarnings) decode_warnings_.emplace_back(decoded->warning);
  }
  return decoded;
}

std::shared_ptr<const void> DocumentStore::derived_value(ObjectRef ref, DerivedKind kind) {
  if (change_set_lookup(ref.num)) return nullptr;
  std::lock_guard g(derived_mutex_);
  auto it = derived_.find({ref.num, kind});
  if (it == derived_.end() || it->second.generation != ref.gen || it->second.epoch != epoch()) return nullptr;
  return it->second.value;
}

std::shared_ptr<const void> DocumentStore::last_derived_value(ObjectRef ref, DerivedKind kind) {
  if (change_set_lookup(ref.num)) return nullptr;
  std::lock_guard g(derived_mutex_);
  auto it = derived_.find({ref.num, kind});
  if (it == derived_.end() || it->second.generation != ref.gen) return nullptr;
  return it->second.value;
}

void DocumentStore::keep_derived_value(ObjectRef ref, DerivedKind kind, std::shared_ptr<const void> value,
                                       std::optional<std::uint64_t> as_of) {
  if (change_set_lookup(ref.num)) return;
  std::lock_guard g(derived_mutex_);
  if (derived_.size() >= kMaxDerivedValues && !derived_.contains({ref.num, kind})) return;
  derived_.insert_or_assign(std::pair{ref.num, kind}, Derived{ref.gen, as_of.value_or(epoch()), std::move(value)});
}

std::vector<std::string> DocumentStore::decode_warnings() {
  std::lock_guard g(warnings_mutex_);
  return decode_warnings_;
}

std::optional<ChangeEntry> DocumentStore::change_set_lookup(std::uint32_t number) {
  auto g = change_lock_.read();
  if (change_lock_.poisoned()) return std::nullopt;
  auto it = change_set_.objects.find(number);
  if (it == change_set_.objects.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::uint32_t, ChangeEntry>> DocumentStore::change_set_entries() {
  auto g = change_lock_.read();
  if (change_lock_.poisoned()) return {};
  return {change_set_.objects.begin(), change_set_.objects.end()};
}

// ---------------------------------------------------------------------------
// Snapshots, journal, trailer overrides, layers

Result<StoreHandle> DocumentStore::snapshot() {
  auto gc = change_lock_.read();
  if (change_lock_.poisoned()) return fail(CoreError::unsupported("snapshot: change-set lock poisoned"));
  auto gt = trailer_lock_.read();
  if (trailer_lock_.poisoned()) return fail(CoreError::unsupported("snapshot: trailer lock poisoned"));
  auto gl = layer_lock_.read();
  if (layer_lock_.poisoned()) return fail(CoreError::unsupported("snapshot: layer lock poisoned"));
  auto gd = decryptor_lock_.read();
  if (decryptor_lock_.poisoned()) return fail(CoreError::unsupported("snapshot: decryptor lock poisoned"));

  auto copy = std::make_shared<DocumentStore>(Private{});
  copy->diagnostics_ = diagnostics_;
  copy->encrypt_object_ = encrypt_object_;
  copy->xref_ = xref_;
  copy->source_ = source_;
  copy->trailer_ = trailer_;
  copy->limits_ = limits_;
  copy->version_ = version_;
  copy->header_offset_ = header_offset_;
  copy->repaired_ = repaired_;
  copy->lenient_ = lenient_;
  copy->max_xref_number_ = max_xref_number_;
  copy->has_xref_numbers_ = has_xref_numbers_;
  copy->trailer_size_ = trailer_size_;
  copy->reserved_end_ = reserved_end_;
  copy->redacted_.store(redacted_.load(std::memory_order_acquire), std::memory_order_release);
  copy->change_set_ = change_set_;
  copy->trailer_overrides_ = trailer_overrides_;
  copy->layer_selection_ = layer_selection_;
  if (decryptor_) copy->decryptor_ = decryptor_->clone();
  return copy;
}

ChangeSet DocumentStore::change_set_snapshot() {
  auto g = change_lock_.read();
  if (change_lock_.poisoned()) return {};
  return change_set_;
}

void DocumentStore::restore_change_set(ChangeSet state) {
  auto g = change_lock_.write();
  if (change_lock_.poisoned()) return;
  change_set_ = std::move(state);
  note_replacement();
}

Status DocumentStore::set_trailer_key(BytesView key, PdfObject value) {
  auto g = trailer_lock_.write();
  if (trailer_lock_.poisoned()) return fail(trailer_lock_.poisoned_error());
  trailer_overrides_.set(key, std::move(value));
  return {};
}

std::optional<ObjectRef> DocumentStore::trailer_get(BytesView key) {
  {
    auto g = trailer_lock_.read();
    if (!trailer_lock_.poisoned()) {
      if (const PdfObject* v = trailer_overrides_.get(key)) return v->as_ref();
    }
  }
  const PdfObject* v = trailer_.get(key);
  return v != nullptr ? v->as_ref() : std::nullopt;
}

LayerSelection DocumentStore::layer_state() {
  auto g = layer_lock_.read();
  if (layer_lock_.poisoned()) return {};
  return layer_selection_;
}

void DocumentStore::set_layer_state(LayerSelection selection) {
  auto g = layer_lock_.write();
  if (layer_lock_.poisoned()) return;
  layer_selection_ = std::move(selection);
}

bool DocumentStore::is_dirty() {
  auto g = change_lock_.read();
  if (change_lock_.poisoned()) return false;
  return !change_set_.objects.empty();
}

// ---------------------------------------------------------------------------
// Security state

bool DocumentStore::is_encrypted() {
  auto g = decryptor_lock_.read();
  return !decryptor_lock_.poisoned() && decryptor_ != nullptr;
}

bool DocumentStore::lacks_file_key() {
  auto g = decryptor_lock_.read();
  return !decryptor_lock_.poisoned() && decryptor_ != nullptr && !decryptor_->has_file_key();
}

bool DocumentStore::opens_without_password() {
  auto g = decryptor_lock_.read();
  return !decryptor_lock_.poisoned() && decryptor_ != nullptr && decryptor_->opens_without_password();
}

std::optional<std::uint32_t> DocumentStore::permissions() {
  auto g = decryptor_lock_.read();
  if (decryptor_lock_.poisoned() || decryptor_ == nullptr) return std::nullopt;
  return decryptor_->permissions();
}

std::optional<std::string> DocumentStore::encryption_description() {
  auto g = decryptor_lock_.read();
  if (decryptor_lock_.poisoned() || decryptor_ == nullptr) return std::nullopt;
  return decryptor_->description();
}

Status DocumentStore::encrypt_for_writing(std::uint32_t number, PdfObject& object, Bytes* body) {
  auto g = decryptor_lock_.read();
  if (decryptor_lock_.poisoned()) return fail(decryptor_lock_.poisoned_error());
  if (decryptor_ == nullptr || encrypt_object_ == number) return {};
  if (auto e = decryptor_->read_error()) return fail(std::move(*e));
  if (!decryptor_->has_file_key()) return fail(CoreError::document_locked());
  auto r = decryptor_->encrypt_for_writing(object, body, number, 0);
  if (!r) return fail(CoreError::from_crypto(r.error()));
  return {};
}

Result<bool> DocumentStore::authenticate(BytesView password) {
  bool owner = false;
  {
    auto g = decryptor_lock_.write();
    if (decryptor_lock_.poisoned()) return fail(decryptor_lock_.poisoned_error());
    if (decryptor_ == nullptr) return fail(CoreError::unsupported("document is not encrypted"));
    auto r = decryptor_->authenticate(password);
    if (!r) {
      if (r.error().kind == CryptoErrorKind::PasswordRequired) {
        return fail(CoreError::document_locked());
      }
      return fail(CoreError::from_crypto(r.error()));
    }
    owner = *r;
  }
  objstm_cache_.clear();
  auto g = arena_lock_.write();
  if (arena_lock_.poisoned()) return fail(arena_lock_.poisoned_error());
  note_replacement();
  object_cache_.clear();
  arena_bytes_ = 0;
  next_sweep_ = kArenaBound;
  return owner;
}

// ---------------------------------------------------------------------------
// Object queries and edits by number

// Loads for a query; a missing number sets `missing` and gives null.
Result<SharedObject> DocumentStore::load_for_query(std::uint32_t number, bool& missing) {
  missing = false;
  auto r = load_object(number);
  if (!r && r.error().kind == CoreErrorKind::MissingObject && r.error().ref.num == number) {
    missing = true;
    return SharedObject();
  }
  return r;
}

Result<std::string> DocumentStore::xref_object(std::uint32_t number) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  if (missing) return std::string("null");
  return object_text(**obj);
}

Result<std::optional<std::string>> DocumentStore::xref_get_key(std::uint32_t number, BytesView key) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  if (missing) return std::optional<std::string>();
  const Dictionary* d = dict_of(**obj);
  if (d == nullptr) return std::optional<std::string>();
  const PdfObject* v = d->get(key);
  if (v == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(object_text(*v));
}

Result<std::vector<std::string>> DocumentStore::xref_get_keys(std::uint32_t number) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  std::vector<std::string> keys;
  if (missing) return keys;
  const Dictionary* d = dict_of(**obj);
  if (d == nullptr) return keys;
  keys.reserve(d->size());
  for (const auto& [k, v] : *d) keys.push_back(utf8_lossy(k));
  return keys;
}

bool DocumentStore::xref_is_font(std::uint32_t number) {
  auto obj = load_object(number);
  if (!obj) return false;
  const Dictionary* d = dict_of(**obj);
  if (d == nullptr) return false;
  const PdfObject* t = d->get("Type");
  return t != nullptr && t->is_name("Font");
}

Result<bool> DocumentStore::xref_is_image(std::uint32_t number) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  if (missing) return false;
  const PdfStream* s = (*obj)->as_stream();
  if (s == nullptr) return false;
  const PdfObject* st = s->dict.get("Subtype");
  return st != nullptr && st->is_name("Image");
}

Result<bool> DocumentStore::xref_is_xobject(std::uint32_t number) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  if (missing) return false;
  const Dictionary* d = dict_of(**obj);
  if (d == nullptr) return false;
  const PdfObject* st = d->get("Subtype");
  return st != nullptr && st->is_name("Form");
}

Result<bool> DocumentStore::is_stream(std::uint32_t number) {
  bool missing = false;
  auto obj = load_for_query(number, missing);
  if (!obj) return fail(std::move(obj.error()));
  if (missing) return false;
  return (*obj)->is_stream();
}

Result<Bytes> DocumentStore::xref_stream(std::uint32_t number) {
  auto obj = load_object(number);
  if (!obj) return fail(std::move(obj.error()));
  const PdfStream* s = (*obj)->as_stream();
  if (s == nullptr) return fail(CoreError::unsupported("object is not a stream"));
  auto data = stream_data(*s);
  if (!data) return fail(std::move(data.error()));
  if (data->is_image()) return fail(CoreError::unsupported(data->image_filter));
  return std::move(data->data);
}

Result<Bytes> DocumentStore::xref_stream_raw(std::uint32_t number) {
  auto obj = load_object(number);
  if (!obj) return fail(std::move(obj.error()));
  const PdfStream* s = (*obj)->as_stream();
  if (s == nullptr) return fail(CoreError::unsupported("object is not a stream"));
  auto raw = stream_raw_bytes(s->body);
  if (!raw) return fail(std::move(raw.error()));
  return raw->to_bytes();
}

Status DocumentStore::xref_set_key(std::uint32_t number, BytesView key, BytesView value_text) {
  Parser parser(value_text);
  auto value = parse::parse_next(parser);
  if (!value) return fail(CoreError::unsupported("xref_set_key: value is not a parseable PDF object"));

  auto obj = load_object(number);
  if (!obj) return fail(std::move(obj.error()));
  PdfObject copy;
  if ((*obj)->is_dict() || (*obj)->is_stream()) {
    copy = **obj;  // stream bodies share their bytes or source range
  } else {
    return fail(CoreError::unsupported("xref_set_key: object is not a dictionary or stream"));
  }
  Dictionary* d = copy.dict_or_stream_dict_mut();
  if (value->is_null()) {
    d->remove(key);
  } else {
    d->set(key, std::move(*value));
  }
  return update_object(number, std::move(copy));
}

Status DocumentStore::xref_copy(std::uint32_t source, std::uint32_t target) {
  auto obj = load_object(source);
  if (!obj) return fail(std::move(obj.error()));
  const PdfStream* s = (*obj)->as_stream();
  if (s == nullptr) return update_object(target, **obj);

  auto raw = stream_raw_bytes(s->body);
  if (!raw) return fail(std::move(raw.error()));
  Bytes bytes = raw->to_bytes();
  Dictionary dict = s->dict;
  dict.set("Length", PdfObject(static_cast<std::int64_t>(bytes.size())));
  return put_stream(target, std::move(dict), std::move(bytes), true);
}

// ---------------------------------------------------------------------------
// Test hooks

PoisonableLock& DocumentStore::lock_of(LockId id) {
  switch (id) {
    case LockId::ObjectArena:
      return arena_lock_;
    case LockId::ChangeSet:
      return change_lock_;
    case LockId::TrailerOverride:
      return trailer_lock_;
    case LockId::Layer:
      return layer_lock_;
    case LockId::Decryptor:
      break;
  }
  return decryptor_lock_;
}

void DocumentStore::poison_lock_for_testing(LockId id) { lock_of(id).poison(); }

std::size_t DocumentStore::cached_object_count() {
  auto g = arena_lock_.read();
  return object_cache_.size();
}

bool DocumentStore::has_unusable_decryptor() {
  auto g = decryptor_lock_.read();
  return !decryptor_lock_.poisoned() && decryptor_ != nullptr && decryptor_->read_error().has_value();
}

void DocumentStore::set_decryptor_for_testing(std::unique_ptr<StoreDecryptor> d) {
  auto g = decryptor_lock_.write();
  decryptor_ = std::move(d);
}

}  // namespace pagewren::core

namespace pagewren::core {

std::shared_ptr<void> DocumentStore::attachment(std::string_view key,
                                                const std::function<std::shared_ptr<void>()>& make) {
  std::lock_guard lock(attachments_mutex_);
  auto it = attachments_.find(key);
  if (it == attachments_.end()) it = attachments_.emplace(std::string(key), make()).first;
  return it->second;
}

std::shared_ptr<void> DocumentStore::find_attachment(std::string_view key) {
  std::lock_guard lock(attachments_mutex_);
  const auto it = attachments_.find(key);
  return it == attachments_.end() ? nullptr : it->second;
}

}  // namespace pagewren::core
