/*
 * Runs the content tokenizer over small inputs and compares what comes out with expected text and
 * recovery markers. The show overloads flatten the tokens into one line, so a table row can hold
 * input, tokens and markers side by side. Most tests go through tokenize_content, which returns
 * tokens and markers together; one pulls tokens one at a time with next. The last tests feed very
 * deep nesting and random bytes, where only the end of the run and the bounds on the output
 * matter.
 */
#include "content/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pagewren::content::tokenizer {
namespace {

using core::PdfObject;
using K = ContentToken::Kind;
using M = MarkerKind;

// A compact text form of the tokens: operands as "#1", "#1.5", "(ab)", "/N",
// "[..]", "<<..>>", "true", "null"; operators as "op:X"; inline images as
// "BI{keys}data".
std::string show(const PdfObject& o) {
  if (o.is_null()) return "null";
  if (auto b = o.as_bool()) return *b ? "true" : "false";
  if (auto i = o.as_int()) return "#" + std::to_string(*i);
  if (auto r = o.as_real()) {
    // std::to_string writes six decimals, so -50.5 arrives as "-50.500000" and is cut back to
    // "-50.5". The decimal point stops the loop, so a whole-valued real would show as "5." and
    // stay distinct from the integer "#5".
    std::string s = std::to_string(*r);
    while (s.back() == '0') s.pop_back();
    return "#" + s;
  }
  // The brackets follow the hex flag, not the source text, which is why <4849> is expected as
  // (HI).
  if (auto* s = o.as_string()) return std::string(s->hex ? "<" : "(") + s->bytes + (s->hex ? ">" : ")");
  if (auto* n = o.as_name()) return "/" + *n;
  if (auto* a = o.as_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < a->size(); ++i) out += (i ? " " : "") + show((*a)[i]);
    return out + "]";
  }
  if (auto* d = o.as_dict()) {
    std::string out = "<<";
    // Pairs appear in the dictionary's iteration order, not in input order: /W 4 /H 1 is expected
    // as /H #1 /W #4. Each pair ends in a space, hence "<</A #1 >>".
    for (const auto& [k, v] : *d) out += "/" + k + " " + show(v) + " ";
    return out + ">>";
  }
  // No expected text contains "?", so an object of another kind fails the comparison.
  return "?";
}

std::string show(const TokenizedContent& t) {
  std::string out;
  for (const ContentToken& tok : t.tokens) {
    if (!out.empty()) out += ' ';
    switch (tok.kind) {
      case K::Operand: out += show(tok.object); break;
      case K::Operator: out += "op:" + tok.bytes; break;
      // The object holds the image dictionary and bytes the raw data; the quotes make empty data
      // visible as ''.
      case K::InlineImage: out += "BI" + show(tok.object) + "'" + tok.bytes + "'"; break;
    }
  }
  return out;
}

// Markers are compared as a whole list, so an extra, missing or reordered one fails the row.
struct Case {
  std::string input;
  std::string tokens;
  std::vector<RecoveryMarker> markers;
};

// Marker offsets are taken before white space is skipped: the stray q in "[1 q 2]" is reported at
// 2, right after the 1. An array or dictionary left open is reported at the end of the input, so
// "[1 2" gives 4. A missing value is reported after the closing brackets, at 6 for "<</A>>".
TEST(ContentTokenizer, TokensAndMarkers) {
  const std::vector<Case> cases = {
      {"", "", {}},
      {"  % comment only\n ", "", {}},
      {"1 0 R", "#1 #0 op:R", {}},
      {"true false null", "true false null", {}},
      {"obj endobj stream endstream xref trailer startxref", "op:obj op:endobj op:stream op:endstream op:xref "
       "op:trailer op:startxref", {}},
      {"]", "", {{0, M::UnexpectedToken}}},
      {" >>", "", {{0, M::UnexpectedToken}}},
      {"(abc", "", {{0, M::LexerRecovery}}},
      {") q", "op:q", {{0, M::LexerRecovery}}},
      {"[1 2", "[#1 #2]", {{4, M::UnterminatedArray}}},
      {"<</A 1", "<</A #1 >>", {{6, M::UnterminatedDictionary}}},
      {"<</A>>", "<<>>", {{6, M::MissingDictionaryValue}}},
      {"<</A 1 /A 2>>", "<</A #2 >>", {}},
      {"[1 q 2]", "[#1 #2]", {{2, M::UnexpectedToken}}},
      {"<</A q>>", "<</A null >>", {{4, M::UnexpectedToken}}},
      {"<4849> Tj", "(HI) op:Tj", {}},
      {"{ } 1-2", "op:{ op:} op:1-2", {}},
      {"/F1 12 Tf", "/F1 #12 op:Tf", {}},
      {"[(a) -50.5 (b)] TJ", "[(a) #-50.5 (b)] op:TJ", {}},
      {"<</A [1 <</B 2>>]>>", "<</A [#1 <</B #2 >>] >>", {}},
      // Nested arrays each keep their own elements, in order.
      {"[1 [2 [3] 4] 5] [6] [[] [[]]] TJ", "[#1 [#2 [#3] #4] #5] [#6] [[] [[]]] op:TJ", {}},
      {"[1 [2 <</A [3 4]>> 5", "[#1 [#2 <</A [#3 #4] >> #5]]", {{20, M::UnterminatedArray}, {20, M::UnterminatedArray}}},
      {"<<1 /A 2>>", "<</A #2 >>", {{2, M::UnexpectedToken}}},
      {"<<[ /A 1>>", "<</A #1 >>", {{2, M::UnexpectedToken}}},
      // Names keep their bytes, UTF-8 or not.
      {"/F\xff#41", "/F\xff" "A", {}},
  };
  for (const Case& c : cases) {
    TokenizedContent t = tokenize_content(c.input);
    EXPECT_EQ(show(t), c.tokens) << "input: " << c.input;
    EXPECT_EQ(t.markers, c.markers) << "input: " << c.input;
  }
}

