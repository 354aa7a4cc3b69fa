/*
 * Cuts PDF bytes into tokens, one per call of next_token, which skips white space and comments and
 * picks a routine by the first byte. Each routine starts at `pos_` and moves it as it consumes
 * input. Token bytes are a view, either of the input or, when strings and names had to be decoded,
 * of the shared `scratch_` buffer. A view into `scratch_` lasts only until a later token reuses
 * the buffer, so callers must use or copy it first. Strings can fail with an error, while a
 * malformed number becomes a keyword or a salvaged value.
 */
#include "core/lexer.h"
#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pagewren::core {

namespace {

// Decimal floating-point text: an optional sign, digits with an optional
// point, an optional exponent; the whole text must match. Correctly rounded.
// Returns false when the text does not match or the value is not finite.
bool parse_float(BytesView s, double& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars accepts a minus sign itself, so without this test "--5" would pass as a signed
  // number.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  // Only digits, point and exponent: keeps out the inf/nan spellings.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  double v = 0.0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Refuses trailing text that from_chars leaves unread, such as the second point in "1.2.3".
  if (r.ptr != s.data() + s.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity (refused); underflow gives zero or a
    // subnormal, which is a finite value.
    std::string copy(s);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  out = neg ? -v : v;
  return true;
}

}  // namespace

namespace lexer {

// The length picks the few words worth comparing. Matching is case-sensitive, and an unknown word
// is Other rather than an error.
KeywordKind keyword_kind(BytesView t) {
  switch (t.size()) {
    case 1:
      if (t[0] == 'R') return KeywordKind::R;
      break;
    case 3:
      if (t == "obj") return KeywordKind::Obj;
      break;
    case 4:
      if (t == "true") return KeywordKind::True;
      if (t == "null") return KeywordKind::Null;
      if (t == "xref") return KeywordKind::Xref;
      break;
    case 5:
      if (t == "false") return KeywordKind::False;
      break;
    case 6:
      if (t == "endobj") return KeywordKind::EndObj;
      if (t == "stream") return KeywordKind::Stream;
      break;
    case 7:
      if (t == "trailer") return KeywordKind::Trailer;
      break;
    case 9:
      if (t == "endstream") return KeywordKind::EndStream;
      if (t == "startxref") return KeywordKind::StartXref;
      break;
    default: break;
  }
  return KeywordKind::Other;
}

}  // namespace lexer

// Leaves `pos_` on the first byte that is neither white space nor part of a comment; false means
// the input ended first.
bool Lexer::skip_white_and_comments() {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  std::size_t i = pos_;
  while (i < n) {
    auto c = static_cast<unsigned char>(d[i]);
    if (chars::is_white(c)) {
      ++i;
    } else if (c == '%') {
      ++i;
      while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
    } else {
      break;
    }
  }
  pos_ = i;
  return i < n;
}

Result<Token> Lexer::next_token() {
  Token t;
  if (auto st = next_token(t); !st) return std::unexpected(std::move(st.error()));
  return t;
}

Status Lexer::next_token(Token& t) {
  // Only `bytes` is reset. The number and keyword fields may keep values from an earlier token, so
  // read them only when `kind` says they apply.
  t.bytes = {};
  std::size_t p = pos_;
  const std::size_t n = data_.size();
  while (p < n && chars::is_white(static_cast<unsigned char>(data_[p]))) ++p;
  pos_ = p;
  // The common case of plain white space is done by the loop above; the fuller routine runs only
  // when a comment follows.
  if (p < n && data_[p] == '%') {
    skip_white_and_comments();
    p = pos_;
  }
  if (p >= n) {
    t.kind = TokenKind::Eof;
    t.start = n;
    return {};
  }
  t.start = p;
  const auto c = static_cast<unsigned char>(data_[p]);
  switch (c) {
    case '(': return lex_literal(t);
    // `pos_` stays on the parenthesis, so a caller that wants to go on must move the position
    // first or it gets the same error again. A lone '>' behaves alike.
    case ')': return fail(CoreError::syntax(p, "unexpected ')'"));
    case '<':
      if (p + 1 >= data_.size()) {
        pos_ = data_.size();
        return fail(CoreError::unexpected_eof(p));
      }
      if (data_[p + 1] == '<') {
        t.kind = TokenKind::DictOpen;
        pos_ = p + 2;
        return {};
      }
      return lex_hex(t);
    case '>':
      if (p + 1 < data_.size() && data_[p + 1] == '>') {
        t.kind = TokenKind::DictClose;
        pos_ = p + 2;
        return {};
      }
      return fail(CoreError::syntax(p, "unexpected '>'"));
    case '[':
      t.kind = TokenKind::ArrayOpen;
      pos_ = p + 1;
      return {};
    case ']':
      t.kind = TokenKind::ArrayClose;
      pos_ = p + 1;
      return {};
    case '{':
    case '}':
      t.kind = TokenKind::Keyword;
      t.keyword = KeywordKind::Other;
      // A brace is a one-byte keyword of kind Other, so callers tell the two apart by `bytes`.
      t.bytes = data_.substr(p, 1);
      pos_ = p + 1;
      return {};
    case '/': return lex_name(t);
    default:
      // Neither routine can fail: what looks like a number but is none comes back as a keyword of
      // kind Other.
      if (chars::kTable[c] & chars::kNumStart) {
        lex_number(t);
      } else {
        lex_keyword(t);
      }
      return {};
  }
}

Status Lexer::lex_literal(Token& t) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  const std::size_t p = pos_;
  std::size_t i = p + 1;
  if (i >= n) {
    pos_ = n;
    return fail(CoreError::unexpected_eof(p));
  }
  t.kind = TokenKind::LiteralString;
  // Counts open parentheses, since balanced ones belong to the string: "(a(b)c)" yields a(b)c. The
  // count carries over into the slow path.
  int depth = 1;
  // Fast path: no escapes, the bytes are a view of the input.
  for (; i < n; ++i) {
    char c = d[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        t.bytes = data_.substr(p + 1, i - p - 1);
        pos_ = i + 1;
        return {};
      }
    } else if (c == '\\') {
      break;
    }
  }
  if (i >= n) {
    pos_ = n;
    return fail(CoreError::unexpected_eof(p));
  }
  // Slow path from the first backslash on, decoding into the scratch buffer.
  scratch_.assign(d + p + 1, d + i);
  // Goes on at the backslash where the fast path stopped, with the bytes before it already in
  // `scratch_`.
  while (i < n) {
    char c = d[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        t.bytes = scratch_;
        pos_ = i + 1;
        return {};
      }
    } else if (c == '\\') {
      if (i + 1 >= n) {
        pos_ = n;
        return fail(CoreError::unexpected_eof(n));
      }
      char e = d[i + 1];
      i += 2;
      switch (e) {
        // A backslash before a line end joins the lines: neither byte reaches the string, and CR
        // LF counts as one line end.
        case '\n': break;
        case '\r':
          if (i < n && d[i] == '\n') ++i;
          break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            // Takes up to two more octal digits, so "\101" gives 65, the letter A, and a shorter
            // "\53" gives 43, a plus sign. The mask keeps the low eight bits: "\400" gives 0.
            for (int k = 0; k < 2 && i < n && d[i] >= '0' && d[i] <= '7'; ++k, ++i) {
              v = (v * 8 + static_cast<unsigned>(d[i] - '0')) & 0xFF;
            }
            scratch_ += static_cast<char>(v);
          } else {
            // "(", ")", backslash and any other byte stand for themselves.
            scratch_ += e;
          }
          break;
      }
      // `i` already stands behind the escape, so the plain-byte step below must not run for it.
      continue;
    }
    scratch_ += c;
    ++i;
  }
  pos_ = n;
  return fail(CoreError::unexpected_eof(p));
}

