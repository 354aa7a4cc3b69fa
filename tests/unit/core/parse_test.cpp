/*
 * Checks the object parser by feeding it short literal inputs and comparing the value, the error
 * text or the final position. Simple values go through parse_object_at and are written back as
 * syntax, so one string comparison covers both parsing and serializing. Stream tests look at the
 * body bytes or the source range instead, and at how /Length, a resolver and the search for
 * "endstream" take over from one another. The expected offsets are byte counts into the literals,
 * so editing an input means recounting them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/parse.h"
#include "core/serialize.h"

using namespace pagewren::core;

namespace {

// The value at the start of `input` written back as syntax, or the error.
std::string roundtrip(std::string_view input) {
  // Only the value at offset 0 is read. Text after it does not show in the result unless the
  // parser's lookahead trips over it.
  auto r = parse::parse_object_at(input, 0);
  if (!r) return "ERR:" + r.error().display();
  return serialize::to_bytes(*r);
}

std::string stream_data(const PdfObject& o) {
  const PdfStream* s = o.as_stream();
  // The marker text makes a wrong object type show up as a plain mismatch instead of a null
  // dereference.
  if (s == nullptr || s->held_bytes() == nullptr) return "<not a held stream>";
  return *s->held_bytes();
}

}  // namespace

TEST(Parser, Values) {
  struct Case {
    std::string_view input;
    const char* written;
  };
  // A number becomes a reference only if a generation and "R" follow and both numbers fit. 70000
  // is above the 16-bit limit of 65535 and 4294967296 is one more than 32 bits hold, so these
  // inputs yield just their first number. Of two equal keys the last one stays, and keys are
  // written in sorted order, which puts /Count ahead of /Type.
  const Case cases[] = {
      {"12 0 R", "12 0 R"},
      {"12 0 obj /V endobj", "/V"},
      {"-1 0 R", "-1"},
      {"1 70000 R", "1"},
      {"1 0.0 R", "1"},
      {"4294967296 0 R", "4294967296"},
      {"[1 2 3 0 R 4]", "[1 2 3 0 R 4]"},
      {"[1 2]", "[1 2]"},
      {"<</A 1/A 2>>", "<</A 2>>"},
      {"<</Type/Page/Count 3>>", "<</Count 3/Type /Page>>"},
      {"<</Kids[1 0 R 2 0 R]/P<</X true/Y null>>>>", "<</Kids [1 0 R 2 0 R]/P <</X true/Y null>>>>"},
      {"(a\\(b) <4142> /N#41 -2.50 false", "(a\\(b)"},
      {"<4142>", "<4142>"},
      {"/N#41", "/NA"},
      // a stray '#' is kept and written back escaped
      {"<</Name /#SqtPy/Subtype /Stamp>>", "<</Name /#23SqtPy/Subtype /Stamp>>"},
      {"-2.50", "-2.5"},
      {"1.2.3", "1.2"},
      {"[(x) <78> /x 1.5 true null [] <<>>]", "[(x) <78> /x 1.5 true null [] <<>>]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.input), c.written) << "input: " << c.input;
}

TEST(Parser, Errors) {
  struct Case {
    std::string_view input;
    const char* error;
  };
  // Most syntax errors give the position after the offending token, so "]" reports 1, while a
  // stray ')' reports its own position. Lookahead can fail a value that is already complete: in "1
  // 2 )" the check for "R" meets the ')', and in "<</A 1>> (x" the check for "stream" meets the
  // string opened at offset 9.
  const Case cases[] = {
      {"1 2 )", "syntax error at offset 4: unexpected ')'"},
      {"]", "syntax error at offset 1: unexpected closing delimiter"},
      {">>", "syntax error at offset 2: unexpected closing delimiter"},
      {"endobj", "syntax error at offset 6: unexpected keyword where object expected"},
      {"R", "syntax error at offset 1: unexpected keyword where object expected"},
      {"{", "syntax error at offset 1: unexpected keyword where object expected"},
      {"1-2", "syntax error at offset 3: unexpected keyword where object expected"},
      {"<</A>>", "syntax error at offset 6: dictionary key without value (odd token count)"},
      {"<<1 2>>", "syntax error at offset 3: dictionary key is not a name"},
      {"<</A 1", "unexpected end of input at offset 6"},
      {"<</A", "unexpected end of input at offset 4"},
      {"[1 2", "unexpected end of input at offset 4"},
      {"", "unexpected end of input at offset 0"},
      {"   ", "unexpected end of input at offset 3"},
      {"<</A 1>> (x", "unexpected end of input at offset 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.input), "ERR:" + std::string(c.error)) << "input: " << c.input;
}

TEST(Parser, LookaheadRestoresPosition) {
  Parser p("12 0 /X");
  auto a = parse::parse_next(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->as_int(), 12);
  // The parser read on through "0" and "/X" looking for a reference, then went back to just after
  // "12".
  EXPECT_EQ(p.pos(), 2u);
  auto b = parse::parse_next(p);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->as_int(), 0);
  auto c = parse::parse_next(p);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->is_name("X"));

  // A dictionary not followed by "stream" leaves the next token in place.
  std::size_t end = 0;
  auto d = parse::parse_object_at("<</A 1>> endobj", 0, &end);
  ASSERT_TRUE(d);
  EXPECT_EQ(end, 8u);
}

TEST(Parser, NestingIsBounded) {
  // There are no closing brackets, so getting the limit error and not "unexpected end of input"
  // shows that the parser stops on the way down.
  std::string deep(10000, '[');
  auto r = parse::parse_object_at(deep, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: recursion-depth");

  std::string dicts;
  for (int i = 0; i < 10000; ++i) dicts += "<</A ";
  EXPECT_EQ(roundtrip(dicts), "ERR:limit exceeded: recursion-depth");

  // An "n g obj" header where a value is expected is parsed through to its inner value, so
  // repeated headers nest just as brackets do.
  std::string objs;
  for (int i = 0; i < 10000; ++i) objs += "1 0 obj ";
  EXPECT_EQ(roundtrip(objs), "ERR:limit exceeded: recursion-depth");

  // 256 levels are fine, 257 are not.
  std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(parse::parse_object_at(ok, 0));
  std::string over = std::string(257, '[') + std::string(257, ']');
  EXPECT_FALSE(parse::parse_object_at(over, 0));
}

TEST(Parser, StreamBodies) {
  struct Case {
    std::string_view input;
    std::string data;
  };
  // A counted length holds only if "endstream" follows the data, with optional white space
  // between. With /Length 4, "ab e" is followed by "ndstream", so the search runs and ends at the
  // first "endstream". It strips one line end but no space, which leaves "ab ".
  const Case cases[] = {
      // counted /Length
      {"<</Length 5>>stream\nabcde\nendstream", "abcde"},
      {"<</Length 5>>stream\r\nabcde\r\nendstream", "abcde"},
      {"<</Length 5>>stream  \nabcde endstream", "abcde"},
      {"<</Length 5>>stream\nabcdeendstream", "abcde"},
      {"<</Length 6>>stream\nabcde\n\nendstream", "abcde\n"},
      // wrong /Length: searched
      {"<</Length 7>>stream\nabcde\nendstream", "abcde"},
      {"<</Length 3>>stream\nabcde\nendstream", "abcde"},
      {"<</Length -1>>stream\nabcde\nendstream", "abcde"},
      {"<</Length 99>>stream\nabcde\nendstream", "abcde"},
      {"<<>>stream\nabcde\nendstream", "abcde"},
      {"<</Length 2>>stream\nab endstream cd\nendstream", "ab"},
      {"<</Length 4>>stream\nab endstream cd\nendstream", "ab "},
      // indirect /Length: searched, one line end removed
      {"<</Length 9 0 R>>stream\r\nabcde\r\nendstream", "abcde"},
      {"<</Length 9 0 R>>stream\nabcde\n\nendstream", "abcde\n"},
      {"<</Length 9 0 R>>stream\nabcde\rendstream", "abcde"},
      {"<</Length 9 0 R>>stream\nendstream", ""},
      {"<</Length 9 0 R>>stream\r\nendstream", ""},
      // where the data starts
      {"<</Length 4>>stream\fabc\nendstream", "\fabc"},
      {"<</Length 3>>stream[ab\nendstream", "[ab"},
      {"<</Length 3>>stream\rabc\nendstream", "abc"},
  };
  for (const auto& c : cases) {
    auto r = parse::parse_object_at(c.input, 0);
    ASSERT_TRUE(r) << c.input << ": " << r.error().display();
    EXPECT_EQ(stream_data(*r), c.data) << "input: " << c.input;
  }

  // The three counted bytes are there, but without an "endstream" neither the count nor the search
  // can succeed. The error sits at the end of the input, 13 + 6 + 1 + 3 = 23.
  auto missing = parse::parse_object_at("<</Length 3>>stream\nabc", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "unexpected end of input at offset 23");
}

TEST(Parser, StreamRangeAndPositions) {
  const std::string_view src = "7 0 obj\n<</Length 5/Type/X>>stream\nabcde\nendstream\nendobj\n8 0 obj";
  Parser p(src);
  auto r = parse::parse_indirect_object(p);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->num, 7u);
  ASSERT_TRUE(p.last_stream);
  EXPECT_EQ(p.last_stream->offset, src.find("abcde"));
  EXPECT_EQ(p.last_stream->length, 5u);
  // Parsing stops right behind "endobj", with the line end and the next object still unread.
  EXPECT_EQ(p.pos(), src.find("endobj") + 6);
  // The dictionary keeps its /Length as read.
  EXPECT_EQ(r->object.as_stream()->dict.get("Length")->as_int(), 5);

  // Source-range bodies copy nothing and are offset by the span's base.
  ParseOptions opts;
  opts.stream_mode = StreamBodyMode::SourceRange;
  opts.source_base = 1000;
  std::size_t end = 0;
  auto s = parse::parse_indirect_at(src, 0, opts, &end);
  ASSERT_TRUE(s);
  const auto* body = std::get_if<StreamSource>(&s->object.as_stream()->body);
  ASSERT_NE(body, nullptr);
  // source_base shifts the body's offset only. The end position checked below stays relative to
  // the span passed in.
  EXPECT_EQ(body->offset, 1000 + src.find("abcde"));
  EXPECT_EQ(body->length, 5u);
  EXPECT_EQ(end, src.find("endobj") + 6);
}

TEST(Parser, IndirectLengthResolver) {
  // The data holds "endstream": only the resolved length finds the real end.
  const std::string_view src = "<</Length 9 0 R>>stream\nab\nendstream\nc\nendstream";
  auto searched = parse::parse_object_at(src, 0);
  ASSERT_TRUE(searched);
  EXPECT_EQ(stream_data(*searched), "ab");

  ParseOptions opts;
  std::vector<ObjectRef> asked;
  opts.resolve_length = [&](ObjectRef r) -> std::optional<std::int64_t> {
    asked.push_back(r);
    // 14 counts "ab", a line end, "endstream", a line end and "c": 2 + 1 + 9 + 1 + 1.
    return 14;
  };
  Parser p(src, 0, opts);
  auto counted = parse::parse_next(p);
  ASSERT_TRUE(counted);
  EXPECT_EQ(stream_data(*counted), "ab\nendstream\nc");
  EXPECT_EQ(p.pos(), src.size());
  // The resolver is asked once for each parse of the stream, with the reference exactly as written
  // in /Length.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (ObjectRef{9, 0}));

  // A resolved length that does not end at "endstream" falls back to search.
  opts.resolve_length = [](ObjectRef) -> std::optional<std::int64_t> { return 4; };
  Parser q(src, 0, opts);
  auto fallback = parse::parse_next(q);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(stream_data(*fallback), "ab");
}

TEST(Parser, IndirectObjects) {
  Parser p("5 0 obj (x) 6 0 obj");
  auto a = parse::parse_indirect_object(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->num, 5u);
  EXPECT_EQ(a->gen, 0u);
  EXPECT_EQ(a->object.as_string()->bytes, "x");
  EXPECT_EQ(p.pos(), 11u);  // no "endobj": the next token stays
  // A header followed by the end of input is an error, unlike a header followed directly by
  // "endobj", which gives null.
  auto b = parse::parse_indirect_object(p);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "unexpected end of input at offset 19");

  struct Case {
    std::string_view input;
    const char* error;
  };
  // Header errors point behind the token that did not fit: "-5" gives 2, and "5 65536" gives 7
  // because a generation ends at 65535.
  const Case cases[] = {
      {"5 0 obj", "unexpected end of input at offset 7"},
      {"", "unexpected end of input at offset 0"},
      {"-5 0 obj 1", "syntax error at offset 2: expected object number"},
      {"/A 0 obj 1", "syntax error at offset 2: expected object number"},
      {"4294967296 0 obj 1", "syntax error at offset 10: expected object number"},
      {"5 x obj 1", "syntax error at offset 3: expected generation number"},
      {"5 65536 obj 1", "syntax error at offset 7: expected generation number"},
      {"5", "syntax error at offset 1: expected generation number"},
      {"5 0 ob 1", "syntax error at offset 6: expected 'obj' keyword"},
      {"5 0 obj 1 )", "syntax error at offset 10: unexpected ')'"},
  };
  for (const auto& c : cases) {
    auto r = parse::parse_indirect_at(c.input, 0);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().display(), c.error) << "input: " << c.input;
  }

  // An object without a value reads as null, its "endobj" consumed.
  Parser empty("13 0 obj endobj 14");
  auto e = parse::parse_indirect_object(empty);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->num, 13u);
  EXPECT_TRUE(e->object.is_null());
  EXPECT_EQ(empty.pos(), 15u);

  std::size_t end = 0;
  // Parsing starts at 3, behind "xx ", yet the returned end counts from the start of the input: 3
  // + 8 + 14 + 1 + 6 = 32.
  auto full = parse::parse_indirect_at("xx 3 1 obj <</A [1 0 R]>> endobj trailer", 3, {}, &end);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->num, 3u);
  EXPECT_EQ(full->gen, 1u);
  EXPECT_EQ(serialize::to_bytes(full->object), "<</A [1 0 R]>>");
  EXPECT_EQ(end, 32u);
}
