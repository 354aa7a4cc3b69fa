/*
 * Turns CMap program text into lists of codespace, CID and text entries, and looks codes up in
 * such lists. parse_cmap runs tokenize over the whole text, then an Interpreter walks the tokens
 * and appends to one CMap. Tokens hold offsets into the text and into a shared byte arena, so both
 * must outlive the Interpreter. List order carries meaning, since a later entry wins: a parent's
 * entries therefore go in front, and CodeRangeIndex hands out codes from the last entry backwards.
 * next_code stands apart from the parser and cuts codes off a byte string by codespace ranges.
 */
#include "fonts/cmap.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace pagewren::fonts {
namespace {

// Bytes that end a name or a bare word. tokenize must have a case of its own for each byte listed
// here: in its default branch a delimiter would give an empty word and leave i standing still, an
// endless loop.
bool is_delimiter(std::uint8_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\f': case '\r': case ' ':
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

enum class Tok : std::uint8_t { Name, Keyword, Hex, Int, ArrayStart, ArrayEnd };

// Int tokens use value alone and the array brackets use kind alone; the other kinds use pos and
// len.
struct Token {
  Tok kind;
  std::uint32_t pos = 0;  // Name/Keyword: offset in text; Hex: offset in byte arena
  std::uint32_t len = 0;
  std::int64_t value = 0;
};

struct Tokens {
  std::vector<Token> list;
  std::vector<std::uint8_t> hex_bytes;  // decoded bytes of every hex string
};

std::optional<std::int64_t> parse_integer(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    int d = s[i] - '0';
    // The first test keeps v * 10 in range for the second, which leaves room for d. From
    // -922337203685477580 a further digit 8 lands exactly on INT64_MIN and passes, while 9 is
    // refused.
    if (v < kMin / 10 || v * 10 < kMin + d) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

Tokens tokenize(std::string_view text) {
  Tokens out;
  out.list.reserve(text.size() / 6 + 16);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    switch (c) {
      case 0: case '\t': case '\n': case '\f': case '\r': case ' ':
      case ')': case '{': case '}':
        ++i;
        continue;
      case '%':
        while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
        continue;
      // The opening parenthesis is read inside the loop and lifts depth to 1, so (a(b)c) ends at
      // its last byte. A backslash hides the byte after it, and an unclosed string swallows the
      // rest of the text.
      case '(': {
        int depth = 0;
        while (i < n) {
          const std::uint8_t b = p[i++];
          if (b == '\\') {
            if (i < n) ++i;
          } else if (b == '(') {
            ++depth;
          } else if (b == ')') {
            if (--depth == 0) break;
          }
        }
        continue;
      }
      case '/': {
        const std::size_t start = ++i;
        while (i < n && !is_delimiter(p[i])) ++i;
        out.list.push_back({Tok::Name, static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(i - start), 0});
        continue;
      }
      case '[':
        out.list.push_back({Tok::ArrayStart});
        ++i;
        continue;
      case ']':
        out.list.push_back({Tok::ArrayEnd});
        ++i;
        continue;
      case '>':
        // The hex branch takes just one closing >, so <41>>> gives a hex token and then >>. A lone
        // > is dropped.
        if (i + 1 < n && p[i + 1] == '>') {
          out.list.push_back({Tok::Keyword, static_cast<std::uint32_t>(i), 2, 0});
          i += 2;
        } else {
          ++i;
        }
        continue;
      case '<': {
        if (i + 1 < n && p[i + 1] == '<') {
          out.list.push_back({Tok::Keyword, static_cast<std::uint32_t>(i), 2, 0});
          i += 2;
          continue;
        }
        ++i;
        const std::size_t start = out.hex_bytes.size();
        int pending = -1;
        while (i < n && p[i] != '>') {
          const int d = hex_value(p[i++]);
          if (d < 0) continue;
          if (pending < 0) {
            pending = d;
          } else {
            out.hex_bytes.push_back(static_cast<std::uint8_t>(pending << 4 | d));
            pending = -1;
          }
        }
        // An odd digit count is completed with a zero low half: <123> becomes the bytes 12 30.
        if (pending >= 0) out.hex_bytes.push_back(static_cast<std::uint8_t>(pending << 4));
        if (i < n) ++i;  // the closing '>'
        out.list.push_back({Tok::Hex, static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(out.hex_bytes.size() - start), 0});
        continue;
      }
      default: {
        const std::size_t start = i;
        while (i < n && !is_delimiter(p[i])) ++i;
        const std::string_view word = text.substr(start, i - start);
        if (auto v = parse_integer(word)) {
          out.list.push_back({Tok::Int, 0, 0, *v});
        } else {
          out.list.push_back({Tok::Keyword, static_cast<std::uint32_t>(start),
                              static_cast<std::uint32_t>(i - start), 0});
        }
        continue;
      }
    }
  }
  return out;
}

// Hands the token index to a block walker at each begin keyword and goes on from the index it
// returns. Outside the blocks only usecmap, with the name before it, has an effect.
class Interpreter {
 public:
  Interpreter(std::string_view text, const Tokens& tokens, const cmap::UseCMapResolver& resolver)
      : text_(text), toks_(tokens.list), bytes_(tokens.hex_bytes), resolver_(resolver) {}

  CMap run() {
    const std::size_t n = toks_.size();
    std::size_t i = 0;
    while (i < n) {
      const Token& t = toks_[i];
      if (t.kind != Tok::Keyword) {
        ++i;
        continue;
      }
      const std::string_view kw = word(t);
      if (kw == "usecmap") {
        // The operand comes before the operator, as in /Base usecmap, so the name is the previous
        // token.
        if (i > 0 && toks_[i - 1].kind == Tok::Name) use_parent(word(toks_[i - 1]));
        ++i;
      } else if (kw == "begincodespacerange") {
        i = codespace_block(i + 1);
      } else if (kw == "beginbfchar") {
        i = bfchar_block(i + 1);
      } else if (kw == "beginbfrange") {
        i = bfrange_block(i + 1);
      } else if (kw == "begincidchar") {
        i = cidchar_block(i + 1);
      } else if (kw == "begincidrange") {
        i = cidrange_block(i + 1);
      } else {
        ++i;
      }
    }
    // out_ is a member, so a plain return would copy it. After the move, run must not be called
    // again.
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kStop = static_cast<std::size_t>(-1);

  std::string_view word(const Token& t) const { return text_.substr(t.pos, t.len); }
  std::span<const std::uint8_t> hex(const Token& t) const {
    return std::span<const std::uint8_t>(bytes_).subspan(t.pos, t.len);
  }
  // Reads at most the four leading bytes as a big-endian number, which keeps v within 32 bits:
  // <0041> gives 0x41 and an empty string gives 0.
  std::uint32_t code(const Token& t) const {
    std::uint32_t v = 0;
    const std::size_t m = std::min<std::size_t>(t.len, 4);
    for (std::size_t k = 0; k < m; ++k) v = v << 8 | bytes_[t.pos + k];
    return v;
  }
  // Checks the bound as well as the kind, so walkers may ask about i + 1 or i + 2 at the end of
  // the list.
  bool is(std::size_t i, Tok kind) const { return i < toks_.size() && toks_[i].kind == kind; }
  bool is_end(std::size_t i, std::string_view end) const {
    return toks_[i].kind == Tok::Keyword && word(toks_[i]) == end;
  }

  // Inserting in front lets the child's own entries win even when usecmap comes after some of
  // them. With two usecmap operators, the second parent lands before the first and loses to it.
  template <class T>
  static void prepend(std::vector<T>& list, const std::vector<T>& parent) {
    list.insert(list.begin(), parent.begin(), parent.end());
  }

  void use_parent(std::string_view name) {
    if (!resolver_) return;
    const CMap* parent = resolver_(name);
    if (parent == nullptr) return;
    prepend(out_.codespace_ranges, parent->codespace_ranges);
    prepend(out_.cid_entries, parent->cid_entries);
    prepend(out_.text_entries, parent->text_entries);
  }

  // Each block walker returns the index after the end keyword (or the end of
  // the token list).
  std::size_t codespace_block(std::size_t i) {
    const std::size_t n = toks_.size();
    while (i < n) {
      if (is_end(i, "endcodespacerange")) return i + 1;
      if (is(i, Tok::Hex) && is(i + 1, Tok::Hex)) {
        // The length comes from the low bound, so <00> and <0000> open different ranges though
        // both have the value 0. The clamp gives an empty string length 1.
        const std::uint8_t len = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(toks_[i].len, 1, 4));
        out_.codespace_ranges.push_back({code(toks_[i]), code(toks_[i + 1]), len});
        i += 2;
      } else {
        ++i;
      }
    }
    return n;
  }

  // When two hex strings do not follow each other, the walker moves on by one token and tries
  // again. From <01> /space <02> <0041> it thus keeps just the mapping of 0x02.
  std::size_t bfchar_block(std::size_t i) {
    const std::size_t n = toks_.size();
    while (i < n) {
      if (is_end(i, "endbfchar")) return i + 1;
      if (is(i, Tok::Hex) && is(i + 1, Tok::Hex)) {
        const std::uint32_t c = code(toks_[i]);
        out_.text_entries.push_back({cmap::decode_destination(hex(toks_[i + 1])), c, c});
        i += 2;
      } else {
        ++i;
      }
    }
    return n;
  }

  std::size_t bfrange_block(std::size_t i) {
    const std::size_t n = toks_.size();
    while (i < n) {
      if (is_end(i, "endbfrange")) return i + 1;
      if (!(is(i, Tok::Hex) && is(i + 1, Tok::Hex) && i + 2 < n)) {
        ++i;
        continue;
      }
      const std::uint32_t low = code(toks_[i]);
      const std::uint32_t high = code(toks_[i + 1]);
      const Token& dst = toks_[i + 2];
      if (dst.kind == Tok::Hex) {
        out_.text_entries.push_back({cmap::decode_destination(hex(dst)), low, high});
        i += 3;
      } else if (dst.kind == Tok::ArrayStart) {
        // Elements take consecutive codes from low: <10> <11> [<0041> <0042>] maps 0x10 to A and
        // 0x11 to B. Tokens other than hex strings are passed over and use up no code.
        std::size_t k = i + 3;
        std::uint32_t c = low;
        while (k < n && toks_[k].kind != Tok::ArrayEnd) {
          if (toks_[k].kind == Tok::Hex) {
            out_.text_entries.push_back({cmap::decode_destination(hex(toks_[k])), c, c});
            ++c;
          }
          ++k;
        }
        if (k >= n) return kStop;  // an unclosed array ends the parse
        i = k + 1;
      } else {
        // The third token may be endbfrange itself, so it has to be examined again on the next
        // round.
        i += 2;  // drop low and high, go on at the third token
      }
    }
    return n;
  }

  std::size_t cidchar_block(std::size_t i) {
    const std::size_t n = toks_.size();
    while (i < n) {
      if (is_end(i, "endcidchar")) return i + 1;
      if (is(i, Tok::Hex) && is(i + 1, Tok::Int)) {
        const std::int64_t cid = toks_[i + 1].value;
        // A negative CID drops the entry, but both tokens are still consumed to stay in step with
        // the pairs.
        if (cid >= 0) {
          const std::uint32_t c = code(toks_[i]);
          out_.cid_entries.push_back({c, c, static_cast<std::uint32_t>(cid)});
        }
        i += 2;
      } else {
        ++i;
      }
    }
    return n;
  }

  std::size_t cidrange_block(std::size_t i) {
    const std::size_t n = toks_.size();
    while (i < n) {
      if (is_end(i, "endcidrange")) return i + 1;
      if (is(i, Tok::Hex) && is(i + 1, Tok::Hex) && is(i + 2, Tok::Int)) {
        const std::int64_t cid = toks_[i + 2].value;
        if (cid >= 0) {
          out_.cid_entries.push_back(
              {code(toks_[i]), code(toks_[i + 1]), static_cast<std::uint32_t>(cid)});
        }
        i += 3;
      } else {
        ++i;
      }
    }
    return n;
  }

  std::string_view text_;
  const std::vector<Token>& toks_;
  const std::vector<std::uint8_t>& bytes_;
  const cmap::UseCMapResolver& resolver_;
  CMap out_;
};

}  // namespace

std::u32string CMap::range_text(std::u32string_view text, std::uint32_t offset) {
  std::u32string out(text);
  if (out.empty()) return out;
  // Adding in 64 bits keeps a large offset from wrapping to a small value that would pass as a
  // character. A with offset 2 gives C; U+D7FF with offset 1 would hit a surrogate and stays
  // unchanged.
  const std::uint64_t sum = static_cast<std::uint64_t>(out.back()) + offset;
  if (is_scalar(sum)) out.back() = static_cast<char32_t>(sum);
  return out;
}

std::map<std::uint32_t, std::u32string> CMap::expand(const CMap& cmap, std::uint32_t limit) {
  std::map<std::uint32_t, std::u32string> out;
  for (const TextEntry& e : cmap.text_entries) {
    const std::uint32_t end = std::min(e.last, limit);
    if (e.first > end) continue;
    // A 32-bit counter would wrap to 0 and loop for ever when end is 0xFFFFFFFF.
    for (std::uint64_t c = e.first; c <= end; ++c) {
      const auto code = static_cast<std::uint32_t>(c);
      if (e.first == e.last) {
        out.insert_or_assign(code, e.text);
      } else {
        out.insert_or_assign(code, range_text(e.text, code - e.first));
      }
    }
  }
  return out;
}

CodeRangeIndex CodeRangeIndex::build(std::span<const CidEntry> entries) {
  std::vector<Range> ranges;
  ranges.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ranges.push_back({entries[i].first, entries[i].last, static_cast<std::uint32_t>(i)});
  }
  return build_ranges(std::move(ranges));
}

