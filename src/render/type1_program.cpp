/*
 * Reads a Type 1 font program into a Type1Font. The input is first joined into one text, which
 * "eexec" splits in two: the cleartext before it gives the units per em and the encoding, and the
 * section after it is decrypted and searched for /lenIV, /Subrs and /CharStrings. The value of
 * /lenIV has to be known first, because it decides how many lead bytes are dropped from the
 * subroutines and charstrings. The helpers pass around string views and turn a returned suffix
 * into an offset by subtracting sizes, so a view must stay a suffix of the text it came from.
 */
#include "render/type1_program.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.h"

namespace pagewren::render::type1 {

namespace {

constexpr std::uint16_t kC1 = 52845;
constexpr std::uint16_t kC2 = 22719;
constexpr std::size_t kDefaultLenIv = 4;
// The shortest /Subrs entry ("dup " and one digit).
constexpr std::size_t kMinSubrEntry = 5;

bool space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool name_end(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == '/' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a character that hex_digit accepted. Digits sort below letters in ASCII, and setting bit
// 0x20 folds upper case to lower: 'B' becomes 'b', which gives 1 + 10 = 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
std::span<const std::uint8_t> as_bytes(std::string_view t) {
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// The result is a suffix of t, not a copy; callers find its offset as the whole size minus the
// suffix size.
std::string_view skip_space(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && space(t[i])) ++i;
  return t.substr(i);
}

// The program text: PFB segment bodies joined, or the input itself.
std::string program_text(std::span<const std::uint8_t> in) {
  // Reads the first byte unchecked, so the input must not be empty; parse_program tests that
  // first.
  if (in[0] != 0x80) return std::string(as_text(in));
  std::string out;
  std::size_t at = 0;
  // Segment type 3 ends the file. Other types are joined alike, so text and binary segments end up
  // in one string and "eexec" can be searched for across them.
  while (at + 1 < in.size() && in[at] == 0x80 && in[at + 1] != 3) {
    if (in.size() - at < 6) break;
    // The length is little-endian: bytes 10 02 00 00 (hex) mean 0x210, or 528. It is built in 64
    // bits so that adding it to the offset below cannot wrap.
    const std::uint64_t length = std::uint64_t{in[at + 2]} | std::uint64_t{in[at + 3]} << 8 |
                                 std::uint64_t{in[at + 4]} << 16 | std::uint64_t{in[at + 5]} << 24;
    const std::size_t begin = at + 6;
    // A length that runs past the input is cut to what is there, so a truncated last segment still
    // gives its bytes.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(begin + length, in.size()));
    out.append(as_text(in.subspan(begin, end - begin)));
    at = end;
  }
  return out;
}

// The eexec section after "eexec": hexadecimal when its first four bytes
// are hex digits, else binary.
ByteString eexec_section(std::string_view after) {
  after = skip_space(after);
  if (after.size() >= 4 && hex_digit(after[0]) && hex_digit(after[1]) && hex_digit(after[2]) && hex_digit(after[3])) {
    ByteString out;
    out.reserve(after.size() / 2);
    // The pending high digit, or -1 when the next digit starts a byte. An odd digit left over at
    // the end is dropped.
    int high = -1;
    for (char c : after) {
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
      if (!hex_digit(c)) break;
      if (high < 0) {
        high = hex_value(c);
      } else {
        out.push_back(static_cast<std::uint8_t>(high << 4 | hex_value(c)));
        high = -1;
      }
    }
    return out;
  }
  const auto b = as_bytes(after);
  return ByteString(b.begin(), b.end());
}

// The text after the first `key` at or after `from`; none when absent.
std::optional<std::string_view> after_key(std::string_view text, std::string_view key, std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + key.size());
}

// One "<length> <token> <binary>" entry: the binary data's offset within
// `text` and its length; none when a piece is missing or the data would
// run past the end (`past_end` tells which).
struct DataSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};
// On success `resume` is the offset just past the data, where the caller goes on searching. On
// failure it is left alone, and `past_end` tells a length that is too large from an entry that is
// not of this form.
std::optional<DataSpan> binary_after_length(std::string_view text, std::size_t from, bool& past_end,
                                            std::size_t& resume) {
  past_end = false;
  auto len = parse_int(text.substr(from));
  if (!len) return std::nullopt;
  std::string_view rest = skip_space(len->second);
  const std::size_t token_at = text.size() - rest.size();
  // Exactly one space separates the token from the data. Skipping more would eat data bytes that
  // happen to equal white space.
  const std::size_t space_at = text.find(' ', token_at);
  if (space_at == std::string_view::npos) return std::nullopt;
  const std::size_t data_at = space_at + 1;
  // A negative length counts as 0, which gives an empty span instead of wrapping to a huge
  // unsigned value.
  const std::uint64_t length = len->first > 0 ? static_cast<std::uint64_t>(len->first) : 0;
  // Compared by subtraction, which cannot overflow: data_at is at most text.size(), since it is
  // one past a space that was found.
  if (length > text.size() - data_at) {
    past_end = true;
    return std::nullopt;
  }
  resume = data_at + static_cast<std::size_t>(length);
  return DataSpan{data_at, static_cast<std::size_t>(length)};
}

std::size_t read_len_iv(std::string_view d) {
  if (d.size() < 10) return kDefaultLenIv;
  // The search starts at 4 because the decrypted section still carries its four lead bytes, which
  // are not program text.
  auto rest = after_key(d, "/lenIV", 4);
  if (!rest) return kDefaultLenIv;
  auto v = parse_int(*rest);
  if (!v || v->first < 0) return kDefaultLenIv;
  // A huge value is capped, not refused; decrypt_charstring then gives empty strings for data no
  // longer than that.
  return static_cast<std::size_t>(std::min<std::int64_t>(v->first, std::numeric_limits<std::int32_t>::max()));
}

// /Subrs: n entries made up front, filled by "dup i L <token> <data>".
bool read_subrs(std::string_view d, std::size_t len_iv, std::vector<ByteString>& subrs) {
  auto rest = after_key(d, "/Subrs", 4);
  if (!rest) return true;
  auto count = parse_int(*rest);
  if (!count || count->first <= 0) return true;
  // A section of L bytes cannot hold more than L / 5 entries.
  if (static_cast<std::uint64_t>(count->first) > d.size() / kMinSubrEntry) return false;
  // From here n is bounded by the section size, so the allocation below is too. For example, a
  // section of 1000 bytes allows at most 200 entries.
  const auto n = static_cast<std::size_t>(count->first);
  subrs.assign(n, ByteString{});
  std::size_t at = d.size() - count->second.size();
  std::size_t stored = 0;
  while (stored < n) {
    const std::size_t dup = d.find("dup ", at);
    if (dup == std::string_view::npos) break;
    auto index = parse_int(d.substr(dup + 4));
    if (!index) break;
    bool past_end = false;
    std::size_t resume = 0;
    auto data = binary_after_length(d, d.size() - index->second.size(), past_end, resume);
    if (!data) break;
    if (index->first >= 0 && static_cast<std::uint64_t>(index->first) < n) {
      subrs[static_cast<std::size_t>(index->first)] =
          decrypt_charstring(as_bytes(d.substr(data->offset, data->length)), len_iv);
      // Counts stores, not distinct indices: a repeated index overwrites and counts again, and an
      // index out of range is not counted. Stopping at n keeps a later "dup " from being read as a
      // subroutine.
      ++stored;
    }
    // Going on after the data matters, because the encrypted bytes may themselves contain "dup ".
    at = resume;
    if (d.size() - at < 4) break;
  }
  return true;
}

void read_charstrings(std::string_view d, std::size_t len_iv, std::unordered_map<std::string, ByteString>& out) {
  if (d.size() < 16) return;
  const std::size_t key = d.find("/CharStrings", 4);
  if (key == std::string_view::npos) return;
  // Skips the dictionary's own header, so that the next slash is the first glyph name.
  const std::size_t begin = d.find("begin", key);
  std::size_t at = begin == std::string_view::npos ? key : begin + 5;
  for (;;) {
    const std::size_t slash = d.find('/', at);
    if (slash == std::string_view::npos) return;
    std::size_t end = slash + 1;
    while (end < d.size() && !name_end(d[end])) ++end;
    at = end;
    if (end == slash + 1) continue;
    const std::string_view name = d.substr(slash + 1, end - slash - 1);
    bool past_end = false;
    std::size_t resume = 0;
    auto data = binary_after_length(d, end, past_end, resume);
    // The claimed length exceeds what is left, so there is no known place to resume; the glyphs
    // read so far are kept.
    if (past_end) return;
    // A name with no length after it is not a glyph entry; the search goes on from the end of that
    // name.
    if (!data) continue;
    ByteString plain = decrypt_charstring(as_bytes(d.substr(data->offset, data->length)), len_iv);
    // Data no longer than len_iv decrypts to nothing and makes no glyph. When a name is repeated,
    // the last non-empty entry wins.
    if (!plain.empty()) out.insert_or_assign(core::utf8_lossy(name), std::move(plain));
    at = resume;
  }
}

// /FontMatrix [a ...] of the cleartext: 1 / |a| when that is 1..65535.
std::uint16_t read_units_per_em(std::string_view clear) {
  auto rest = after_key(clear, "/FontMatrix");
  if (!rest) return 1000;
  const std::size_t bracket = rest->find('[');
  if (bracket == std::string_view::npos) return 1000;
  std::string_view t = skip_space(rest->substr(bracket + 1));
  std::size_t n = 0;
  if (n < t.size() && (t[n] == '+' || t[n] == '-')) ++n;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == '+' || t[n] == '-' || t[n] == '.' ||
                          t[n] == 'E' || t[n] == 'e')) {
    ++n;
  }
  std::string_view token = t.substr(0, n);
  // std::from_chars accepts a leading minus but not a leading plus.
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  float v = 0.0f;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || end == token.data()) return 1000;
  const float a = std::fabs(v);
  if (!(std::isfinite(a) && a > 1.1920929e-7f)) return 1000;
  // Rounding absorbs the float's error: 0.001 is stored slightly high, its inverse is about
  // 999.99995, and the result is 1000.
  const double inv = std::round(1.0 / static_cast<double>(a));
  if (!(inv >= 1.0 && inv <= 65535.0)) return 1000;
  return static_cast<std::uint16_t>(inv);
}