Status Lexer::lex_hex(Token& t) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  const std::size_t p = pos_;
  scratch_.clear();
  // The first digit of a pair waiting for its second; -1 when none is waiting, because 0 is a
  // valid digit.
  int high = -1;
  for (std::size_t i = p + 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(d[i]);
    if (chars::is_hex_digit(c)) {
      int v = chars::hex_value(c);
      if (high < 0) {
        high = v;
      } else {
        scratch_ += static_cast<char>((high << 4) | v);
        high = -1;
      }
    } else if (c == '>') {
      // A missing last digit counts as 0: "<901FA>" decodes to the bytes 90, 1F and A0.
      if (high >= 0) scratch_ += static_cast<char>(high << 4);
      t.kind = TokenKind::HexString;
      t.bytes = scratch_;
      pos_ = i + 1;
      return {};
    } else if (!chars::is_white(c)) {
      // Moves past the bad byte, so the next call carries on behind it in the middle of the
      // string.
      pos_ = i + 1;
      return fail(CoreError::syntax(i, "invalid hex digit in <\xE2\x80\xA6> string"));
    }
  }
  pos_ = n;
  return fail(CoreError::unexpected_eof(p));
}

Status Lexer::lex_name(Token& t) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  const std::size_t p = pos_;
  t.kind = TokenKind::Name;
  std::size_t i = p + 1;
  while (i < n && !chars::is_stop(static_cast<unsigned char>(d[i])) && d[i] != '#') ++i;
  // Without a '#' the name is a view of the input, the slash left out. A slash alone gives an
  // empty name.
  if (i >= n || d[i] != '#') {
    t.bytes = data_.substr(p + 1, i - p - 1);
    pos_ = i;
    return {};
  }
  scratch_.assign(d + p + 1, d + i);
  while (i < n) {
    auto c = static_cast<unsigned char>(d[i]);
    if (chars::is_stop(c)) break;
    // A '#' escapes exactly two hexadecimal digits. One not followed by
    // two (as some writers leave in names like /#SqtPy) stands for itself:
    // failing would cost the whole object it sits in.
    if (c == '#' && i + 2 < n && chars::is_hex_digit(static_cast<unsigned char>(d[i + 1])) &&
        chars::is_hex_digit(static_cast<unsigned char>(d[i + 2]))) {
      // "/A#42" becomes AB. A decoded byte goes straight to the buffer and is not tested as a
      // stop, so "/A#20B" is one name with a space inside.
      scratch_ += static_cast<char>((chars::hex_value(static_cast<unsigned char>(d[i + 1])) << 4) |
                                    chars::hex_value(static_cast<unsigned char>(d[i + 2])));
      i += 3;
      continue;
    }
    scratch_ += static_cast<char>(c);
    ++i;
  }
  t.bytes = scratch_;
  pos_ = i;
  return {};
}

