#pragma once
// Embedded Type 1 font programs read for drawing: PFB segments or plain
// text, with a binary or hexadecimal eexec section, turned into the
// decrypted subroutines and charstrings, the glyph order (".notdef" first,
// then the other names in byte order), the program's own encoding and its
// units per em. The charstrings are run by type1_charstring.h.
//
// Hostile input: every search is one forward scan; a /Subrs count larger
// than the eexec section could hold (one entry needs at least five bytes)
// ends the parse without allocating; damaged entries are skipped and a
// truncated last entry ends its list. A program that is not usable gives
// none, never an error of its own. Parsing is pure; a Type1Font is an
// immutable value afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pagewren::render::type1 {

inline constexpr std::uint16_t kEexecKey = 55665;
inline constexpr std::uint16_t kCharstringKey = 4330;

using ByteString = std::vector<std::uint8_t>;

struct Type1Font {
  std::vector<ByteString> subrs;          // by index; never-defined entries empty
  std::vector<std::string> glyph_names;   // glyph order
  std::unordered_map<std::string, ByteString> charstrings;
  std::unordered_map<std::string, std::uint16_t> glyph_ids;  // position in glyph_names
  // The program's own code-to-name table; none when it defines no entry.
  std::optional<std::array<std::optional<std::string>, 256>> encoding;
  std::uint16_t units_per_em = 1000;
};

std::optional<Type1Font> parse_program(std::span<const std::uint8_t> bytes);

// The Type 1 decryption of a byte string (same length).
ByteString decrypt(std::span<const std::uint8_t> bytes, std::uint16_t key);
// decrypt with the charstring key, then the first lenIV bytes dropped.
ByteString decrypt_charstring(std::span<const std::uint8_t> bytes, std::size_t len_iv);

// Optional white space, an optional sign and decimal digits as a signed
// 64-bit value, with the rest of the text after the digits.
std::optional<std::pair<std::int64_t, std::string_view>> parse_int(std::string_view text);

// The glyph of a code (0-255) through the program's own encoding.
std::optional<std::uint16_t> glyph_for_code(const Type1Font& font, std::uint32_t code);

}  // namespace pagewren::render::type1
