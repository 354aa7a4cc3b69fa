#pragma once
// Glyph names to Unicode and back: the Adobe Glyph List, the ITC Zapf
// Dingbats glyph list, the glyph names of the TeX math extension fonts and
// the uniXXXX / uXXXX[XX] name forms. Whole names are looked up in that
// order; only the Adobe list serves base names, ligature components and
// the reverse mapping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pagewren::fonts::agl {

// Glyph name to its Unicode text (one or more scalar values).
using GlyphNameMap = std::unordered_map<std::string_view, std::u32string>;

// Parses glyph-list text ("name;XXXX XXXX" lines, "#" comments). The keys
// view into text, which must outlive the map.
GlyphNameMap parse_glyph_list(std::string_view text);

// The process-wide maps, each built once on first use.
const GlyphNameMap& glyph_list();
const GlyphNameMap& dingbats_list();
const std::unordered_map<std::uint32_t, std::string_view>& reverse_glyph_list();

// The Unicode text of a glyph name, nothing when it has none.
std::optional<std::u32string> glyph_name_to_text(std::string_view name);

// Whether whole names are also looked up in the ITC Zapf Dingbats list.
enum class DingbatsNames : bool { Skip, Use };

// How the pieces of extensible delimiters (parenlefttp, bracelefttp,
// braceex, arrowvertex, ...) read: the Adobe list gives them the
// private-use code points of Adobe's Symbol font, which is what they are in
// that font; in any other font (TeX's math extension fonts above all) they
// are the standard bracket pieces U+239B..U+23AD and U+23D0.
enum class DelimiterPieces : bool { Standard, SymbolPrivateUse };

// The same for the glyphs of one font: the Dingbats names ("a1" to "a191")
// stand for dingbats only in a Dingbats font; elsewhere such names are
// some other font's own glyph names.
std::optional<std::u32string> glyph_name_to_text(std::string_view name, DingbatsNames dingbats,
                                                 DelimiterPieces pieces = DelimiterPieces::Standard);

// First scalar value of the name's text, or U+FFFD when it has none.
std::uint32_t glyph_name_to_unicode(std::string_view name);

// First scalar value of the name's text, nothing when it has none.
std::optional<char32_t> glyph_name_first_char(std::string_view name);

// The glyph list's own name for a code point (shortest, then smallest in byte
// order), nothing when the list has none. Never allocates.
std::optional<std::string_view> listed_glyph_name(std::uint32_t code_point);

// A name for any Unicode scalar value: the listed name, else "uniXXXX";
// nothing for surrogates and values above U+10FFFF.
std::optional<std::string> unicode_to_glyph_name(std::uint32_t code_point);

}  // namespace pagewren::fonts::agl
