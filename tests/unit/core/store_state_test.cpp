// Snapshots, the journal's change-set states, trailer overrides, layer
// selection, poisoned locks, the decryptor slot and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/store.h"
#include "core/store_security.h"
#include "../../support/test_pdf.h"

namespace pagewren::core {
namespace {

using testpdf::minimal;
using testpdf::PdfBuilder;

// The error text is evaluated only when the expectation fails, since gtest skips the streamed part
// on success. A failed open is recorded as a non-fatal failure and the caller gets a null handle.
StoreHandle open_ok(const PdfBuilder& b, bool repair = true) {
  auto r = DocumentStore::open(b.bytes(), repair);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : nullptr;
}

// Changes object 3 on each side of the snapshot in turn: the copy must keep the 1 it was taken
// with after the source moves on to 2, and the copy's edit of object 2 must leave the source's
// page tree a dictionary.
TEST(StoreSnapshot, IsolatedBothWays) {
  auto s = open_ok(minimal());
  ASSERT_TRUE(s->update_object(3, PdfObject(1)));
  s->set_redacted(true);
  auto snap = s->snapshot();
  ASSERT_TRUE(snap);
  auto copy = *snap;
  EXPECT_EQ(*(*copy->load_object(3))->as_int(), 1);
  EXPECT_TRUE(copy->redacted());
  EXPECT_EQ(copy->source(), s->source());  // shared, not copied
  EXPECT_EQ(copy->xref(), s->xref());

  ASSERT_TRUE(s->update_object(3, PdfObject(2)));
  EXPECT_EQ(*(*copy->load_object(3))->as_int(), 1);
  ASSERT_TRUE(copy->update_object(2, PdfObject(9)));
  EXPECT_TRUE((*s->load_object(2))->is_dict());
  EXPECT_EQ(*s->add_object(PdfObject(0)), *copy->add_object(PdfObject(0)));  // same numbering state, separately
  ASSERT_TRUE(copy->set_trailer_key("Info", PdfObject()));
  EXPECT_EQ(s->trailer_get("Root"), (ObjectRef{1, 0}));
  // Object 3 has been loaded twice through the copy by now, yet nothing is cached: both loads were
  // answered from the change set, which bypasses the object cache.
  EXPECT_EQ(copy->cached_object_count(), 0u);
}

// The /Size of 10 makes numbering start at 10 although the highest object is 3. The first add
// takes 10 and is part of the saved state; the add, delete and update after it must all be undone.
TEST(StoreSnapshot, ChangeSetSaveAndRestore) {
  auto s = open_ok(minimal().size("10"));
  ASSERT_TRUE(s->add_object(PdfObject(1)));
  auto saved = s->change_set_snapshot();
  ASSERT_TRUE(s->add_object(PdfObject(2)));
  ASSERT_TRUE(s->delete_object(3));
  ASSERT_TRUE(s->update_object(60, PdfObject(3)));
  s->restore_change_set(saved);
  // 11 was already handed out to the add after the save. Getting it again shows that the restore
  // rewinds the numbering too, and that the update of object 60 left no trace in it.
  EXPECT_EQ(*s->add_object(PdfObject(4)), (ObjectRef{11, 0}));
  EXPECT_TRUE((*s->load_object(3))->is_dict());
  s->restore_change_set(ChangeSet{});
  EXPECT_FALSE(s->is_dirty());
}

TEST(StoreSnapshot, TrailerOverrides) {
  auto s = open_ok(minimal().add(4, "<</Title(x)>>").trailer("/Root 1 0 R/Info 4 0 R"));
  EXPECT_EQ(s->trailer_get("Info"), (ObjectRef{4, 0}));
  // A null override hides the entry instead of falling through to the parsed trailer, so the
  // lookup yields nothing although the file names 4 0 R.
  ASSERT_TRUE(s->set_trailer_key("Info", PdfObject()));
  EXPECT_EQ(s->trailer_get("Info"), std::nullopt);
  ASSERT_TRUE(s->set_trailer_key("Info", PdfObject::ref(8)));
  EXPECT_EQ(s->trailer_get("Info"), (ObjectRef{8, 0}));
  // Trailer overrides are kept apart from the change set, so setting them does not make the
  // document dirty.
  EXPECT_FALSE(s->is_dirty());
  EXPECT_EQ(s->trailer().get("Info")->as_ref(), (ObjectRef{4, 0}));  // parsed trailer unchanged

  auto direct = open_ok(minimal().trailer("/Root 1 0 R/Info<</Title(x)>>"));
  // The lookup reports references only; a dictionary written directly in the trailer counts as no
  // value.
  EXPECT_EQ(direct->trailer_get("Info"), std::nullopt);
}

TEST(StoreSnapshot, LayerSelection) {
  auto s = open_ok(minimal());
  EXPECT_EQ(s->layer_state(), LayerSelection{});
  LayerSelection sel;
  sel.selected = 2;
  sel.overrides[7] = false;
  s->set_layer_state(sel);
  EXPECT_EQ(s->layer_state(), sel);
  auto copy = *s->snapshot();
  EXPECT_EQ(copy->layer_state(), sel);
}

// A write guard destroyed while an exception unwinds marks its lock as poisoned, because the data
// it protected may be half changed. The lock's name goes into the error text.
TEST(StoreLocks, WriteGuardPoisonsOnUnwinding) {
  PoisonableLock lock("change-set");
  try {
    auto g = lock.write();
    throw std::runtime_error("abandoned");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  EXPECT_EQ(lock.poisoned_error().display(), "unsupported: change-set lock poisoned");

  // Neither a write guard released normally nor a read guard dropped during unwinding may poison:
  // a reader cannot have left the data half changed.
  PoisonableLock clean("layer");
  { auto g = clean.write(); }
  try {
    auto r = clean.read();
    throw std::runtime_error("reader");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(clean.poisoned());
}

TEST(StoreLocks, PoisonedChangeSet) {
  auto s = open_ok(minimal());
  // Staged before the lock is poisoned, so the later load can show which source answers: the
  // integer 1 would come from the change set, a dictionary from the file.
  ASSERT_TRUE(s->update_object(3, PdfObject(1)));
  s->poison_lock_for_testing(DocumentStore::LockId::ChangeSet);
  const std::string text = "unsupported: change-set lock poisoned";
  EXPECT_EQ(s->add_object(PdfObject(1)).error().display(), text);
  EXPECT_EQ(s->update_object(3, PdfObject(1)).error().display(), text);
  EXPECT_EQ(s->delete_object(3).error().display(), text);
  EXPECT_EQ(s->put_stream(3, {}, "x", true).error().display(), text);
  EXPECT_EQ(s->xref_set_key(2, "A", "1").error().display(), text);
  EXPECT_EQ(s->xref_copy(2, 9).error().display(), text);
  // Snapshots report the same condition with their own prefix, so this text differs from the one
  // shared by the edits above.
  EXPECT_EQ(s->snapshot().error().display(), "unsupported: snapshot: change-set lock poisoned");
  // Queries are neutral; loads skip the change set.
  EXPECT_TRUE((*s->load_object(3))->is_dict());
  EXPECT_FALSE(s->change_set_lookup(3));
  EXPECT_TRUE(s->change_set_entries().empty());
  EXPECT_FALSE(s->is_dirty());
  EXPECT_TRUE(s->change_set_snapshot().objects.empty());
  s->restore_change_set(ChangeSet{});  // dropped silently
}

TEST(StoreLocks, PoisonedOthers) {
  auto s = open_ok(minimal().trailer("/Root 1 0 R/Info 3 0 R"));
  s->poison_lock_for_testing(DocumentStore::LockId::TrailerOverride);
  EXPECT_EQ(s->set_trailer_key("Info", PdfObject()).error().display(), "unsupported: trailer-override lock poisoned");
  EXPECT_EQ(s->trailer_get("Info"), (ObjectRef{3, 0}));  // falls back to the parsed trailer
  EXPECT_EQ(s->snapshot().error().display(), "unsupported: snapshot: trailer lock poisoned");

  auto l = open_ok(minimal());
  LayerSelection sel;
  sel.selected = 1;
  l->set_layer_state(sel);
  l->poison_lock_for_testing(DocumentStore::LockId::Layer);
  // The selection stored before poisoning is no longer visible; the query returns the default one.
  // The setter has no result to report through, so the call below must simply return.
  EXPECT_EQ(l->layer_state(), LayerSelection{});
  l->set_layer_state(sel);
  EXPECT_EQ(l->snapshot().error().display(), "unsupported: snapshot: layer lock poisoned");

  auto a = open_ok(minimal());
  a->poison_lock_for_testing(DocumentStore::LockId::ObjectArena);
  auto o1 = a->load_object(3);
  auto o2 = a->load_object(3);
  ASSERT_TRUE(o1 && o2);
  EXPECT_NE(o1->get(), o2->get());  // neither consulted nor filled
  EXPECT_EQ(a->cached_object_count(), 0u);

  auto d = open_ok(minimal());
  d->poison_lock_for_testing(DocumentStore::LockId::Decryptor);
  // Loading needs the decryptor slot even for a plain document, so here a poisoned lock is an
  // error. The yes/no and optional queries below answer as if there were no encryption.
  EXPECT_EQ(d->load_object(3).error().display(), "unsupported: decryptor lock poisoned");
  EXPECT_FALSE(d->is_encrypted());
  EXPECT_FALSE(d->lacks_file_key());
  EXPECT_FALSE(d->opens_without_password());
  EXPECT_EQ(d->permissions(), std::nullopt);
  EXPECT_EQ(d->encryption_description(), std::nullopt);
  EXPECT_EQ(d->authenticate("").error().display(), "unsupported: decryptor lock poisoned");
  EXPECT_EQ(d->snapshot().error().display(), "unsupported: snapshot: decryptor lock poisoned");
}

// A stand-in security handler: "decrypts" by flipping the case of ASCII
// letters, accepts the passwords "user" and "owner".
class FakeDecryptor : public StoreDecryptor {
 public:
  // Copies the key state along with the handler, which lets a snapshot of an authenticated store
  // decrypt without asking for the password again.
  std::unique_ptr<StoreDecryptor> clone() const override { return std::make_unique<FakeDecryptor>(*this); }
  bool has_file_key() const override { return key_; }
  bool is_exempt_stream(const Dictionary& d) const override {
    const PdfObject* t = d.get("Type");
    return t != nullptr && t->is_name("XRef");
  }
  void decrypt_strings(PdfObject& obj, std::uint32_t, std::uint16_t) const override { walk(obj); }
  std::expected<Bytes, CryptoError> decrypt_stream(std::uint32_t, std::uint16_t, BytesView data) const override {
    // A fixed trigger that lets a test provoke a decryption failure; object 7 of encrypted_doc
    // carries exactly these bytes.
    if (data == "BAD") return std::unexpected(CryptoError::decrypt_failed("bad data"));
    return flip(data);
  }
  // Flipping case twice gives back the input, so encrypting is the same operation as decrypting.
  // The body pointer may be null, in which case just the strings inside the object are changed.
  std::expected<void, CryptoError> encrypt_for_writing(PdfObject& obj, Bytes* body, std::uint32_t,
                                                       std::uint16_t) const override {
    if (body != nullptr) *body = flip(*body);
    walk(obj);
    return {};
  }
  // A wrong password is an error, not false. The boolean tells the two accepted passwords apart:
  // false for "user", true for "owner". Either one sets the key.
  std::expected<bool, CryptoError> authenticate(BytesView pw) override {
    if (pw != "user" && pw != "owner") return std::unexpected(CryptoError::password_required());
    key_ = true;
    return pw == "owner";
  }
  bool opens_without_password() const override { return false; }
  std::uint32_t permissions() const override { return 4294967292u; }
  std::string description() const override { return "Standard V2 R3 128-bit RC4"; }

  // Upper and lower case ASCII letters lie 32 apart, so 'a' (97) becomes 'A' (65) and back; other
  // bytes pass through unchanged.
  static Bytes flip(BytesView in) {
    Bytes out(in);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 32);
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + 32);
      }
    }
    return out;
  }

