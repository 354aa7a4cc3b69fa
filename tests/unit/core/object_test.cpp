/*
 * Checks the basic object types through small examples: key order and replacement in dictionaries,
 * buffer sharing between stream copies, the texts and codes of errors, and the size bound of a
 * writer. The tests are independent and share no state.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/object.h"

using namespace pagewren::core;

TEST(Dictionary, KeepsKeysInByteOrderAndReplaces) {
  Dictionary d;
  d.set("Type", PdfObject::name("Page"));
  d.set("Count", 3);
  d.set("a", 1);
  d.set("Count", 4);
  // Byte 0xC3 has to sort after the ASCII keys. Compared as a signed char it would be -61 and come
  // first.
  d.set("\xC3", 5);
  std::vector<std::string> keys;
  for (auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Count", "Type", "a", "\xC3"}));
  EXPECT_EQ(d.get("Count")->as_int(), 4);
  EXPECT_TRUE(d.remove("a"));
  EXPECT_FALSE(d.remove("a"));
  EXPECT_EQ(d.size(), 3u);

  // Entries need not be sorted or unique: the last value of a repeated key wins, here 3 for B.
  auto e = Dictionary::from_entries({{"B", 1}, {"A", 2}, {"B", 3}});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e.get("B")->as_int(), 3);
}

TEST(PdfObject, StreamsShareBuffersOnCopy) {
  PdfStream s{StreamDecoded{make_shared_bytes("abc")}, {}};
  PdfObject a(s);
  PdfObject b = a;
  // Compares the addresses of the buffers, so a copy that duplicated the bytes would fail even
  // with equal content.
  EXPECT_EQ(a.as_stream()->held_bytes(), b.as_stream()->held_bytes());
  EXPECT_EQ(a, b);
  // Equal bytes are not enough: a name and a string differ by type.
  EXPECT_NE(PdfObject::name("A"), PdfObject::string("A"));
}

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError e;
    const char* text;
    const char* code;
  } cases[] = {
      {CoreError::syntax(17, "unexpected ')'"), "syntax error at offset 17: unexpected ')'", "syntax"},
      {CoreError::missing_object({12, 0}), "missing object 12 0", "missing-object"},
      {CoreError::limit_exceeded(LimitKind::ObjstmObjects), "limit exceeded: objstm-objects", "limit-exceeded"},
      {CoreError::incremental_needs_clean_parse(), "incremental save requires a clean parse; use full save",
       "incremental-requires-clean-parse"},
      {CoreError::from_crypto(CryptoError::password_required()), "crypto error: password required or incorrect",
       "crypto"},
      {CoreError::source_out_of_bounds("empty document"), "source out of bounds: empty document", "source"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.text);
    EXPECT_EQ(c.e.kind_code(), c.code);
  }
}

TEST(BoundedWriter, RefusesPastTheBoundAndKeepsBuffer) {
  BoundedWriter w(10);
  ASSERT_TRUE(w.write("123456").has_value());
  // 6 + 4 bytes fill the bound of 10 exactly, which is still allowed; only the eleventh byte is
  // refused, and what was written before it stays readable.
  ASSERT_TRUE(w.write("7890").has_value());
  auto r = w.write("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(w.exceeded());
  EXPECT_EQ(w.buffer(), "1234567890");
  EXPECT_EQ(r.error().display(), "io error: decompressed-stream limit");
}
