// Object access: loading, resolution, the change set and numbering.
#include <gtest/gtest.h>

#include <functional>

#include "core/filters.h"
#include "core/parse.h"
#include "core/store.h"
#include "../../support/test_pdf.h"

namespace pagewren::core {
namespace {

using testpdf::minimal;
using testpdf::PdfBuilder;

StoreHandle open_ok(const PdfBuilder& b, bool repair = true) {
  auto r = DocumentStore::open(b.bytes(), repair);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : nullptr;
}

TEST(StoreAccess, DeletedLoadsAsNullAndUpdateBringsBack) {
  auto s = open_ok(minimal());
  ASSERT_TRUE(s->delete_object(3));
  auto o = s->load_object(3);
  ASSERT_TRUE(o);
  EXPECT_TRUE((*o)->is_null());
  auto res = s->resolve(3, 0);
  ASSERT_TRUE(res);
  EXPECT_TRUE((*res)->is_null());
  ASSERT_TRUE(s->update_object(3, PdfObject(42)));
  EXPECT_EQ(*(*s->load_object(3))->as_int(), 42);
}

TEST(StoreAccess, MissingObjectLenientAndStrict) {
  auto lenient = open_ok(minimal(), true);
  auto r = lenient->resolve(77, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)->is_null());
  auto direct = lenient->load_object(77);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "missing object 77 0");

  auto strict = open_ok(minimal(), false);
  auto e = strict->resolve(77, 3);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "missing object 77 0");
}

TEST(StoreAccess, ReferenceCycles) {
  auto s = open_ok(minimal().add(5, "5 0 R").add(6, "7 0 R").add(7, "6 0 R"));
  auto self = s->resolve(5, 0);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().display(), "reference cycle at object 5 0");
  auto pair = s->resolve(6, 0);
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().kind, CoreErrorKind::ReferenceCycle);
  EXPECT_EQ(pair.error().ref, (ObjectRef{6, 0}));
}

PdfBuilder chain(int refs) {
  // Objects 10 .. 10+refs-1 each refer to the next; the last holds 99.
  PdfBuilder b = minimal();
  for (int i = 0; i < refs; ++i) b.add(10 + i, std::to_string(11 + i) + " 0 R");
  b.add(10 + refs, "99");
  return b;
}

TEST(StoreAccess, RecursionDepthBound) {
  // Resolving 10 follows `refs` references before the integer.
  auto ok = open_ok(chain(255));
  auto r = ok->resolve(10, 0);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*(*r)->as_int(), 99);

  auto deep = open_ok(chain(256));
  auto e = deep->resolve(10, 0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "limit exceeded: recursion-depth");

  Limits zero;
  zero.max_recursion_depth = 0;
  auto s = DocumentStore::open(minimal().bytes(), true, zero);
  // The gate cannot resolve /Root with a bound of 0; the repaired store is
  // returned regardless and every resolution fails at once.
  ASSERT_TRUE(s);
  EXPECT_FALSE((*s)->resolve(3, 0));
}

TEST(StoreAccess, DictGet) {
  auto s = open_ok(minimal().add(4, "<</A 5/B 3 0 R/C[1 2 3 0 R]>>"));
  auto d = s->load_object(4);
  ASSERT_TRUE(d);
  const Dictionary& dict = *(*d)->as_dict();
  auto absent = s->dict_get(dict, "Z");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, nullptr);
  auto a = s->dict_get(dict, "A");
  EXPECT_EQ(*(**a).as_int(), 5);
  auto b = s->dict_get(dict, "B");
  EXPECT_TRUE((**b).as_dict()->get("Type")->is_name("Page"));
  auto c = s->dict_get(dict, "C");
  EXPECT_TRUE((**c).as_array()->at(2).is_ref());  // references inside are not followed
}

TEST(StoreAccess, XrefLength) {
  struct Case {
    const char* name;
    std::string size;
    std::uint32_t highest;
    std::uint32_t expect;
  };
  const Case cases[] = {
      {"size below table", "12", 20, 21},
      {"negative size", "-1", 5, 6},
      {"size above table", "40", 5, 40},
      {"size too large", "4294967296", 5, 6},
  };
  for (const auto& c : cases) {
    auto s = open_ok(minimal().add(c.highest, "1").size(c.size));
    EXPECT_EQ(s->xref_length(), c.expect) << c.name;
  }
  auto s = open_ok(minimal().add(20, "1").size("12"));
  ASSERT_TRUE(s->add_object(PdfObject(1)));
  EXPECT_EQ(s->xref_length(), 22u);
}

