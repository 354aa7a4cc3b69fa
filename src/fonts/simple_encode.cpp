/*
 * Inverts the code-to-glyph-name tables of the simple encodings into maps from character to code,
 * then encodes text through them one character at a time.
 */
#include "fonts/simple_encode.h"

#include <array>
#include <unordered_map>

#include "fonts/detail/utf8.h"
#include "fonts/glyph_list.h"

namespace pagewren::fonts {

namespace {

using Reverse = std::unordered_map<char32_t, std::uint8_t>;

Reverse build_reverse(EncodingId id) {
  Reverse r;
  const EncodingTable& table = fontdata::encoding_table(id);
  for (int code = 0; code < 256; ++code) {
    if (table[code].empty()) continue;
    const auto c = agl::glyph_name_first_char(table[code]);
    if (c) r.emplace(*c, static_cast<std::uint8_t>(code));  // lowest code wins
  }
  return r;
}

const Reverse& reverse(EncodingId id) {
  // The 6 and the cast in the loop tie this array to the numeric values of EncodingId: an id of 6
  // or more would index past its end.
  static const std::array<Reverse, 6> tables = [] {
    std::array<Reverse, 6> t;
    for (int i = 0; i < 6; ++i) t[i] = build_reverse(static_cast<EncodingId>(i));
    return t;
  }();
  return tables[static_cast<std::size_t>(id)];
}

}  // namespace

std::optional<std::uint8_t> encode_char(EncodingId encoding, char32_t c) {
  // Answered without the map, so U+0041 gives 65 whatever the table names it; U+20AC goes on to
  // the lookup.
  if (encoding == EncodingId::WinAnsiEncoding && ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)))
    return static_cast<std::uint8_t>(c);
  const Reverse& r = reverse(encoding);
  const auto it = r.find(c);
  if (it == r.end()) return std::nullopt;
  return it->second;
}

std::string encode_text(EncodingId encoding, std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  detail::for_each_utf8(utf8, [&](char32_t c) {
    const auto code = encode_char(encoding, c);
    // One byte per decoded character: the three UTF-8 bytes of a euro sign become one code or one
    // question mark.
    out.push_back(code ? static_cast<char>(*code) : '?');
  });
  return out;
}

}  // namespace pagewren::fonts