 private:
  // Descends through arrays and dictionaries, including the dictionary of a stream, and rewrites
  // each string in place. Keys and stream data are left alone; the data goes through
  // decrypt_stream.
  static void walk(PdfObject& o) {
    if (auto* s = o.as_string_mut()) s->bytes = flip(s->bytes);
    if (auto* a = o.as_array_mut())
      for (auto& e : *a) walk(e);
    if (auto* d = o.dict_or_stream_dict_mut())
      for (auto& [k, v] : *d) walk(v);
  }
  bool key_ = false;
};

// One object per case: 4 has a direct and a nested string, 5 an ordinary stream, 6 an exempt
// stream, 7 a stream that fails to decrypt, and 9 serves as the /Encrypt dictionary when a test's
// trailer points to it.
PdfBuilder encrypted_doc() {
  return minimal()
      .add(4, "<</S(secret)/A[(abc)]>>")
      .add(5, "<</Length 5>>stream\nhello\nendstream")
      .add(6, "<</Type/XRef/N(keep)/Length 5>>stream\nhello\nendstream")
      .add(7, "<</Length 3>>stream\nBAD\nendstream")
      .add(9, "<</O(owner)>>");
}

TEST(StoreSecurity, DecryptOnLoad) {
  auto s = open_ok(encrypted_doc().trailer("/Root 1 0 R/Encrypt 9 0 R"));
  EXPECT_EQ(s->encrypt_object(), 9u);
  // /Encrypt is not a usable standard handler dictionary: still encrypted.
  EXPECT_TRUE(s->is_encrypted());
  s->set_decryptor_for_testing(std::make_unique<FakeDecryptor>());
  EXPECT_TRUE(s->is_encrypted());
  EXPECT_TRUE(s->lacks_file_key());
  EXPECT_EQ(s->permissions(), 4294967292u);
  EXPECT_EQ(s->encryption_description(), "Standard V2 R3 128-bit RC4");

  // Without a key objects come back as stored (and are cached).
  EXPECT_EQ((*s->load_object(4))->as_dict()->get("S")->as_string()->bytes, "secret");
  // Remembered so that the checks below can tell a rejected password, which must not move the
  // epoch, from an accepted one, which raises it by one.
  const std::uint64_t epoch = s->epoch();

  auto wrong = s->authenticate("nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "needs password: document is encrypted; call authenticate()");
  EXPECT_EQ(s->epoch(), epoch);

  auto ok = s->authenticate("user");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(*ok);
  EXPECT_EQ(s->epoch(), epoch + 1);
  EXPECT_FALSE(s->lacks_file_key());
  // Object 4 was cached as stored before the key was known. Without emptying the cache, the next
  // load would still return "secret" instead of "SECRET".
  EXPECT_EQ(s->cached_object_count(), 0u);

  auto d = s->load_object(4);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->as_dict()->get("S")->as_string()->bytes, "SECRET");
  EXPECT_EQ((*d)->as_dict()->get("A")->as_array()->at(0).as_string()->bytes, "ABC");

  auto st = s->load_object(5);
  ASSERT_TRUE(st);
  EXPECT_FALSE((*st)->as_stream()->is_source());  // decrypted into memory
  EXPECT_EQ(*s->xref_stream_raw(5), "HELLO");

  auto xr = s->load_object(6);
  ASSERT_TRUE(xr);
  EXPECT_TRUE((*xr)->as_stream()->is_source());  // exempt: untouched
  EXPECT_EQ((*xr)->as_stream()->dict.get("N")->as_string()->bytes, "keep");

  EXPECT_EQ((*s->load_object(9))->as_dict()->get("O")->as_string()->bytes, "owner");  // the /Encrypt object

  // A stream that cannot be decrypted fails the whole load with a Crypto error instead of
  // returning the stored bytes.
  auto bad = s->load_object(7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, CoreErrorKind::Crypto);

  // A snapshot reads decrypted objects without a password.
  auto copy = *s->snapshot();
  EXPECT_EQ((*copy->load_object(4))->as_dict()->get("S")->as_string()->bytes, "SECRET");
  EXPECT_TRUE(*s->authenticate("owner"));
}

