#pragma once
// The built-in encoding of an embedded simple-font program: the code to
// glyph-name table a Type 1 or CFF font carries itself, which a PDF font
// without /Encoding (or with only /Differences over none) uses as its base.
//
// Type 1: only the cleartext part is read (everything before "eexec"; no
// decryption), at most kMaxCleartext bytes, and in it the /Encoding entry:
// "StandardEncoding", or an array filled by "dup <code> /<name> put".
// CFF (bare, as in /FontFile3 /Type1C): the Top DICT's encoding through
// FreeType's CFF reader: the standard one, or the custom or expert table
// mapped to glyph names. CID-keyed CFF fonts have none.
//
// Hostile input: reading is bounded by the program's size (and the
// cleartext cap for Type 1); names longer than kMaxNameLength are ignored.
// Garbage gives nothing, never an error. Pure functions; thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pagewren::fonts::program {

struct BuiltinEncoding {
  // The program names StandardEncoding; `names` is then empty.
  bool standard = false;
  // Otherwise the glyph name of each code (empty: none, or .notdef).
  std::array<std::string, 256> names;
};

inline constexpr std::size_t kMaxCleartext = 256 * 1024;
inline constexpr std::size_t kMaxNameLength = 127;

// The /Encoding of a Type 1 program's cleartext part; nothing when the
// part has no /Encoding entry this reader understands.
std::optional<BuiltinEncoding> type1_builtin_encoding(std::span<const std::uint8_t> program);

// The built-in encoding of a bare CFF program; nothing when the bytes are
// not a name-keyed CFF font.
std::optional<BuiltinEncoding> cff_builtin_encoding(std::span<const std::uint8_t> program);

}  // namespace pagewren::fonts::program