// The cleartext /Encoding: "dup <code> /<name>" entries up to " def".
std::optional<std::array<std::optional<std::string>, 256>> read_own_encoding(std::string_view clear) {
  const std::size_t key = clear.find("/Encoding");
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t def = clear.find(" def", key);
  const std::string_view region = clear.substr(key, def == std::string_view::npos ? std::string_view::npos : def - key);
  std::array<std::optional<std::string>, 256> table;
  bool any = false;
  std::size_t at = 0;
  while (region.size() - at >= 4) {
    const std::size_t dup = region.find("dup ", at);
    if (dup == std::string_view::npos) break;
    auto code = parse_int(region.substr(dup + 4));
    if (!code) {
      at = dup + 4;
      continue;
    }
    std::string_view rest = skip_space(code->second);
    // Set before the checks below, so that an entry without a name still moves the search forward
    // past its code.
    at = region.size() - code->second.size();
    if (rest.empty() || rest[0] != '/') continue;
    std::size_t end = 1;
    while (end < rest.size() && !name_end(rest[end])) ++end;
    const std::string_view name = rest.substr(1, end - 1);
    if (code->first >= 0 && code->first <= 255 && !name.empty()) {
      table[static_cast<std::size_t>(code->first)] = core::utf8_lossy(name);
      any = true;
    }
    at = region.size() - rest.size() + end;
  }
  if (!any) return std::nullopt;
  return table;
}

}  // namespace

