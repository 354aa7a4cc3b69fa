#pragma once
// The document store: one loaded PDF document, shared by reference counting.
//
// Holds the source bytes, the cross-reference table and trailer, the objects
// loaded and recently read (object arena, bounded by kArenaBound), the edits
// made since opening (change set),
// trailer overrides, the layer selection and the security state.
//
// Every read looks at the change set first, then at the object arena, then at
// the file. Parsed objects are never modified: edits go into the change set.
//
// Locks: five reader-writer locks ("object arena", "change-set",
// "trailer-override", "layer", "decryptor"). An operation holds at most one of
// them at a time, except `snapshot`, which takes four for reading in the
// order change-set, trailer-override, layer, decryptor. A lock whose write
// guard is destroyed while an exception unwinds is poisoned for good: edits
// of the guarded part then fail with Unsupported "<name> lock poisoned",
// queries answer a neutral value and loads skip the poisoned part. The cache
// of decoded object streams has a mutex of its own, taken with no other lock
// held.
//
// Hostile numbers: a cross-reference entry whose object number exceeds the
// file's length in bytes is kept only when the object header at its offset
// names that number; other such entries are dropped at opening (noted in the
// diagnostics), and so is a trailer /Size beyond the file's length.
//
// Edits: every mutating editing operation (text, fonts, drawings, images,
// contents, page and document structure) holds the store's edit mutex from
// its first read to its last write (`lock_edits`), so that two edits running
// on different threads without the interpreter lock never interleave their
// read-modify-write of one object and lose a write. The mutex is recursive:
// an operation may call another that takes it too. It is taken before any of
// the five locks above and never while one of them is held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/filters.h"
#include "core/object.h"
#include "core/objstm_cache.h"
#include "core/xref.h"

namespace pagewren::core {

class DocumentStore;
class StoreDecryptor;  // core/store_security.h
using StoreHandle = std::shared_ptr<DocumentStore>;

// A parsed object shared between the arena, the change set and callers; never
// modified once shared (copy it, change the copy, store it with update_object).
using SharedObject = std::shared_ptr<const PdfObject>;

// Bytes that live inside a shared buffer (a whole buffer or a range of the
// source); `buffer` keeps `bytes` alive.
struct SharedSlice {
  SharedBytes buffer;
  BytesView bytes;

  Bytes to_bytes() const { return Bytes(bytes); }
};

// Reader-writer lock with a poisoned flag that never clears. The write guard
// poisons the lock when it is destroyed during stack unwinding.
class PoisonableLock {
 public:
  explicit PoisonableLock(std::string_view name) : name_(name) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  class WriteGuard {
   public:
    explicit WriteGuard(PoisonableLock& l) : lock_(&l), unwinding_(std::uncaught_exceptions()) {
      lock_->mutex_.lock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() {
      if (std::uncaught_exceptions() > unwinding_) lock_->poison();
      lock_->mutex_.unlock();
    }

   private:
    PoisonableLock* lock_;
    int unwinding_;
  };
  using ReadGuard = std::shared_lock<std::shared_mutex>;

  WriteGuard write() { return WriteGuard(*this); }
  ReadGuard read() const { return ReadGuard(mutex_); }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }
  std::string_view name() const { return name_; }
  // "<name> lock poisoned" as an Unsupported error.
  CoreError poisoned_error() const;

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string_view name_;
};

// One entry of the change set: a new or replaced object, or a deletion mark
// (`object` null).
struct ChangeEntry {
  SharedObject object;

  bool is_deleted() const { return object == nullptr; }
};

// The edits layered over the parsed file. Entries are keyed by object number
// alone; every object an edit creates has generation 0.
struct ChangeSet {
  static constexpr std::uint64_t kExhausted = std::uint64_t{1} << 32;

  std::map<std::uint32_t, ChangeEntry> objects;
  // The number the next `add` hands out. Kept wide so that the state after
  // handing out 4294967295 (kExhausted: no number left) is representable.
  std::uint64_t next_number = 0;
  bool next_number_set = false;