namespace {
// Powers of ten up to 1e22 are exact as doubles, which the single division in lex_number relies
// on.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// A byte below '0' wraps to a huge unsigned number, so one comparison checks both ends of the
// range.
inline bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }
}  // namespace

void Lexer::lex_number(Token& t) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  const std::size_t p = pos_;
  std::size_t i = p;
  {
    // Fast path for the common forms: [sign] digits [. digits]. An integer
    // of at most 18 digits is exact; so is a real of at most 15 digits and
    // 22 decimals, as one correctly rounded division of two exact values.
    bool neg = false;
    if (d[i] == '+' || d[i] == '-') {
      neg = d[i] == '-';
      ++i;
    }
    std::uint64_t m = 0;
    int digits = 0;
    while (i < n && is_digit(d[i])) {
      // A long run of digits may wrap `m`. That is defined for unsigned values and harmless here,
      // as `m` is used only after the digit count has been checked.
      m = m * 10 + static_cast<std::uint64_t>(d[i] - '0');
      ++digits;
      ++i;
    }
    int decimals = -1;
    if (i < n && d[i] == '.') {
      ++i;
      decimals = 0;
      while (i < n && is_digit(d[i])) {
        m = m * 10 + static_cast<std::uint64_t>(d[i] - '0');
        ++decimals;
        ++i;
      }
      digits += decimals;
    }
    // The number must end at a stop byte or at the end of input, so "12abc", "1.2.3" and "1e5" go
    // to the slow path.
    if (digits > 0 && (i == n || chars::is_stop(static_cast<unsigned char>(d[i])))) {
      if (decimals < 0 && digits <= 18) {
        t.kind = TokenKind::Integer;
        // Eighteen digits stay below 2^63, so both the cast and the negation fit.
        t.integer = neg ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
        t.bytes = data_.substr(p, i - p);
        pos_ = i;
        return;
      }
      if (decimals >= 0 && digits <= 15) {
        // "-12.50" has m = 1250 and decimals = 2, giving 12.5, then -12.5 by the sign. Decimals
        // are part of the digit count, so the index is at most 15 and within the table.
        double v = static_cast<double>(m) / kPow10[decimals];
        t.kind = TokenKind::Real;
        t.real = neg ? -v : v;
        t.bytes = data_.substr(p, i - p);
        pos_ = i;
        return;
      }
    }
    i = p;
  }
  bool floaty = false;
  bool high = false;
  // Takes the whole run up to a stop byte, whatever it contains, and notes which reading to try.
  while (i < n) {
    auto c = static_cast<unsigned char>(d[i]);
    if (chars::is_stop(c)) break;
    floaty |= c == '.' || c == 'e' || c == 'E';
    high |= c >= 0x80;
    ++i;
  }
  pos_ = i;
  const BytesView text = data_.substr(p, i - p);
  // Set before the text is judged, so `bytes` is the whole run even when only its first part
  // supplies the value.
  t.bytes = text;
  auto other = [&] {
    t.kind = TokenKind::Keyword;
    t.keyword = KeywordKind::Other;
  };
  if (high && !is_valid_utf8(text)) return other();

  if (floaty) {
    BytesView s = text;
    if (s[0] == '+') s.remove_prefix(1);
    double v;
    if (parse_float(s, v)) {
      t.kind = TokenKind::Real;
      t.real = v;
      return;
    }
    // Salvage the leading number: a sign, then digits with at most one point.
    std::size_t k = 0;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    bool point = false;
    while (k < s.size()) {
      char c = s[k];
      if (c >= '0' && c <= '9') {
        ++k;
      } else if (c == '.' && !point) {
        point = true;
        ++k;
      } else {
        break;
      }
    }
    // "1.2.3" keeps "1.2" and "5e" keeps "5", each as a Real. A sign or point without digits
    // leaves no number, and the run becomes a keyword.
    BytesView cleaned = s.substr(0, k);
    if (cleaned.empty() || cleaned == "+" || cleaned == "-" || cleaned == "." || !parse_float(cleaned, v)) {
      return other();
    }
    t.kind = TokenKind::Real;
    t.real = v;
    return;
  }

  // Integer: optional sign, one or more digits.
  std::size_t k = 0;
  bool neg = false;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    k = 1;
  }
  if (k >= text.size()) return other();
  std::uint64_t v = 0;
  bool overflow = false;
  // The largest magnitude allowed; the negative side reaches one further than the positive.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; k < text.size(); ++k) {
    char c = text[k];
    if (c < '0' || c > '9') return other();
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (!overflow) {
      // Tests v * 10 + digit > limit without computing a product that could wrap. For
      // 9223372036854775808 the last step compares 922337203685477580 with 922337203685477579 and
      // overflows; with a minus sign it just fits.
      if (v > (limit - digit) / 10) {
        // Scanning goes on after an overflow, because a later byte that is no digit still turns
        // the run into a keyword.
        overflow = true;
      } else {
        v = v * 10 + digit;
      }
    }
  }
  t.kind = TokenKind::Integer;
  if (overflow) {
    // An integer too large for 64 bits is clamped to the nearest end of the range instead of
    // failing.
    t.integer = neg ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  } else {
    // Negating while still unsigned covers a magnitude of 2^63, which has no positive signed
    // counterpart.
    t.integer = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  }
}

void Lexer::lex_keyword(Token& t) {
  const char* d = data_.data();
  const std::size_t n = data_.size();
  const std::size_t p = pos_;
  // The first byte is taken untested, so a call consumes at least one byte and the lexer moves
  // forward.
  std::size_t i = p + 1;
  while (i < n && !chars::is_stop(static_cast<unsigned char>(d[i]))) ++i;
  pos_ = i;
  t.kind = TokenKind::Keyword;
  t.bytes = data_.substr(p, i - p);
  t.keyword = lexer::keyword_kind(t.bytes);
}

}  // namespace pagewren::core