// A running 16-bit key: its high byte is XORed with the input, then the encrypted byte, not the
// plain one, feeds the next key. With key 4330 (0x10EA), input 0x10 gives 0x00, and the next key
// is (16 + 4330) * 52845 + 22719 modulo 65536 = 48945.
ByteString decrypt(std::span<const std::uint8_t> bytes, std::uint16_t key) {
  ByteString out(bytes.size());
  std::uint16_t r = key;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    out[i] = static_cast<std::uint8_t>(c ^ (r >> 8));
    // In unsigned arithmetic: the product overflows int.
    r = static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) + r) * kC1 + kC2);
  }
  return out;
}

ByteString decrypt_charstring(std::span<const std::uint8_t> bytes, std::size_t len_iv) {
  // Covers the erase below, which needs at least len_iv bytes. Exactly len_iv bytes also gives an
  // empty result.
  if (bytes.size() <= len_iv) return {};
  ByteString plain = decrypt(bytes, kCharstringKey);
  plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(len_iv));
  return plain;
}

std::optional<std::pair<std::int64_t, std::string_view>> parse_int(std::string_view text) {
  text = skip_space(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data() + digits, text.data() + i, magnitude);
  if (ec != std::errc() || end != text.data() + i) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative range reaches one further than the positive one, so -9223372036854775808 is
  // accepted while the same digits without the sign are refused.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return std::pair{value, text.substr(i)};
}