TEST(StoreSecurity, NotEncrypted) {
  auto s = open_ok(minimal());
  EXPECT_FALSE(s->is_encrypted());
  EXPECT_FALSE(s->lacks_file_key());
  EXPECT_FALSE(s->opens_without_password());
  EXPECT_EQ(s->permissions(), std::nullopt);
  EXPECT_EQ(s->authenticate("").error().display(), "unsupported: document is not encrypted");
}

TEST(StoreConcurrency, TwoThreadsShareOneCachedObject) {
  // Each round opens a new store, because the race exists only while object 3 is not cached yet.
  for (int round = 0; round < 20; ++round) {
    auto s = open_ok(minimal());
    SharedObject a, b;
    std::atomic<bool> go{false};
    std::thread t1([&] {
      while (!go) {
      }
      a = *s->load_object(3);
    });
    std::thread t2([&] {
      while (!go) {
      }
      b = *s->load_object(3);
    });
    // Both threads spin on this flag, so their first loads overlap as closely as possible. The
    // joins must come before a and b are read, since the threads write them without a lock.
    go = true;
    t1.join();
    t2.join();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(s->load_object(3)->get(), a.get());
  }
}

TEST(StoreConcurrency, ParallelAdditionsGetDistinctNumbers) {
  auto s = open_ok(minimal());
  constexpr int kThreads = 4, kEach = 200;
  // Sized before the threads start and never resized afterwards, so each thread can append to its
  // own inner vector without locking.
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        got[t].push_back(s->add_object(PdfObject(i))->num);
        (void)s->resolve(1, 0);
        (void)s->xref_length();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  // The set drops duplicates, so it reaches 4 * 200 = 800 entries only if no number was handed out
  // twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(StoreConcurrency, AuthenticateWhileLoading) {
  // This trailer has no /Encrypt entry; the encryption comes solely from the handler installed on
  // the next line.
  auto s = open_ok(encrypted_doc());
  s->set_decryptor_for_testing(std::make_unique<FakeDecryptor>());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) (void)s->load_object(4);
  });
  ASSERT_TRUE(s->authenticate("user"));
  // Once authenticated, the cached object is the decrypted one.
  for (int i = 0; i < 100; ++i) {
    // A load that began before the key was set must not put its undecrypted object into the cache
    // afterwards; one "secret" here would reveal that.
    EXPECT_EQ((*s->load_object(4))->as_dict()->get("S")->as_string()->bytes, "SECRET");
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace pagewren::core