TEST(StoreAccess, Numbering) {
  auto s = open_ok(minimal().add(9, "null").size("10"));
  EXPECT_EQ(*s->add_object(PdfObject(1)), (ObjectRef{10, 0}));
  EXPECT_EQ(*s->add_object(PdfObject(2)), (ObjectRef{11, 0}));
  // An update past next_number moves it.
  ASSERT_TRUE(s->update_object(50, PdfObject(3)));
  EXPECT_EQ(*s->add_object(PdfObject(4)), (ObjectRef{51, 0}));
  // A deletion does not.
  ASSERT_TRUE(s->delete_object(70));
  EXPECT_EQ(*s->add_object(PdfObject(5)), (ObjectRef{52, 0}));
  EXPECT_TRUE(s->is_dirty());
}

TEST(StoreAccess, DeletionMarkReplacedByAddition) {
  auto s = open_ok(minimal().size("12"));
  EXPECT_EQ(*s->add_object(PdfObject(0)), (ObjectRef{12, 0}));
  ASSERT_TRUE(s->delete_object(40));
  EXPECT_EQ(*s->add_object(PdfObject(0)), (ObjectRef{13, 0}));
  ObjectRef last;
  for (int i = 14; i <= 40; ++i) last = *s->add_object(PdfObject(i));
  EXPECT_EQ(last, (ObjectRef{40, 0}));
  EXPECT_EQ(*(*s->load_object(40))->as_int(), 40);
}

TEST(StoreAccess, FirstNumberOfEmptyTable) {
  ChangeSet cs;
  // The store sets next_number to 1 when the length is 0; at change-set level
  // the same rule is applied by the caller.
  cs.next_number = 1;
  cs.next_number_set = true;
  EXPECT_EQ(*cs.add(std::make_shared<const PdfObject>()), 1u);
}

TEST(StoreAccess, NumberSpaceExhaustion) {
  ChangeSet cs;
  cs.next_number = 4294967295u;
  cs.next_number_set = true;
  auto last = cs.add(std::make_shared<const PdfObject>(1));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 4294967295u);
  auto more = cs.add(std::make_shared<const PdfObject>(2));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().kind, CoreErrorKind::Unsupported);
  EXPECT_EQ(*cs.objects.at(4294967295u).object->as_int(), 1);  // not overwritten

  auto s = open_ok(minimal());
  ASSERT_TRUE(s->update_object(4294967295u, PdfObject(7)));
  EXPECT_EQ(s->xref_length(), 4294967295u);
  auto r = s->add_object(PdfObject(8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported: object number space exhausted");
  EXPECT_EQ(*(*s->load_object(4294967295u))->as_int(), 7);
}

TEST(StoreAccess, PutStreamDecodedIgnoresFilters) {
  auto s = open_ok(minimal());
  Dictionary d;
  d.set("Filter", PdfObject::name("FlateDecode"));
  ASSERT_TRUE(s->put_stream(20, d, "plain bytes", false));
  auto o = s->load_object(20);
  ASSERT_TRUE(o);
  auto data = s->stream_data(*(*o)->as_stream());
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->is_image());
  EXPECT_EQ(data->data, "plain bytes");
}

TEST(StoreAccess, StreamFromFileIsSourceRange) {
  auto s = open_ok(minimal().add(4, "<</Length 5>>stream\nhello\nendstream"));
  auto o = s->load_object(4);
  ASSERT_TRUE(o);
  const PdfStream* st = (*o)->as_stream();
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->is_source());
  auto raw = s->stream_raw_bytes(st->body);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, "hello");
  EXPECT_EQ(raw->buffer, s->source());  // a view of the source, not a copy
  auto data = s->stream_data(*st);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, "hello");
}