std::optional<Type1Font> parse_program(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::string text = program_text(bytes);
  if (text.size() < 5) return std::nullopt;
  const std::size_t eexec = text.find("eexec");
  if (eexec == std::string::npos) return std::nullopt;
  const std::string_view clear = std::string_view(text).substr(0, eexec);
  const ByteString section = eexec_section(std::string_view(text).substr(eexec + 5));
  const ByteString plain = decrypt(section, kEexecKey);
  // The first four decrypted bytes are lead-in. They stay in `plain`, and the searches in it start
  // at offset 4, so more than four bytes are needed.
  if (plain.size() <= 4) return std::nullopt;
  const std::string_view d = as_text(plain);

  Type1Font font;
  const std::size_t len_iv = read_len_iv(d);
  if (!read_subrs(d, len_iv, font.subrs)) return std::nullopt;
  read_charstrings(d, len_iv, font.charstrings);
  if (font.charstrings.empty()) return std::nullopt;
  font.units_per_em = read_units_per_em(clear);
  font.encoding = read_own_encoding(clear);

  const bool has_notdef = font.charstrings.contains(".notdef");
  std::vector<std::string> names;
  names.reserve(font.charstrings.size());
  for (const auto& [name, _] : font.charstrings) {
    if (name != ".notdef") names.push_back(name);
  }
  // The map's iteration order is unspecified; sorting makes the glyph ids the same on every parse.
  std::sort(names.begin(), names.end());
  if (has_notdef) font.glyph_names.push_back(".notdef");
  font.glyph_names.insert(font.glyph_names.end(), std::make_move_iterator(names.begin()),
                          std::make_move_iterator(names.end()));
  // Ids are 16 bits wide, so they stop at 65534. Names beyond that stay in glyph_names without an
  // id.
  const std::size_t ids = std::min<std::size_t>(font.glyph_names.size(), 65535);
  for (std::size_t i = 0; i < ids; ++i) font.glyph_ids.emplace(font.glyph_names[i], static_cast<std::uint16_t>(i));
  return font;
}

std::optional<std::uint16_t> glyph_for_code(const Type1Font& font, std::uint32_t code) {
  if (!font.encoding || code > 255) return std::nullopt;
  const auto& name = (*font.encoding)[code];
  if (!name) return std::nullopt;
  // The encoding may name a glyph for which the program has no charstring; such a code gives none.
  auto it = font.glyph_ids.find(*name);
  if (it == font.glyph_ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace pagewren::render::type1