CodeRangeIndex CodeRangeIndex::build(std::span<const TextEntry> entries) {
  std::vector<Range> ranges;
  ranges.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ranges.push_back({entries[i].first, entries[i].last, static_cast<std::uint32_t>(i)});
  }
  return build_ranges(std::move(ranges));
}

// Settles overlaps up front. With entry 0 over 0x10..0x1F and entry 1 over 0x14..0x15, entry 1
// claims its two codes first and entry 0 gets the rest, which gives the runs 0x10..0x13,
// 0x14..0x15 and 0x16..0x1F with owners 0, 1 and 0.
CodeRangeIndex CodeRangeIndex::build_ranges(std::vector<Range> ranges) {
  constexpr std::uint32_t kDense = 0x10000;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  CodeRangeIndex idx;
  for (const Range& r : ranges) {
    // A range across the boundary, such as 0xFFF0..0x10010, is kept here and also claims its codes
    // up to 0xFFFF below. Reversed ranges hold no code and enter neither part.
    if (r.last >= kDense && r.first <= r.last) idx.wide_.push_back(r);
  }
  // Fill the owner of every code up to 0xFFFF, last entry first; next[]
  // skips codes already owned, so each code is written once.
  std::vector<std::uint32_t> owner(kDense, kNone);
  // The extra slot at 0x10000 is never claimed and points to itself, so a search with no free code
  // left stops there.
  std::vector<std::uint32_t> next(kDense + 1);
  for (std::uint32_t c = 0; c <= kDense; ++c) next[c] = c;
  // Follows the links to the first free code at or above c, then points each visited slot straight
  // at it to shorten later searches.
  const auto find_free = [&](std::uint32_t c) {
    std::uint32_t root = c;
    while (next[root] != root) root = next[root];
    while (next[c] != root) {
      const std::uint32_t up = next[c];
      next[c] = root;
      c = up;
    }
    return root;
  };
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    if (it->first > it->last || it->first >= kDense) continue;
    const std::uint32_t end = std::min(it->last, kDense - 1);
    // After c = 0xFFFF the search returns 0x10000, which is above end and stops the loop.
    for (std::uint32_t c = find_free(it->first); c <= end; c = find_free(c + 1)) {
      owner[c] = it->entry;
      next[c] = c + 1;
    }
  }
  for (std::uint32_t c = 0; c < kDense; ++c) {
    if (owner[c] == kNone) continue;
    // c only rises, so the runs come out sorted and disjoint, as the binary search in find
    // requires.
    if (!idx.runs_.empty() && idx.runs_.back().last + 1 == c && idx.runs_.back().entry == owner[c]) {
      idx.runs_.back().last = c;
    } else {
      idx.runs_.push_back({c, c, owner[c]});
    }
  }
  idx.runs_.shrink_to_fit();
  return idx;
}