// An indirect /Length is used as is when it ends the data at a line end
// before "endstream" or at "endstream"; a wrong or unusable one leaves the
// search for "endstream", which drops one line end.
TEST(StoreAccess, IndirectLengthEndsStreamData) {
  struct Case {
    const char* stream;  // object 4's body; object 5 holds the length
    const char* length;
    const char* data;
  };
  const Case cases[] = {
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "3", "ab\r"},   // last data byte CR
      {"<</Length 5 0 R>>stream\nab\n\nendstream", "3", "ab\n"},
      {"<</Length 5 0 R>>stream\nab\rendstream", "3", "ab\r"},       // right at endstream
      {"<</Length 5 0 R>>stream\nab\rendstream", "2", "ab"},
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "7", "ab\r"},  // wrong: the search
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "1", "ab\r"},
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "-1", "ab\r"},
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "/Name", "ab\r"},
      {"<</Length 7 0 R>>stream\nab\r\r\nendstream", "3", "ab\r"},   // missing object
      {"<</Length 4 0 R>>stream\nab\r\r\nendstream", "3", "ab\r"},   // itself
      // Data holding "endstream" before its real end is found by the length.
      {"<</Length 5 0 R>>stream\nxendstreamy\nendstream", "11", "xendstreamy"},
      // ... also where what follows the inner word cannot be read as PDF
      // syntax, and through a chain of references.
      {"<</Length 5 0 R>>stream\n(endstream) Tj\nendstream", "14", "(endstream) Tj"},
      {"<</Length 5 0 R>>stream\n(endstream) Tj\nendstream", "6 0 R", "(endstream) Tj"},
      {"<</Length 5 0 R>>stream\nab\r\r\nendstream", "4 0 R", "ab\r"},  // leads back to the stream
  };
  for (const Case& c : cases) {
    auto s = open_ok(minimal().add(4, c.stream).add(5, c.length).add(6, "14"));
    auto o = s->load_object(4);
    ASSERT_TRUE(o) << c.stream;
    const PdfStream* st = (*o)->as_stream();
    ASSERT_NE(st, nullptr) << c.stream;
    auto data = s->stream_data(*st);
    ASSERT_TRUE(data) << c.stream;
    EXPECT_EQ(data->data, c.data) << c.stream << " with /Length " << c.length;
  }
}

// Two streams whose lengths are each other: neither length is followed
// into the other, and reading ends.
TEST(StoreAccess, StreamsNamingEachOthersLength) {
  auto s = open_ok(minimal()
                       .add(4, "<</Length 5 0 R>>stream\nab\nendstream")
                       .add(5, "<</Length 4 0 R>>stream\ncd\nendstream"));
  auto a = s->load_object(4);
  auto b = s->load_object(5);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(s->stream_data(*(*a)->as_stream())->data, "ab");
  EXPECT_EQ(s->stream_data(*(*b)->as_stream())->data, "cd");
}

TEST(StoreAccess, DamagedFlateIsKeptWithAWarning) {
  const std::string text = "BT /F1 12 Tf (Hello) Tj ET";
  const Bytes z = filters::deflate_encode(text);
  const std::string cut = z.substr(0, z.size() - 3);
  auto s = open_ok(minimal()
                       .add(4, "<</Length " + std::to_string(cut.size()) + "/Filter/FlateDecode>>stream\n" + cut +
                                   "\nendstream")
                       .add(5, "<</Length 2/Filter/FlateDecode>>stream\nxx\nendstream"));
  EXPECT_TRUE(s->decode_warnings().empty());
  auto o = s->load_object(4);
  ASSERT_TRUE(o);
  auto data = s->stream_data(*(*o)->as_stream());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, text);
  EXPECT_EQ(s->decode_warnings(),
            std::vector<std::string>{"FlateDecode: truncated deflate stream; the data inflated so far is kept"});
  auto bad = s->load_object(5);
  ASSERT_TRUE(bad);
  auto none = s->stream_data(*(*bad)->as_stream());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "decode error in FlateDecode: corrupt deflate stream");
}

TEST(StoreAccess, DerivedValuesAreKeptUntilTheObjectChanges) {
  auto s = open_ok(minimal().add(4, "<</Length 2>>stream\nab\nendstream"));
  const ObjectRef ref{4, 0};
  const auto kind = DerivedKind::FontBuiltinEncoding;
  EXPECT_EQ(s->derived_value(ref, kind), nullptr);
  s->keep_derived_value(ref, kind, std::make_shared<const int>(7));
  ASSERT_NE(s->derived_value(ref, kind), nullptr);
  EXPECT_EQ(*std::static_pointer_cast<const int>(s->derived_value(ref, kind)), 7);
  EXPECT_EQ(s->derived_value(ObjectRef{4, 1}, kind), nullptr);  // another generation
  ASSERT_TRUE(s->update_object(4, PdfObject(std::int64_t{1})));
  EXPECT_EQ(s->derived_value(ref, kind), nullptr);
  s->keep_derived_value(ref, kind, std::make_shared<const int>(8));
  EXPECT_EQ(s->derived_value(ref, kind), nullptr);
}