  // Puts the object under the number, replacing any entry; raises
  // next_number past the number once it is set up.
  void insert(std::uint32_t number, SharedObject object);
  // Stores the object under next_number and advances it. Fails with
  // Unsupported when the number space is exhausted.
  Result<std::uint32_t> add(SharedObject object);
  // Stores a stream whose body takes over `bytes`: Encoded when `encoded`,
  // Decoded otherwise.
  void put_stream(std::uint32_t number, Dictionary dict, Bytes bytes, bool encoded);
};

struct PdfVersion {
  std::uint8_t major = 1;
  std::uint8_t minor = 4;
  friend bool operator==(const PdfVersion&, const PdfVersion&) = default;
};

// The store's choice of optional-content configuration and panel overrides.
struct LayerSelection {
  std::optional<std::uint64_t> selected;          // index into /Configs; none = /D
  std::map<std::uint32_t, bool> overrides;         // OCG number -> on/off
  friend bool operator==(const LayerSelection&, const LayerSelection&) = default;
};

// The edits that the undo journal saves and restores as one: the change set
// and the trailer overrides.
struct EditState {
  ChangeSet change_set;
  Dictionary trailer_overrides;
};

// The kinds of values kept by DocumentStore::derived_value. PageList,
// ContentOwners (which pages list each content stream, for redaction) and
// AnnotHolds (what the annotations of the page last edited refer to, for
// deleting annotations), FormFields (the terminal fields by full name),
// AppearanceUsers (how many annotations name each appearance stream) and
// PageAnnots (the listed annotations and /NM ids of the page last given an
// annotation) belong to the whole document rather than to one object: they
// are kept under object 0, which no edit touches, and only the epoch
// decides whether they still hold.
enum class DerivedKind : std::uint8_t {
  FontBuiltinEncoding,
  PageList,
  ContentOwners,
  AnnotHolds,
  FormFields,
  AppearanceUsers,
  PageAnnots,
};

class DocumentStore {
 public:
  // Opens a document. `source` may be null (treated as empty). With
  // `allow_repair` a broken cross-reference table is rebuilt by scanning.
  static Result<StoreHandle> open(SharedBytes source, bool allow_repair, Limits limits = {});

  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // ---- immutable parts (read without a lock) ----
  PdfVersion version() const { return version_; }
  bool repaired() const { return repaired_; }
  bool lenient() const { return lenient_; }
  const Dictionary& trailer() const { return trailer_; }
  const std::shared_ptr<const XrefTable>& xref() const { return xref_; }
  const SharedBytes& source() const { return source_; }
  BytesView source_bytes() const { return source_ ? BytesView(*source_) : BytesView(); }
  const Limits& limits() const { return limits_; }
  const Diagnostics& diagnostics() const { return diagnostics_; }
  std::optional<std::uint32_t> encrypt_object() const { return encrypt_object_; }
  // Number of bytes in front of "%PDF-".
  std::uint64_t header_offset() const { return header_offset_; }

  // ---- atomics ----
  bool redacted() const { return redacted_.load(std::memory_order_acquire); }
  void set_redacted(bool v) { redacted_.store(v, std::memory_order_release); }
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }  // see derived_value

  // ---- edits ----
  // Holds the edit mutex for the guard's lifetime.
  std::unique_lock<std::recursive_mutex> lock_edits() { return std::unique_lock(edit_mutex_); }

  // ---- object access ----
  // The object stored under the number (not following references): change
  // set, else object arena, else the file. A deleted number gives Null.
  Result<SharedObject> load_object(std::uint32_t number);
  // Follows references to a non-reference object. Missing objects give Null
  // in a lenient store.
  Result<SharedObject> resolve(std::uint32_t number, std::uint16_t generation);
  Result<SharedObject> resolve(ObjectRef r) { return resolve(r.num, r.gen); }
  // The value under `key`, references resolved; null when the key is absent.
  Result<SharedObject> dict_get(const Dictionary& dict, BytesView key);

  Result<ObjectRef> add_object(PdfObject object);
  Status update_object(std::uint32_t number, PdfObject object);
  Status delete_object(std::uint32_t number);
  Status put_stream(std::uint32_t number, Dictionary dict, Bytes bytes, bool encoded);

