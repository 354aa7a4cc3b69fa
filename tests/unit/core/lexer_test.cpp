/*
 * Runs the lexer over short inputs and compares what comes out as text. The table tests go through
 * lex_all, which pulls tokens until the end or the first error and has describe turn each into a
 * tagged word, so a whole token stream fits in one expected string. The other tests drive a Lexer
 * directly for what that text leaves out: positions, repeated errors, whether payloads point into
 * the input, and exact number values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/lexer.h"

using namespace pagewren::core;

namespace {

// The tag shows the kind, so 4 as an integer reads I:4 and 4. as a real F:4. Reals print with the
// stream's default six significant digits, too coarse to check rounding;
// NumbersMatchCorrectRounding does that on the raw value.
std::string describe(const Token& t) {
  std::ostringstream s;
  switch (t.kind) {
    case TokenKind::Integer: s << "I:" << t.integer; break;
    case TokenKind::Real: s << "F:" << t.real; break;
    case TokenKind::LiteralString: s << "L:" << t.bytes; break;
    case TokenKind::HexString: s << "H:" << t.bytes; break;
    case TokenKind::Name: s << "N:" << t.bytes; break;
    case TokenKind::DictOpen: s << "<<"; break;
    case TokenKind::DictClose: s << ">>"; break;
    case TokenKind::ArrayOpen: s << "["; break;
    case TokenKind::ArrayClose: s << "]"; break;
    case TokenKind::Keyword:
      // K: marks a word the lexer has no keyword kind for, KW: one that it knows. Letter case
      // counts: true gives KW:true, but True gives K:True.
      s << (t.keyword == KeywordKind::Other ? "K:" : "KW:") << t.bytes;
      break;
    case TokenKind::Eof: s << "EOF"; break;
  }
  return s.str();
}

// Every token up to the end (or the first error) as a space-separated list.
std::string lex_all(std::string_view input) {
  // The lexer reads from the caller's input, which has to stay alive for the whole loop.
  Lexer lx(input);
  std::string out;
  // The guard ends the loop if the lexer stops advancing. The result then lacks its final EOF and
  // the comparison fails instead of hanging.
  for (int guard = 0; guard < 100; ++guard) {
    auto t = lx.next_token();
    if (!out.empty()) out += ' ';
    // Stops at the first error because the lexer may stay on the offending byte and report it
    // again on every call.
    if (!t) return out + "ERR:" + t.error().display();
    out += describe(*t);
    if (t->kind == TokenKind::Eof) break;
  }
  return out;
}

}  // namespace

TEST(Lexer, TokenTable) {
  // The input is a string_view so that a case can hold a NUL byte: the white space case passes its
  // length, 7, since a plain literal would end at the leading NUL.
  struct Case {
    std::string_view input;
    const char* tokens;
  };
  // Some results need working out. An octal escape takes at most three digits, so \0612 is \061,
  // the character 1, followed by a plain 2. \777 is 511, of which the low eight bits, FF, remain.
  // An odd hex digit is padded with 0, so <7> is byte 70, the letter p. Integers beyond 64 bits
  // stick to the nearest bound. For reals, 1e400 gives 1 while 1e-400 gives 0.
  const Case cases[] = {
      // white space and comments
      {"", "EOF"},
      {"% only a comment", "EOF"},
      {"1%c\n2", "I:1 I:2 EOF"},
      {std::string_view("\0\t\n\f\r 7", 7), "I:7 EOF"},
      // delimiters
      {"<<>>[]", "<< >> [ ] EOF"},
      {"{}", "K:{ K:} EOF"},
      // literal strings
      {"(a(b)c)", "L:a(b)c EOF"},
      {"(a\\\nb)", "L:ab EOF"},
      {"(a\\\r\nb)", "L:ab EOF"},
      {"(\\101\\60)", "L:A0 EOF"},
      {"(\\q)", "L:q EOF"},
      {"(\\(\\)\\\\)", "L:()\\ EOF"},
      {"(\\0612)", "L:12 EOF"},
      {"(\\777)", "L:\xFF EOF"},
      {"(a\r\nb)", "L:a\r\nb EOF"},
      {"()", "L: EOF"},
      // hex strings
      {"<48 65 6c6C6f>", "H:Hello EOF"},
      {"<7>", "H:p EOF"},
      {"<>", "H: EOF"},
      // names
      {"/A#20B", "N:A B EOF"},
      // a '#' not followed by two hex digits stands for itself
      {"/#SqtPy /A#G0 /A#0G/A#2 /A#", "N:#SqtPy N:A#G0 N:A#0G N:A#2 N:A# EOF"},
      {"/A#2", "N:A#2 EOF"},
      {"/A#41#4", "N:AA#4 EOF"},
      {"/Type/Page", "N:Type N:Page EOF"},
      {"/ 1", "N: I:1 EOF"},
      {"/", "N: EOF"},
      // integers
      {"42 +17 -0 007", "I:42 I:17 I:0 I:7 EOF"},
      {"9223372036854775808", "I:9223372036854775807 EOF"},
      {"-9223372036854775809", "I:-9223372036854775808 EOF"},
      {"-9223372036854775808", "I:-9223372036854775808 EOF"},
      // reals
      {"4. .5 +.5 -.5 1e3", "F:4 F:0.5 F:0.5 F:-0.5 F:1000 EOF"},
      {"1.2.3 12e 1e400 +-5.0", "F:1.2 F:12 F:1 F:-5 EOF"},
      {"1e-400", "F:0 EOF"},
      // unparseable numbers are keywords
      {". - +", "K:. K:- K:+ EOF"},
      {"1-2 --1.5", "K:1-2 K:--1.5 EOF"},
      {"1.\xFF", "K:1.\xFF EOF"},
      // keywords
      {"true True endobj startxref R", "KW:true K:True KW:endobj KW:startxref KW:R EOF"},
      {"obj stream endstream null false xref trailer", "KW:obj KW:stream KW:endstream KW:null KW:false KW:xref KW:trailer EOF"},
      {"BT/F1 12 Tf", "K:BT N:F1 I:12 K:Tf EOF"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.input), c.tokens) << "input: " << c.input;
}

TEST(Lexer, Errors) {
  struct Case {
    std::string_view input;
    const char* tokens;
  };
  // The offset depends on the error. An unclosed string reports its opening bracket, so two spaces
  // before (abc give 2, but input ending right after a backslash reports the end, 4 for (ab\. A
  // bad hex digit reports itself. Tokens before the error are still delivered.
  const Case cases[] = {
      {")", "ERR:syntax error at offset 0: unexpected ')'"},
      {"1 >", "I:1 ERR:syntax error at offset 2: unexpected '>'"},
      {">", "ERR:syntax error at offset 0: unexpected '>'"},
      {"<", "ERR:unexpected end of input at offset 0"},
      {"(", "ERR:unexpected end of input at offset 0"},
      {"  (abc", "ERR:unexpected end of input at offset 2"},
      {"(ab\\", "ERR:unexpected end of input at offset 4"},
      {"(a\\nb", "ERR:unexpected end of input at offset 0"},
      {"<4G>", "ERR:syntax error at offset 2: invalid hex digit in <\xE2\x80\xA6> string"},
      {"<41", "ERR:unexpected end of input at offset 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.input), c.tokens) << "input: " << c.input;
}

TEST(Lexer, PositionsAndRepeatedErrors) {
  Lexer lx("  )x");
  auto a = lx.next_token();
  auto b = lx.next_token();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  // The text contains the offset, so equal texts also show that the failed call did not move the
  // lexer.
  EXPECT_EQ(a.error().display(), b.error().display());
  EXPECT_EQ(lx.pos(), 2u);  // stays on the parenthesis
  // A caller gets past a stray delimiter by moving the position itself.
  lx.set_pos(3);
  auto c = lx.next_token();
  ASSERT_TRUE(c);
  EXPECT_EQ(describe(*c), "K:x");
  EXPECT_EQ(c->start, 3u);

  // Bad hex digit: the position moves past it.
  Lexer h("<4G>");
  EXPECT_FALSE(h.next_token());
  // Unlike the stray parenthesis, this error consumes input: G is at offset 2, so the position is
  // now on the closing bracket.
  EXPECT_EQ(h.pos(), 3u);

  // Starting mid-span and setting positions past the end.
  Lexer m("junk 5 0 R", 5);
  EXPECT_EQ(describe(*m.next_token()), "I:5");
  // Positions count from the start of the whole input, not from the starting offset 5.
  EXPECT_EQ(m.pos(), 6u);
  m.set_pos(1000);
  EXPECT_TRUE(m.at_end());
  // A position past the end reads as the end of input, not as an error.
  EXPECT_EQ(describe(*m.next_token()), "EOF");
}

TEST(Lexer, PayloadsViewTheInputWhenNothingIsDecoded) {
  std::string input = "/Plain (text) /Esc#41 (a\\nb)";
  Lexer lx(input);
  Token t;
  ASSERT_TRUE(lx.next_token(t));
  // Comparing data() compares addresses, not text: the name must start right after its slash in
  // the input itself. Such a payload is valid only as long as the input is.
  EXPECT_EQ(t.bytes.data(), input.data() + 1);
  ASSERT_TRUE(lx.next_token(t));
  EXPECT_EQ(t.bytes.data(), input.data() + 8);
  ASSERT_TRUE(lx.next_token(t));
  // #41 stands for one byte, A, so the name cannot be a slice of the input and only its content is
  // compared.
  EXPECT_EQ(t.bytes, "EscA");
  ASSERT_TRUE(lx.next_token(t));
  EXPECT_EQ(t.bytes, "a\nb");
}

TEST(Lexer, CharacterClasses) {
  for (int c = 0; c < 256; ++c) {
    // Vertical tab, 11, is not white space here, although std::isspace counts it.
    bool white = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    bool delim = std::string_view("%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos && c != 0;
    EXPECT_EQ(chars::is_white(static_cast<unsigned char>(c)), white) << c;
    EXPECT_EQ(chars::is_delimiter(static_cast<unsigned char>(c)), delim) << c;
    EXPECT_EQ(chars::is_stop(static_cast<unsigned char>(c)), white || delim) << c;
  }
}

TEST(Lexer, NumbersMatchCorrectRounding) {
  // Short forms take a fast path; long ones the general one. Both must give
  // the correctly rounded value of the text.
  const char* texts[] = {"0.1",       "0.3",         "123456789012345.", ".123456789012345", "9007199254740993.0",
                         "1.0000005", "0.0078125",   "-0.0",             "3.14159265358979",  "0.1000000000000000055511",
                         "1e-5",      "-7.25e2",     "+0.5",             "99999999999999999.5", "0.000000000000000000001"};
  for (const char* s : texts) {
    Lexer lx(s);
    auto t = lx.next_token();
    ASSERT_TRUE(t) << s;
    ASSERT_EQ(t->kind, TokenKind::Real) << s;
    // Exact equality is meant. 9007199254740993 is 2^53 + 1, halfway between two doubles, and has
    // to round to the even one, 9007199254740992.
    EXPECT_EQ(t->real, std::strtod(s, nullptr)) << s;
    // -0.0 == 0.0 holds, so the comparison above would miss a lost minus sign.
    EXPECT_EQ(std::signbit(t->real), s[0] == '-') << s;
  }
  // Integers around the fast path's 18 digits and the 64-bit bounds.
  struct Int {
    const char* text;
    std::int64_t value;
  };
  // Leading zeros must not count as digits that overflow: the 26-character text ending in 12 is
  // still 12, while 23 nines stick to the maximum.
  const Int ints[] = {{"999999999999999999", 999999999999999999},
                      {"1000000000000000000", 1000000000000000000},
                      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      {"-9223372036854775807", -9223372036854775807},
                      {"00000000000000000000000012", 12},
                      {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : ints) {
    Lexer lx(c.text);
    auto t = lx.next_token();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->kind, TokenKind::Integer) << c.text;
    EXPECT_EQ(t->integer, c.value) << c.text;
  }
}