// The writes since an epoch are listed in order, each write once; after the
// change set is replaced as a whole (undo, a restored change set) the
// store cannot tell what changed for an older epoch, only for later ones.
TEST(StoreAccess, WritesSinceAnEpochAreListedUntilTheChangeSetIsReplaced) {
  using Numbers = std::vector<std::uint32_t>;
  auto s = open_ok(minimal().add(4, "<</Length 2>>stream\nab\nendstream").add(5, "<< /A 1 >>"));
  const EditState before = s->edit_state_snapshot();
  const std::uint64_t start = s->epoch();
  EXPECT_EQ(s->written_since(start), Numbers{});
  ASSERT_TRUE(s->update_object(5, PdfObject(std::int64_t{1})));
  const std::uint64_t middle = s->epoch();
  ASSERT_TRUE(s->put_stream(4, Dictionary{}, Bytes("x"), false));
  auto added = s->add_object(PdfObject(std::int64_t{2}));
  ASSERT_TRUE(added);
  ASSERT_TRUE(s->delete_object(5));
  EXPECT_EQ(s->written_since(start), (Numbers{5, 4, added->num, 5}));
  EXPECT_EQ(s->written_since(middle), (Numbers{4, added->num, 5}));
  EXPECT_EQ(s->written_since(s->epoch()), Numbers{});

  s->restore_edit_state(before);
  EXPECT_EQ(s->written_since(start), std::nullopt);
  const std::uint64_t undone = s->epoch();
  ASSERT_TRUE(s->update_object(4, PdfObject(std::int64_t{3})));
  EXPECT_EQ(s->written_since(undone), Numbers{4});
  s->restore_change_set(before.change_set);
  EXPECT_EQ(s->written_since(undone), std::nullopt);
  EXPECT_EQ(s->written_since(s->epoch()), Numbers{});
}

