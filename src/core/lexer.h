#pragma once
// Tolerant tokenizer of PDF syntax.
//
// A Lexer reads a borrowed byte span and keeps a position into it that the
// caller may read and set (to backtrack after a look-ahead, to jump to an
// offset, or to step over binary data such as an inline image or a stream
// body). Each call of next_token() produces one token or one error and moves
// the position past what it consumed; it never skips an offending byte by
// itself, so calling again at the same position repeats the error.
//
// Error offsets and positions are relative to the start of the span. To lex
// a whole file, give the whole file and set the position to an offset; to
// lex a content stream, give its decoded bytes.
//
// A token that lexes successfully always moves the position forward (Eof
// aside), so a loop over next_token() that steps one byte past each error
// always ends.
//
// Numbers never fail: text that does not parse as one becomes a Keyword of
// kind Other ("1-2", "--1.5", a lone "."); an integer too large for 64 bits
// saturates; a real whose text overflows falls back to its leading digits
// ("1e400" is 1.0).
//
// Tokens carry no owned memory: the bytes of strings, names and keywords are
// a view either into the span itself (when nothing needed decoding) or into
// a buffer inside the lexer that is reused by the next call. A token's
// `bytes` are thus valid until the next call of next_token() on the same
// lexer (or until the span goes away); copy them to keep them.
#include <array>
#include <cstdint>

#include "core/error.h"
#include "core/object.h"

namespace pagewren::core {

enum class TokenKind : std::uint8_t {
  Integer,
  Real,
  LiteralString,
  HexString,
  Name,
  DictOpen,
  DictClose,
  ArrayOpen,
  ArrayClose,
  Keyword,
  Eof,
};

enum class KeywordKind : std::uint8_t {
  Obj,        // obj
  EndObj,     // endobj
  Stream,     // stream
  EndStream,  // endstream
  R,          // R
  True,       // true
  False,      // false
  Null,       // null
  Xref,       // xref
  Trailer,    // trailer
  StartXref,  // startxref
  Other,      // any other run of regular bytes, "{", "}", unparseable numbers
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  KeywordKind keyword = KeywordKind::Other;  // Keyword tokens
  std::int64_t integer = 0;                  // Integer tokens
  double real = 0.0;                         // Real tokens (always finite)
  // LiteralString, HexString: the decoded bytes. Name: the bytes without the
  // slash, #XX decoded. Keyword, Integer, Real: the token's text as written.
  // See the lifetime note at the top of this file.
  BytesView bytes;
  std::size_t start = 0;  // offset of the token's first byte (Eof: end of input)

  bool is_keyword(KeywordKind k) const { return kind == TokenKind::Keyword && keyword == k; }
};

// Character classes of PDF syntax.
namespace chars {
enum : std::uint8_t {
  kWhite = 1,      // NUL TAB LF FF CR space
  kDelim = 2,      // % ( ) / < > [ ] { }
  kStop = 3,       // white or delimiter: ends a name, number or keyword
  kNumStart = 4,   // + - . 0-9
  kHexDigit = 8,   // 0-9 a-f A-F
};
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kWhite;
  for (unsigned char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[c] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumStart | kHexDigit;
  for (unsigned char c : {'+', '-', '.'}) t[c] |= kNumStart;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kTable = make_table();
inline bool is_white(unsigned char c) { return (kTable[c] & kWhite) != 0; }
inline bool is_delimiter(unsigned char c) { return (kTable[c] & kDelim) != 0; }
inline bool is_stop(unsigned char c) { return (kTable[c] & kStop) != 0; }
inline bool is_hex_digit(unsigned char c) { return (kTable[c] & kHexDigit) != 0; }
// Value of a hexadecimal digit; only meaningful when is_hex_digit(c).
inline int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
}  // namespace chars

class Lexer {
 public:
  Lexer() = default;
  explicit Lexer(BytesView data, std::size_t pos = 0) : data_(data), pos_(pos) {}

  // The next token; see the lifetime note above for its bytes.
  Result<Token> next_token();
  // The same, into a token the caller keeps (saves a copy in hot loops).
  Status next_token(Token& out);

  // Skips white space and comments; returns false at the end of input.
  bool skip_white_and_comments();

  BytesView data() const { return data_; }
  std::size_t size() const { return data_.size(); }
  std::size_t pos() const { return pos_; }
  // Positions past the end are clamped to the end.
  void set_pos(std::size_t p) { pos_ = p < data_.size() ? p : data_.size(); }
  bool at_end() const { return pos_ >= data_.size(); }

 private:
  Status lex_literal(Token& t);
  Status lex_hex(Token& t);
  Status lex_name(Token& t);
  void lex_number(Token& t);
  void lex_keyword(Token& t);

  BytesView data_;
  std::size_t pos_ = 0;
  Bytes scratch_;  // decoded payloads; reused from call to call
};

namespace lexer {
// The free-function form of Lexer::next_token.
inline Result<Token> next_token(Lexer& lx) { return lx.next_token(); }
// Classifies the text of a keyword (exact, case-sensitive match).
KeywordKind keyword_kind(BytesView text);
}  // namespace lexer

}  // namespace pagewren::core
