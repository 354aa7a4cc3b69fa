/*
 * Builds small object streams in memory and checks how their members are read back. read_header
 * turns a stream into an ObjectStream holding number and offset pairs, and object_at then cuts one
 * member out of its data by index, so the tests call them in that order. The last test leaves
 * parsing aside and checks the cache of decoded streams, which is searched by object number and
 * container pointer.
 */
#include "core/objstm.h"
#include "core/objstm_cache.h"

#include <gtest/gtest.h>

using namespace pagewren::core;

namespace {

// The count must be decimal text, since stoll throws on anything else. Tests that need an unusual
// /N, /First or body overwrite it on the returned stream.
PdfStream make(const std::string& dict_text_n, std::int64_t first, const std::string& data,
               const char* filter = nullptr) {
  PdfStream s;
  s.body = StreamEncoded{make_shared_bytes(data)};
  s.dict.set("Type", PdfObject::name("ObjStm"));
  s.dict.set("N", PdfObject(static_cast<std::int64_t>(std::stoll(dict_text_n))));
  s.dict.set("First", PdfObject(first));
  if (filter != nullptr) s.dict.set("Filter", PdfObject::name(filter));
  return s;
}

// ASSERT_FALSE returns from this helper alone, so a call that wrongly succeeds does not stop the
// caller from checking its next case. The offset is expected to be 0 wherever in the header the
// fault lies.
void expect_xref0(const Result<ObjectStream>& r, const std::string& message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Xref) << r.error().display();
  EXPECT_EQ(r.error().offset, 0u);
  EXPECT_EQ(r.error().message, message);
}

}  // namespace

// The header takes 15 bytes and member offsets count from there. Member 0 spans 0 to 4, member 1
// spans 4 to 9. Offset 9 is the space before 12 0 R, so a slice may begin with white space.
TEST(ObjectStream, ReadsHeaderAndMembers) {
  //               0123456789012
  std::string data = "10 0 11 4 12 9 ";
  // Must be taken before the members are appended, or /First would point past them.
  const std::int64_t first = static_cast<std::int64_t>(data.size());
  data += "(a) [1 2] 12 0 R";
  auto os = objstm::read_header(make("3", first, data), Limits{});
  ASSERT_TRUE(os) << os.error().display();
  ASSERT_EQ(os->pairs.size(), 3u);
  EXPECT_EQ(os->pairs[1], (std::pair<std::uint32_t, std::uint64_t>{11, 4}));
  EXPECT_EQ(os->first, static_cast<std::uint64_t>(first));

  EXPECT_EQ(objstm::object_at(*os, 0), PdfObject::string("a"));
  auto arr = objstm::object_at(*os, 1);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->as_array()->size(), 2u);
  // The last member runs to the end of the data.
  EXPECT_EQ(objstm::object_at(*os, 2), PdfObject::ref(12, 0));

  auto out = objstm::object_at(*os, 3);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "objstm index out of range");
}

// /First counts decoded bytes: it is 4 for the hex body too, although "7 0 " takes eight hex
// digits there.
TEST(ObjectStream, AlreadyDecodedBodyAndFilteredBody) {
  PdfStream s = make("1", 4, "7 0 true");
  s.body = StreamDecoded{make_shared_bytes("7 0 true")};
  auto os = objstm::read_header(s, Limits{});
  ASSERT_TRUE(os) << os.error().display();
  EXPECT_EQ(objstm::object_at(*os, 0), PdfObject(true));

  // The general-purpose filters apply ("7 0 null" in hex).
  auto hex = objstm::read_header(make("1", 4, "372030206e756c6c>", "ASCIIHexDecode"), Limits{});
  ASSERT_TRUE(hex) << hex.error().display();
  EXPECT_EQ(objstm::object_at(*hex, 0), PdfObject());
}

TEST(ObjectStream, HeaderErrors) {
  // The first 8 bytes hold two pairs while /N asks for three, so reading stops at the third object
  // number.
  expect_xref0(objstm::read_header(make("3", 8, "1 0 2 4 (a) (b)"), Limits{}), "objstm header: expected object number");
  expect_xref0(objstm::read_header(make("1", 6, "1 -1 (a)"), Limits{}), "objstm header: expected offset");
  expect_xref0(objstm::read_header(make("1", 6, "1 /x (a)"), Limits{}), "objstm header: expected offset");
  // 4294967296 is 2^32, one more than a 32-bit object number can hold.
  expect_xref0(objstm::read_header(make("1", 14, "4294967296 0 1"), Limits{}), "objstm object number out of range");
  expect_xref0(objstm::read_header(make("1", 8, "(a) 0 1"), Limits{}), "objstm header: expected object number");

  // An indirect /N is reported as missing, and so is a negative /First below; read_header gets no
  // store through which it could resolve a reference.
  PdfStream ref_n = make("1", 4, "1 0 1");
  ref_n.dict.set("N", PdfObject::ref(5, 0));
  expect_xref0(objstm::read_header(ref_n, Limits{}), "object stream missing /N");
  PdfStream neg_first = make("1", -1, "1 0 1");
  expect_xref0(objstm::read_header(neg_first, Limits{}), "object stream missing /First");
  PdfStream source = make("1", 4, "");
  source.body = StreamSource{0, 10};
  expect_xref0(objstm::read_header(source, Limits{}), "object stream body not materialized");
}