// A value may rest on objects other than its own (a font on its /ToUnicode
// stream): every edit, and undo, moves the epoch on and drops kept values.
TEST(StoreAccess, AnyEditDropsDerivedValues) {
  auto s = open_ok(minimal().add(4, "<</Length 2>>stream\nab\nendstream").add(5, "<< /A 1 >>"));
  const ObjectRef ref{5, 0};
  const auto kind = DerivedKind::FontBuiltinEncoding;
  const EditState before = s->edit_state_snapshot();
  struct Case {
    const char* what;
    std::function<void()> edit;
  };
  const Case cases[] = {
      {"another object updated", [&] { ASSERT_TRUE(s->update_object(4, PdfObject(std::int64_t{1}))); }},
      {"a stream replaced", [&] { ASSERT_TRUE(s->put_stream(4, Dictionary{}, Bytes("x"), false)); }},
      {"an object added", [&] { ASSERT_TRUE(s->add_object(PdfObject(std::int64_t{2}))); }},
      {"an object deleted", [&] { ASSERT_TRUE(s->delete_object(4)); }},
      {"edits undone", [&] { s->restore_edit_state(before); }},
      {"change set restored", [&] { s->restore_change_set(before.change_set); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s->keep_derived_value(ref, kind, std::make_shared<const int>(7));
    ASSERT_NE(s->derived_value(ref, kind), nullptr);
    const std::uint64_t epoch = s->epoch();
    c.edit();
    EXPECT_GT(s->epoch(), epoch);
    EXPECT_EQ(s->derived_value(ref, kind), nullptr);
  }
}

TEST(StoreAccess, StreamRawBytesBounds) {
  auto s = open_ok(minimal());
  const std::uint64_t n = s->source_bytes().size();
  struct Case {
    StreamSource range;
    const char* error;  // null: succeeds
  };
  const Case cases[] = {
      {{0, n}, nullptr},
      {{n, 0}, nullptr},
      {{n, 1}, "source out of bounds: slice past end of source"},
      {{~0ULL, 2}, "source out of bounds: slice length overflow"},
  };
  for (const auto& c : cases) {
    auto r = s->stream_raw_bytes(StreamBody{c.range});
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(StoreAccess, HeaderNumberIsNotCompared) {
  // The entry of object 7 points at "8 0 obj".
  std::string pdf = minimal().add(7, "(seven)").build();
  auto pos = pdf.find("7 0 obj");
  pdf[pos] = '8';
  auto s = DocumentStore::open(make_shared_bytes(pdf), true);
  ASSERT_TRUE(s);
  auto o = (*s)->load_object(7);
  ASSERT_TRUE(o);
  EXPECT_EQ((*o)->as_string()->bytes, "seven");
}

TEST(StoreAccess, LoadInFileOffsets) {
  auto s = open_ok(minimal());
  const std::uint64_t n = s->source_bytes().size();
  auto at_end = s->load_in_file(3, n);
  ASSERT_FALSE(at_end);
  EXPECT_EQ(at_end.error().display(), "xref error at offset " + std::to_string(n) + ": malformed object at xref offset");
  auto past = s->load_in_file(3, n + 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "source out of bounds: offset past end of source");
}

TEST(StoreAccess, ChangeSetBeforeCacheBeforeFile) {
  auto s = open_ok(minimal());
  auto first = s->load_object(3);
  auto again = s->load_object(3);
  EXPECT_EQ(first->get(), again->get());  // cached
  ASSERT_TRUE(s->update_object(3, PdfObject(1)));
  EXPECT_EQ(*(*s->load_object(3))->as_int(), 1);
  auto entry = s->change_set_lookup(3);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->is_deleted());
  EXPECT_FALSE(s->change_set_lookup(2));
  ASSERT_TRUE(s->delete_object(2));
  auto entries = s->change_set_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, 2u);
  EXPECT_TRUE(entries[0].second.is_deleted());
  EXPECT_EQ(entries[1].first, 3u);
}

TEST(StoreAccess, ObjectStreams) {
  PdfBuilder b = minimal();
  b.add(10, testpdf::objstm_body({{11, "(eleven)"}, {12, "12 0 R"}, {13, "<</K 1>>"}}))
      .add_compressed(11, 10, 0)
      .add_compressed(12, 10, 1)
      .add_compressed(13, 10, 2)
      .add_compressed(14, 14, 0)   // its own container
      .add_compressed(15, 3, 0)    // container is a dictionary
      .add_compressed(16, 10, 7);  // index beyond /N
  auto s = open_ok(b, false);
  auto m = s->load_object(11);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ((*m)->as_string()->bytes, "eleven");
  auto r = s->load_object(13);
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)->as_dict()->get("K")->as_int(), 1);
  auto cyc = s->resolve(12, 0);
  ASSERT_FALSE(cyc);
  EXPECT_EQ(cyc.error().kind, CoreErrorKind::ReferenceCycle);

  struct Case {
    std::uint32_t num;
    const char* error;
  };
  const Case cases[] = {
      {14, "xref error at offset 0: object stream contains itself"},
      {15, "xref error at offset 0: compressed object's container is not a stream"},
      {16, "xref error at offset 0: objstm index out of range"},
  };
  for (const auto& c : cases) {
    auto e = s->load_object(c.num);
    ASSERT_FALSE(e) << c.num;
    EXPECT_EQ(e.error().display(), c.error);
  }
}

TEST(StoreAccess, ObjectStreamCycleThroughTwoStreams) {
  // Object stream 10 is itself member 0 of stream 20, and 20 is member 0 of
  // stream 10: loading either never ends without the nesting check.
  PdfBuilder b = minimal();
  b.add_compressed(10, 20, 0).add_compressed(20, 10, 0).add_compressed(30, 10, 1);
  auto s = open_ok(b, false);
  auto e = s->load_object(30);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "xref error at offset 0: object stream contains itself");
  auto e2 = s->load_object(20);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().kind, CoreErrorKind::Xref);
}

TEST(StoreAccess, ReplacedContainerIsUsed) {
  PdfBuilder b = minimal();
  b.add(10, testpdf::objstm_body({{11, "1"}})).add_compressed(11, 10, 0);
  auto s = open_ok(b, false);
  Dictionary d;
  d.set("Type", PdfObject::name("ObjStm"));
  d.set("N", PdfObject(1));
  d.set("First", PdfObject(5));
  ASSERT_TRUE(s->put_stream(10, d, "11 0 (new)", true));
  auto m = s->load_object(11);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ((*m)->as_string()->bytes, "new");
}