std::optional<std::uint32_t> CodeRangeIndex::find(std::uint32_t code) const {
  if (code <= 0xFFFF) {
    // This gives the first run that starts above code, so the run before it is the only one that
    // can hold it; past that run's end, code lies in a gap.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), code,
                               [](std::uint32_t c, const Range& r) { return c < r.first; });
    if (it == runs_.begin()) return std::nullopt;
    --it;
    if (code <= it->last) return it->entry;
    return std::nullopt;
  }
  for (auto it = wide_.rbegin(); it != wide_.rend(); ++it) {
    if (it->first <= code && code <= it->last) return it->entry;
  }
  return std::nullopt;
}

namespace cmap {

// The result owns its lists and strings, so text may be released once this returns.
CMap parse_cmap(std::string_view text, const UseCMapResolver& resolver) {
  const Tokens tokens = tokenize(text);
  return Interpreter(text, tokens, resolver).run();
}

CMap parse_cmap(std::span<const std::uint8_t> text, const UseCMapResolver& resolver) {
  return parse_cmap(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                    resolver);
}

// With ranges 00..80 and 8140..9FFC, the bytes 81 40 fail at length 1, since 0x81 is above 0x80,
// and match at length 2 as 0x8140. The bytes FF FF match neither, so one byte is taken as code
// 0xFF.
std::optional<CharCode> next_code(std::span<const CodespaceRange> ranges,
                                  std::span<const std::uint8_t> bytes, std::size_t& position) {
  if (position >= bytes.size()) return std::nullopt;
  const std::size_t remaining = bytes.size() - position;
  const auto value = [&](std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | bytes[position + k];
    return v;
  };
  std::size_t length = 2;
  if (!ranges.empty()) {
    // Distinct byte lengths as a bit set, walked in increasing order.
    std::uint64_t seen[4] = {};
    std::size_t smallest = 255;
    for (const CodespaceRange& r : ranges) {
      seen[r.byte_length >> 6] |= std::uint64_t{1} << (r.byte_length & 63);
      smallest = std::min<std::size_t>(smallest, r.byte_length);
    }
    length = smallest;
    bool found = false;
    for (std::size_t n = 1; n <= 255 && n <= remaining && !found; ++n) {
      if (!(seen[n >> 6] >> (n & 63) & 1)) continue;
      const std::uint32_t v = value(n);
      for (const CodespaceRange& r : ranges) {
        if (r.byte_length == n && r.low <= v && v <= r.high) {
          length = n;
          found = true;
          break;
        }
      }
    }
  }
  // Taking at least one byte moves position forward on each successful call, so a caller's loop
  // comes to an end.
  length = std::max<std::size_t>(1, std::min(length, remaining));
  const CharCode out{value(length), static_cast<std::uint8_t>(length)};
  position += length;
  return out;
}

std::u32string decode_destination(std::span<const std::uint8_t> bytes) {
  std::u32string out;
  // A single byte such as <41> gives A, just as <0041> does on the UTF-16 path.
  if (bytes.empty() || bytes.size() % 2 != 0) {
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out.push_back(b);
    return out;
  }
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
    // A pair needs four bytes from i. D835 DC00 gives 0x10000 + (0x35 << 10) + 0, which is
    // U+1D400. When the second unit does not fit, it is left to be decoded by itself.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t lo = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return out;
}

}  // namespace cmap
}  // namespace pagewren::fonts