TEST(ObjectStream, MemberCountBoundComesBeforeDecoding) {
  // An unknown filter would fail decoding; the bound is checked first.
  auto over = objstm::read_header(make("1048577", 0, "", "NoSuchFilter"), Limits{});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "limit exceeded: objstm-objects");
  // At the bound the check passes and decoding is reached.
  auto at = objstm::read_header(make("1048576", 0, "", "NoSuchFilter"), Limits{});
  ASSERT_FALSE(at);
  EXPECT_NE(at.error().kind, CoreErrorKind::LimitExceeded);

  Limits small;
  // The bound comes from the Limits passed in: three members are refused at 2, far below the
  // default of 1048576.
  small.max_objstm_objects = 2;
  auto r = objstm::read_header(make("3", 0, "1 0 2 0 3 0"), small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: objstm-objects");
}

// The header is 11 bytes long. Member 0 would run from 11 + 5 to 11 + 0, while member 1 runs from
// 11 to the end and still parses, so one bad slice does not spoil its neighbours.
TEST(ObjectStream, MemberSlices) {
  // Out-of-order offsets give empty slices; white space only is malformed.
  std::string data = "1 5 2 0    ";
  const std::int64_t first = static_cast<std::int64_t>(data.size());
  data += "true  ";
  auto os = objstm::read_header(make("2", first, data), Limits{});
  ASSERT_TRUE(os) << os.error().display();
  auto m0 = objstm::object_at(*os, 0);  // from 5 to 0: empty
  ASSERT_FALSE(m0);
  EXPECT_EQ(m0.error().message, "malformed object inside object stream");
  EXPECT_EQ(objstm::object_at(*os, 1), PdfObject(true));

  auto blank = objstm::read_header(make("1", 4, "1 0     "), Limits{});
  ASSERT_TRUE(blank);
  EXPECT_EQ(objstm::object_at(*blank, 0).error().message, "malformed object inside object stream");

  // /First beyond the data: the header is the whole data, members are out of range.
  auto far = objstm::read_header(make("1", 100, "1 0"), Limits{});
  ASSERT_TRUE(far) << far.error().display();
  EXPECT_EQ(objstm::object_at(*far, 0).error().message, "objstm object slice out of range");

  // An offset that overflows with /First.
  auto huge = objstm::read_header(make("1", 4, "1 9223372036854775807"), Limits{});
  ASSERT_TRUE(huge);
  // Two values at the signed 64-bit maximum add up to 2^64 - 2, which still fits, so the fields
  // are set by hand. Their sum is exactly 2^64 and would wrap to 0, a position inside the data.
  ObjectStream o = *huge;
  o.first = 9223372036854775807ULL;
  o.pairs[0].second = 9223372036854775809ULL;
  EXPECT_EQ(objstm::object_at(o, 0).error().message, "objstm offset overflow");
}

TEST(ObjectStreamCache, BoundIdentityAndClear) {
  auto decoded = [](std::size_t bytes) {
    auto os = std::make_shared<ObjectStream>();
    os->data.assign(bytes, ' ');
    return std::shared_ptr<const ObjectStream>(os);
  };
  auto container = [] { return std::make_shared<const PdfObject>(); };
  // An entry is charged its data bytes plus the size of the struct. The cache below has room for
  // exactly two, so reaching the bound evicts nothing.
  const std::size_t entry = 1000 + sizeof(ObjectStream);
  ObjectStreamCache cache(2 * entry);
  // Three equal null objects at different addresses: a match depends on the pointer, not on the
  // value.
  auto a = container(), b = container(), c = container();
  cache.insert(1, a, decoded(1000));
  cache.insert(2, b, decoded(1000));
  EXPECT_EQ(cache.held_bytes(), 2 * entry);
  // Found only for the container it was decoded from.
  EXPECT_NE(cache.find(1, a.get()), nullptr);
  // A lookup with the wrong container misses but leaves the entry in place, as the later find of 1
  // shows.
  EXPECT_EQ(cache.find(1, b.get()), nullptr);
  // 1 was used last, so 2 goes when 3 comes.
  cache.insert(3, c, decoded(1000));
  EXPECT_EQ(cache.find(2, b.get()), nullptr);
  EXPECT_NE(cache.find(1, a.get()), nullptr);
  EXPECT_NE(cache.find(3, c.get()), nullptr);
  // One entry larger than the bound stays alone.
  cache.insert(4, a, decoded(10000));
  // Entries 1 and 3 were both evicted; the total counts the new one alone.
  EXPECT_EQ(cache.held_bytes(), 10000 + sizeof(ObjectStream));
  EXPECT_NE(cache.find(4, a.get()), nullptr);
  cache.clear();
  EXPECT_EQ(cache.held_bytes(), 0u);
  EXPECT_EQ(cache.find(4, a.get()), nullptr);
}