// The arena keeps parsed objects within its bound: reading a document's
// objects one after another drops those not read again, while an object read
// all along stays parsed, an object stream's container stays (so its data is
// decoded once) and every object reads back the same after being dropped.
TEST(StoreAccess, ArenaStaysWithinBound) {
  constexpr std::uint32_t kPlain = 3000, kPacked = 3000;
  const std::string filler(200, 'x');
  PdfBuilder b = minimal();
  std::vector<std::pair<std::uint32_t, std::string>> members;
  for (std::uint32_t i = 0; i < kPlain; ++i) b.add(100 + i, "<</N " + std::to_string(i) + "/S(" + filler + ")>>");
  for (std::uint32_t i = 0; i < kPacked; ++i) {
    members.emplace_back(5000 + i, "<</N " + std::to_string(i) + "/S(" + filler + ")>>");
    b.add_compressed(5000 + i, 10, i);
  }
  b.add(10, testpdf::objstm_body(members)).add(11, "<</Hot true>>");
  auto s = open_ok(b, false);
  auto number_of = [&](std::uint32_t num) -> std::int64_t {
    auto o = s->load_object(num);
    if (!o || !(*o)->as_dict()) return -1;
    const PdfObject* n = (*o)->as_dict()->get("N");
    return n != nullptr && n->as_int() ? *n->as_int() : -1;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint32_t i = 0; i < kPlain; ++i) {
      ASSERT_EQ(number_of(100 + i), i) << "pass " << pass;
      ASSERT_TRUE(s->load_object(11));
    }
    for (std::uint32_t i = 0; i < kPacked; ++i) {
      ASSERT_EQ(number_of(5000 + i), i) << "pass " << pass;
      ASSERT_TRUE(s->load_object(11));
    }
  }
  // About 300 bytes of heap each: all of them would be ten times the bound.
  EXPECT_LT(s->cached_object_count(), (kPlain + kPacked) / 4);
  EXPECT_EQ(s->objstm_decodes(), 1u);
  // The object read between all the others was parsed once.
  const std::uint64_t loads = s->file_loads();
  ASSERT_TRUE(s->load_object(11));
  EXPECT_EQ(s->file_loads(), loads);
  // Dropped objects were parsed again: two passes over everything.
  EXPECT_GT(loads, kPlain + kPacked);
}

TEST(StoreAccess, ObjectStreamDecodedOncePerContainer) {
  std::vector<std::pair<std::uint32_t, std::string>> members;
  PdfBuilder b = minimal();
  for (std::uint32_t i = 0; i < 500; ++i) {
    members.emplace_back(100 + i, "[" + std::to_string(i) + "]");
    b.add_compressed(100 + i, 10, i);
  }
  b.add(10, testpdf::objstm_body(members));
  auto s = open_ok(b, false);
  for (std::uint32_t i = 0; i < 400; ++i) {
    auto m = s->load_object(100 + i);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(*(*m)->as_array()->at(0).as_int(), i);
  }
  EXPECT_EQ(s->objstm_decodes(), 1u);

  // An edited container is decoded anew: the cached decode belongs to the
  // object it came from. (Members loaded before stay in the object cache.)
  std::vector<std::pair<std::uint32_t, std::string>> edited;
  for (std::uint32_t i = 0; i < 500; ++i) edited.emplace_back(100 + i, "(v" + std::to_string(i) + ")");
  const std::string body = testpdf::objstm_body(edited);
  Parser parser(body);
  auto replacement = parse::parse_next(parser);
  ASSERT_TRUE(replacement);
  const PdfStream* rs = replacement->as_stream();
  ASSERT_NE(rs, nullptr);
  ASSERT_TRUE(s->put_stream(10, rs->dict, *rs->held_bytes(), true));
  auto m = s->load_object(550);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ((*m)->as_string()->bytes, "v450");
  EXPECT_EQ(s->objstm_decodes(), 2u);
}

TEST(StoreAccess, ObjectNumbersAreThePresentObjects) {
  auto s = open_ok(minimal().add(7, "1").add(9, "2"));
  EXPECT_EQ(s->object_numbers(), (std::vector<std::uint32_t>{1, 2, 3, 7, 9}));
  ASSERT_TRUE(s->delete_object(7));
  ASSERT_TRUE(s->update_object(8, PdfObject(3)));
  ASSERT_TRUE(s->update_object(4000000000u, PdfObject(4)));
  ASSERT_TRUE(s->delete_object(12));  // never existed
  EXPECT_EQ(s->object_numbers(), (std::vector<std::uint32_t>{1, 2, 3, 8, 9, 4000000000u}));
}

}  // namespace
}  // namespace pagewren::core