  // Decoded bytes of a stream (filters applied unless the body is Decoded).
  // A stream whose damaged data was partly kept (see filters::decode) adds
  // its warning to decode_warnings().
  Result<filters::DecodedStream> stream_data(const PdfStream& stream);
  // What decoding has kept of damaged streams so far, in the order met; at
  // most kMaxDecodeWarnings entries are kept.
  std::vector<std::string> decode_warnings();
  static constexpr std::size_t kMaxDecodeWarnings = 100;

  // ---- values derived from stored objects ----
  // A value worked out from one object of the file (a font program's
  // built-in encoding, say) is kept here so that it is worked out once per
  // document. An object of the change set has no kept value; the epoch moves
  // on with every edit, undo, redo and authentication and drops them all.
  // At most kMaxDerivedValues are kept. A value worked out while another
  // thread may edit gives `as_of`, the epoch read before the work began: it
  // is kept for that epoch only, so an edit made meanwhile makes it stale.
  std::shared_ptr<const void> derived_value(ObjectRef ref, DerivedKind kind);
  void keep_derived_value(ObjectRef ref, DerivedKind kind, std::shared_ptr<const void> value,
                          std::optional<std::uint64_t> as_of = std::nullopt);
  static constexpr std::size_t kMaxDerivedValues = 4096;
  // The last value kept under the key, whatever epoch it was kept for: for
  // a value that can tell by itself whether the edits since then left it
  // true. Null when none was kept, or the object is in the change set.
  std::shared_ptr<const void> last_derived_value(ObjectRef ref, DerivedKind kind);
  // The bytes a body holds or designates, not decoded, not copied.
  Result<SharedSlice> stream_raw_bytes(const StreamBody& body);

  // Whether the change set has an entry for the number, and that entry.
  std::optional<ChangeEntry> change_set_lookup(std::uint32_t number);
  // The numbers of the objects written (added, updated, deleted) since the
  // epoch `since`, in the order written (a number written twice is listed
  // twice); nullopt when that cannot be told: the change set was replaced
  // as a whole since (undo, redo, a restored state) or the document was
  // authenticated, or the record of writes was dropped to stay bounded
  // (past kMaxWriteLog writes). For a kept value that checks the objects
  // it rests on: only those written since need a look.
  std::optional<std::vector<std::uint32_t>> written_since(std::uint64_t since);
  static constexpr std::size_t kMaxWriteLog = std::size_t{1} << 18;
  std::vector<std::pair<std::uint32_t, ChangeEntry>> change_set_entries();

  // The two ways of reading an object from the file.
  Result<PdfObject> load_in_file(std::uint32_t number, std::uint64_t offset);
  Result<PdfObject> load_compressed(std::uint32_t number, std::uint32_t container, std::uint32_t index);

  // Number of object slots; also the first number new objects receive. A
  // trailer /Size that no file of this length can hold is not counted.
  std::uint32_t xref_length();
  // The numbers of the objects present, ascending: those the cross-reference
  // table has in use and those the change set adds, less deletions. Walks
  // over a document's objects use this, so their cost follows the objects
  // that exist rather than the largest number.
  std::vector<std::uint32_t> object_numbers();
  // The trailer's /Root when it is a reference.
  std::optional<ObjectRef> root_ref() const;

  // ---- attachments ----
  // State that a higher area keeps with one document (embedded fonts that
  // wait to be subset when the document is saved, say): one shared value
  // per key, made by `make` on first use. It is no part of the change set:
  // undo, redo and snapshots leave it alone, so its owner checks it against
  // the objects it finds. The value locks itself.
  std::shared_ptr<void> attachment(std::string_view key, const std::function<std::shared_ptr<void>()>& make);
  // The value of `key` when one was made; null otherwise.
  std::shared_ptr<void> find_attachment(std::string_view key);