TEST(ContentTokenizer, StringsAreMarkedLiteral) {
  TokenizedContent t = tokenize_content("<4849>");
  ASSERT_EQ(t.tokens.size(), 1u);
  // The pointer leads into t, which must stay alive and unchanged while s is used.
  const core::PdfString* s = t.tokens[0].object.as_string();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bytes, "HI");
  EXPECT_FALSE(s->hex);
}

// One white-space byte after ID is dropped and the rest is data, so "\r\n" leaves the "\n" in
// place. The white space before EI is not data. A missing EI is reported where the data starts, at
// 6 in "BI ID abc".
TEST(ContentTokenizer, InlineImages) {
  const std::vector<Case> cases = {
      {"BI /W 4 /H 1 ID abcd\nEI Q", "BI<</H #1 /W #4 >>'abcd' op:Q", {}},
      // EI inside the data needs white space before and a stop after.
      {"BI ID aEI xEIx\nEI", "BI<<>>'aEI xEIx'", {}},
      {"BI ID\r\nxy EI", "BI<<>>'\nxy'", {}},
      {"BI ID EI", "BI<<>>''", {}},
      {"BI /W 1", "BI<</W #1 >>''", {{7, M::InlineImageMissingId}}},
      {"BI ID abc", "BI<<>>'abc'", {{6, M::InlineImageMissingEi}}},
      {"BI /W ID 1 ID x EI", "BI<</W null >>'x'", {{5, M::UnexpectedToken}, {8, M::UnexpectedToken}}},
      // A declared length is honoured: binary data may hold " EI ".
      {"BI /L 6 ID a EI b\nEI Q", "BI<</L #6 >>'a EI b' op:Q", {}},
      {"BI /Length 3 ID xyz EI", "BI<</Length #3 >>'xyz'", {}},
      // A declared length that does not lead to EI falls back to the scan.
      {"BI /L 2 ID abcd EI", "BI<</L #2 >>'abcd'", {}},
      {"BI /L 99 ID ab EI", "BI<</L #99 >>'ab'", {}},
  };
  for (const Case& c : cases) {
    TokenizedContent t = tokenize_content(c.input);
    EXPECT_EQ(show(t), c.tokens) << "input: " << c.input;
    EXPECT_EQ(t.markers, c.markers) << "input: " << c.input;
  }
}

TEST(ContentTokenizer, DeepNestingIsBounded) {
  std::string deep(100000, '[');
  TokenizedContent t = tokenize_content(deep);
  // The whole run of brackets stays one token; levels beyond the bound must not surface as tokens
  // of their own.
  ASSERT_EQ(t.tokens.size(), 1u);
  EXPECT_FALSE(t.markers.empty());
  std::string dicts;
  for (int i = 0; i < 50000; ++i) dicts += "<</A ";
  t = tokenize_content(dicts);
  EXPECT_FALSE(t.markers.empty());
}

TEST(ContentTokenizer, StreamingMatchesCollected) {
  const std::string content = "q 1 0 0 1 0 0 cm BT /F1 9 Tf (x) Tj ET BI /W 1 ID z EI Q";
  ContentTokenizer tk(content);
  ContentToken tok;
  std::size_t count = 0;
  while (tk.next(tok)) ++count;
  // Only the counts are compared. This content gives 17 tokens, with everything from BI to EI
  // counting as one.
  EXPECT_EQ(count, tokenize_content(content).tokens.size());
  // Calling next again after the end must keep returning false.
  EXPECT_FALSE(tk.next(tok));
}

TEST(ContentTokenizer, RandomBytesAlwaysEnd) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "()<>[]{}/%\\ \n\r\t0123456789.+-BIEDRTjqQabcf#";
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 200, ' ');
    // About a quarter of the bytes are arbitrary; the others come from characters that form PDF
    // syntax, so brackets, strings and BI/ID/EI sequences turn up often.
    for (char& c : s) c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    TokenizedContent t = tokenize_content(s);
    EXPECT_LE(t.tokens.size(), s.size() + 1);
    // An offset equal to the size is valid, because it means the end of the input.
    for (const RecoveryMarker& m : t.markers) EXPECT_LE(m.offset, s.size());
  }
}

}  // namespace
}  // namespace pagewren::content::tokenizer
