/*
 * Pins the exact bytes the serializer writes for each kind of PDF object, so a change in spacing,
 * key order, escaping or rounding fails a test. Most checks build an object in memory and compare
 * the output of text() with a literal. The last two tests call the lower-level writers directly,
 * for a replaced /Length and for appending to a buffer the caller owns. No document store is
 * involved, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/serialize.h"

using namespace pagewren::core;

namespace {
std::string text(const PdfObject& o) { return serialize::to_bytes(o); }
}  // namespace

TEST(Serialize, Reals) {
  struct Case {
    double value;
    const char* text;
  };
  // Reals get at most six decimals, without an exponent, and trailing zeros are cut down to one.
  // Exact ties go to the even digit: 0.0078125 gives 0.007812, but 0.0234375 gives 0.023438. A
  // negative value that rounds to zero keeps its sign, while -0.0 itself loses it.
  const Case cases[] = {
      {3.0, "3.0"},          {0.5, "0.5"},           {100.25, "100.25"},     {-1.5, "-1.5"},
      {-0.0, "0.0"},         {0.0, "0.0"},           {1.0000004, "1.0"},     {1.0000005, "1.000001"},
      {0.0078125, "0.007812"}, {0.0234375, "0.023438"}, {0.1234567, "0.123457"}, {1e-7, "0.0"},
      {-1e-7, "-0.0"},       {2.0, "2.0"},           {1e20, "100000000000000000000.0"},
      {std::nan(""), "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(PdfObject(c.value)), c.text) << c.value;

  // No reader takes infinities (a 309-digit number is not a useful
  // stand-in either): they are written as zero, like NaN.
  EXPECT_EQ(text(PdfObject(std::numeric_limits<double>::infinity())), "0.0");
  EXPECT_EQ(text(PdfObject(-std::numeric_limits<double>::infinity())), "0.0");
}

TEST(Serialize, ScalarsAndReferences) {
  EXPECT_EQ(text(PdfObject()), "null");
  EXPECT_EQ(text(PdfObject(true)), "true");
  EXPECT_EQ(text(PdfObject(false)), "false");
  EXPECT_EQ(text(PdfObject(0)), "0");
  EXPECT_EQ(text(PdfObject(-42)), "-42");
  // The smallest 64-bit integer has no positive counterpart, so code that negated it before
  // writing the digits would overflow.
  EXPECT_EQ(text(PdfObject(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(text(PdfObject::ref(12, 0)), "12 0 R");
  EXPECT_EQ(text(PdfObject::ref(4294967295u, 65535)), "4294967295 65535 R");
}

TEST(Serialize, Strings) {
  struct Case {
    std::string bytes;
    bool hex;
    const char* text;
  };
  // The flag picks hex or literal notation. In literals, parentheses are escaped even when
  // balanced, and bytes without a short escape become three octal digits: 0xE9 is 233 = 3*64 + 5*8
  // + 1, hence \351. Inputs with a zero byte pass their length, or the string would end there.
  const Case cases[] = {
      {"a(b)c", false, "(a\\(b\\)c)"},
      {"\r\n", false, "(\\r\\n)"},
      {"\b\t\f\\", false, "(\\b\\t\\f\\\\)"},
      {"\xE9", false, "(\\351)"},
      {std::string("\x0B\x7F\xFF\x00", 4), false, "(\\013\\177\\377\\000)"},
      {"plain ~ text", false, "(plain ~ text)"},
      {"", false, "()"},
      {"Hello", true, "<48656C6C6F>"},
      {std::string("\x00\xff", 2), true, "<00FF>"},
      {"", true, "<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(PdfObject::string(c.bytes, c.hex)), c.text) << c.text;
}

TEST(Serialize, Names) {
  struct Case {
    std::string name;
    const char* text;
  };
  // "#" starts an escape in a name, so it is itself written as #23. "!" and "~", the ends of the
  // printable range without the space, stay as they are.
  const Case cases[] = {
      {"Type", "/Type"}, {"A B", "/A#20B"}, {"a#b", "/a#23b"}, {"\xC3", "/#C3"},
      {"", "/"},         {"()<>[]{}/%", "/#28#29#3C#3E#5B#5D#7B#7D#2F#25"},
      {"\x7F!~", "/#7F!~"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(PdfObject::name(c.name)), c.text) << c.text;
}

TEST(Serialize, ArraysAndDictionaries) {
  EXPECT_EQ(text(PdfObject(Array{PdfObject::name("Name"), 1})), "[/Name 1]");
  EXPECT_EQ(text(PdfObject(Array{PdfObject(Array{1, 2}), PdfObject(Array{3})})), "[[1 2] [3]]");
  EXPECT_EQ(text(PdfObject(Array{})), "[]");
  EXPECT_EQ(text(PdfObject(Dictionary{})), "<<>>");

  Dictionary d;
  d.set("Type", PdfObject::name("Page"));
  d.set("Count", 3);
  // Keys come out sorted, not in the order they were set. No space is needed before a key, because
  // its slash ends the previous token.
  EXPECT_EQ(text(PdfObject(d)), "<</Count 3/Type /Page>>");

  Dictionary outer;
  outer.set("Kids", Array{PdfObject::ref(3), PdfObject::ref(4)});
  outer.set("Sub", d);
  EXPECT_EQ(text(PdfObject(outer)), "<</Kids [3 0 R 4 0 R]/Sub <</Count 3/Type /Page>>>>");
}

TEST(Serialize, Streams) {
  Dictionary d;
  d.set("Filter", PdfObject::name("FlateDecode"));
  d.set("Length", 99);
  PdfStream s{StreamDecoded{make_shared_bytes("abc")}, d};
  // The stale /Length 99 gives way to the 3 bytes actually held. /Filter stays as set, and the
  // body is written as it is, not compressed.
  EXPECT_EQ(text(PdfObject(s)), "<</Filter /FlateDecode/Length 3>>\nstream\nabc\nendstream");

  // A source body is only a range in a file, and the serializer has no file at hand, so it writes
  // no data and a /Length of 0.
  PdfStream src{StreamSource{100, 50}, Dictionary{}};
  EXPECT_EQ(text(PdfObject(src)), "<</Length 0>>\nstream\n\nendstream");

  // /Length takes its sorted place among the keys.
  Dictionary e;
  e.set("A", 1);
  e.set("Z", 2);
  PdfStream enc{StreamEncoded{make_shared_bytes("xy")}, e};
  EXPECT_EQ(text(PdfObject(enc)), "<</A 1/Length 2/Z 2>>\nstream\nxy\nendstream");
}

TEST(Serialize, DictWithLength) {
  Dictionary d;
  d.set("Length", PdfObject::ref(5));
  d.set("Type", PdfObject::name("XObject"));
  EXPECT_EQ(serialize::dict_with_length(d, 17), "<</Length 17/Type /XObject>>");
  EXPECT_TRUE(d.get("Length")->is_ref());  // the caller's dictionary is unchanged

  Dictionary keys;
  keys.set("L", 1);
  keys.set("Lengths", 2);
  keys.set("Le", 3);
  // "Length" sorts after its prefix "Le" and before the longer "Lengths", so the insertion point
  // has to come from comparing whole keys.
  EXPECT_EQ(serialize::dict_with_length(keys, 0), "<</L 1/Le 3/Length 0/Lengths 2>>");
  EXPECT_EQ(serialize::dict_with_length(Dictionary{}, 4), "<</Length 4>>");
}

TEST(Serialize, AppendsToCallerBuffer) {
  Bytes out = "x ";
  serialize::write_object(out, PdfObject(1));
  serialize::write_name(out, "N");
  Dictionary d;
  d.set("K", PdfObject());
  serialize::write_dict(out, d);
  // Existing content is kept and no separators are added between calls, so a caller writing two
  // numbers in a row must put the space in itself. An entry whose value is null is written out,
  // not dropped.
  EXPECT_EQ(out, "x 1/N<</K null>>");
}