  // ---- snapshots, journal, trailer overrides, layers ----
  Result<StoreHandle> snapshot();
  ChangeSet change_set_snapshot();
  void restore_change_set(ChangeSet state);
  // Both parts read together, under the change-set then the trailer-override
  // read lock; a part behind a poisoned lock reads empty.
  EditState edit_state_snapshot();
  // Replaces both parts together. The next-number counter is kept past every
  // number the restored state refers to, so no new object reuses one. With
  // either lock poisoned the state is dropped and nothing changes.
  void restore_edit_state(EditState state);
  Status set_trailer_key(BytesView key, PdfObject value);
  std::optional<ObjectRef> trailer_get(BytesView key);
  LayerSelection layer_state();
  void set_layer_state(LayerSelection selection);
  bool is_dirty();

  // ---- security state ----
  // A document whose /Encrypt cannot be used (another handler, or a standard
  // dictionary that does not read or validate) counts as encrypted and
  // locked for good: every object read from the file fails with Unsupported
  // "document encrypted with security handler /…", and authenticate fails.
  bool is_encrypted();
  bool lacks_file_key();
  bool opens_without_password();
  std::optional<std::uint32_t> permissions();
  std::optional<std::string> encryption_description();
  // True when the owner password was accepted, false for the user password.
  Result<bool> authenticate(BytesView password);
  // Encrypts an object about to be written as `number`, generation 0, with
  // the document's own key, as a reader of this file will decrypt it: the
  // strings inside `object` and, for a stream (`body` given) that is not
  // exempt, its body. The /Encrypt object itself and the objects of an
  // unencrypted store are left as they are; without the file key it fails
  // with NeedsPassword.
  Status encrypt_for_writing(std::uint32_t number, PdfObject& object, Bytes* body);

  // ---- object queries and edits by number ----
  Result<std::string> xref_object(std::uint32_t number);
  Result<std::optional<std::string>> xref_get_key(std::uint32_t number, BytesView key);
  Result<std::vector<std::string>> xref_get_keys(std::uint32_t number);
  bool xref_is_font(std::uint32_t number);
  Result<bool> xref_is_image(std::uint32_t number);
  Result<bool> xref_is_xobject(std::uint32_t number);
  Result<bool> is_stream(std::uint32_t number);
  Result<Bytes> xref_stream(std::uint32_t number);
  Result<Bytes> xref_stream_raw(std::uint32_t number);
  Status xref_set_key(std::uint32_t number, BytesView key, BytesView value_text);
  Status xref_copy(std::uint32_t source, std::uint32_t target);

  // ---- opening steps (internal, exposed for tests) ----
  Status check_structure();
  void apply_catalog_version();
  void reserve_number(ObjectRef r, std::uint64_t source_size);

  // The arena keeps parsed objects up to about this many bytes; past it,
  // objects not read again since the last sweep are dropped (and parsed
  // again if asked for), so reading every page of a long document does not
  // keep every page's objects. Objects a caller still holds stay alive.
  static constexpr std::size_t kArenaBound = std::size_t{256} << 10;

  // Objects parsed from the file so far (members of object streams included).
  // Lets tests check that reading is lazy.
  std::uint64_t file_loads() const { return file_loads_.load(std::memory_order_relaxed); }
  // Object streams decoded so far; lets tests check each is decoded once.
  std::uint64_t objstm_decodes() const { return objstm_decodes_.load(std::memory_order_relaxed); }

  // Test hooks: poison a lock as an abandoned write would.
  enum class LockId { ObjectArena, ChangeSet, TrailerOverride, Layer, Decryptor };
  void poison_lock_for_testing(LockId id);
  // Number of objects in the arena.
  std::size_t cached_object_count();
  // Installs a security handler in the decryptor slot.
  void set_decryptor_for_testing(std::unique_ptr<StoreDecryptor> decryptor);

 private:
  struct Private {};

 public:
  explicit DocumentStore(Private);

 private:
  static StoreHandle build(SharedBytes source, std::shared_ptr<const XrefTable> table, PdfVersion version,
                           std::uint64_t header_offset, bool repaired, bool lenient, Diagnostics diagnostics,
                           const Limits& limits);
  std::uint64_t xref_length_wide();
  // The decryptor slot holds a security handler that cannot be used.
  bool has_unusable_decryptor();
  Status check_structure_unlocking();
  bool stored_where_listed(std::uint32_t number) const;
  static void prepare_next_number(ChangeSet& cs, std::uint64_t length);
  void clear_cache();
  Status decrypt_loaded(PdfObject& obj, std::uint32_t number, std::uint16_t generation);
  std::optional<std::int64_t> indirect_length(std::uint32_t number, ObjectRef length);
  Result<SharedObject> load_for_query(std::uint32_t number, bool& missing);
  PoisonableLock& lock_of(LockId id);

  Diagnostics diagnostics_;
  std::optional<std::uint32_t> encrypt_object_;
  std::shared_ptr<const XrefTable> xref_;
  SharedBytes source_;
  Dictionary trailer_;
  Limits limits_;
  PdfVersion version_;
  std::uint64_t header_offset_ = 0;
  bool repaired_ = false;
  bool lenient_ = false;
  std::uint32_t max_xref_number_ = 0;  // highest number in xref_ (valid when has_xref_numbers_)
  bool has_xref_numbers_ = false;
  std::optional<std::uint32_t> trailer_size_;  // /Size, when the file can hold it
  // One past the highest number that the trailer or the catalog names
  // without the object being there; new objects are numbered from beyond it.
  std::optional<std::uint32_t> reserved_end_;

  PoisonableLock arena_lock_{"object arena"};
  // An object of the arena with its approximate heap size and whether it was
  // read since the last sweep (set under the read lock, hence atomic). An
  // object stream container is pinned: the decoded-stream cache knows it by
  // identity, and a container parsed again would decode again.
  struct ArenaSlot {
    ArenaSlot(SharedObject o, std::size_t b, bool p) : object(std::move(o)), bytes(b), pinned(p) {}
    SharedObject object;
    std::size_t bytes;
    bool pinned;
    std::atomic<bool> used{true};
  };
  // Under the arena's write lock: drops the objects not read since the last
  // sweep when the arena has grown past its bound.
  void sweep_arena();
  std::unordered_map<std::uint32_t, ArenaSlot> object_cache_;
  std::size_t arena_bytes_ = 0;
  std::size_t next_sweep_ = kArenaBound;
  // Decoded object streams; emptied with the object cache.
  ObjectStreamCache objstm_cache_;

  PoisonableLock change_lock_{"change-set"};
  ChangeSet change_set_;

  PoisonableLock trailer_lock_{"trailer-override"};
  Dictionary trailer_overrides_;

  std::mutex attachments_mutex_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> attachments_;

  PoisonableLock layer_lock_{"layer"};
  LayerSelection layer_selection_;

  PoisonableLock decryptor_lock_{"decryptor"};
  std::unique_ptr<StoreDecryptor> decryptor_;  // null: not encrypted

  std::recursive_mutex edit_mutex_;

  std::atomic<std::uint64_t> epoch_{0};
  // (epoch after the write, object number) of every single-object write
  // since the epoch write_log_floor_. A leaf mutex: nothing else is taken
  // while it is held.
  std::mutex write_log_mutex_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> write_log_;
  std::uint64_t write_log_floor_ = 0;
  // Moves the epoch on for a write of one object and records it; the
  // caller holds the change-set lock for writing.
  void note_write(std::uint32_t number);
  // Moves the epoch on for a change that the record of writes cannot
  // describe, which starts the record afresh.
  void note_replacement();
  std::atomic<bool> redacted_{false};
  std::atomic<std::uint64_t> file_loads_{0};
  std::mutex warnings_mutex_;
  std::vector<std::string> decode_warnings_;
  struct Derived {
    std::uint16_t generation = 0;
    std::uint64_t epoch = 0;
    std::shared_ptr<const void> value;
  };
  std::mutex derived_mutex_;
  std::map<std::pair<std::uint32_t, DerivedKind>, Derived> derived_;
  std::atomic<std::uint64_t> objstm_decodes_{0};
};

}  // namespace pagewren::core
