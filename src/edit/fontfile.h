#pragma once
// Font programs for embedding: a TrueType or OpenType file turned into a
// FontFile record (program, PDF-safe name, per-glyph widths, descriptor
// metrics), glyph lookup by code point, the code-point-to-CID map of a whole
// font, and the objects of a composite font: Type0 (Identity-H) over a
// CIDFontType2 descendant, its FontDescriptor, the /FontFile2 program (a
// subset where possible) and a ToUnicode CMap.
//
// Only TrueType outlines (a glyf table) are embedded: a CFF-based OpenType
// program is refused, since /FontFile2 must hold TrueType. A collection is
// embedded as a subset of the chosen face; when it cannot be subset it is
// refused (a collection is no valid /FontFile2 either).
//
// Hostile input: parsing goes through the bounds-checked sfnt reader and
// the subsetter, which never read outside the data; a font that does not
// parse gives Unsupported "fontfile: not a parseable TTF/OTF or face index
// out of bounds". Character maps whose groups cover more than two-byte CIDs
// can hold are refused before they are enumerated.
//
// Objects are added through the store's change set one by one; the caller
// holds the store's edit mutex when the additions must not interleave with
// another edit. FontFile, CidMap and CidToGidMap are plain values.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "fonts/sfnt.h"

namespace pagewren::edit {

// CID -> Unicode scalar value, ascending.
using CidMap = fonts::sfnt::CidMap;
// CID -> glyph id, ascending.
using CidToGidMap = std::map<std::uint16_t, std::uint16_t>;

struct FontFile {
  std::string program;             // the whole file as given (every face of a collection)
  std::string base_name;           // sanitised font name; "Embedded" when none
  std::vector<double> widths;      // advance per glyph id, thousandths of an em
  double units_per_em = 0.0;       // head unitsPerEm, unscaled
  double ascent = 0.0;             // thousandths of an em
  double descent = 0.0;
  double cap_height = 0.0;
  std::array<double, 4> bbox{};    // x_min, y_min, x_max, y_max
  double italic_angle = 0.0;       // degrees
  std::uint32_t face_index = 0;
  std::uint16_t glyph_count = 0;
  bool embed_whole = false;        // set by check_truetype: never subset
  bool fixed_pitch = false;
};

namespace fontfile {

// Parses the face of the bytes. Unsupported "fontfile: not a parseable
// TTF/OTF or face index out of bounds".
core::Result<FontFile> parse_font(std::string_view bytes, std::uint32_t face_index);

// The font check of font registration: a single TrueType font with glyf
// outlines ("insert_font: collections are not supported", "insert_font:
// malformed TrueType font", "insert_font: only TrueType glyf outlines are
// supported"); face 0 parsed with embed_whole set.
core::Result<FontFile> check_truetype(std::string_view bytes);

// Whether the parsed face has a glyf table inside the data.
bool has_glyf_outlines(const FontFile& font);

// Every code point the font's Unicode character maps give a glyph, in
// ascending order, as CIDs 1, 2, 3, ...
core::Result<CidMap> build_cid_map(const FontFile& font);

// The glyph of a code point (first Unicode subtable that maps it); 0 when the
// font has none.
std::uint16_t glyph_for_char(const FontFile& font, std::uint32_t code_point);

// Glyph lookups of one font parsed once, for callers that look up many
// characters. Views into `font`, which must outlive it.
class GlyphLookup {
 public:
  explicit GlyphLookup(const FontFile& font);
  std::uint16_t glyph(std::uint32_t code_point) const;

 private:
  std::vector<fonts::sfnt::CmapSubtable> unicode_;
  mutable std::map<std::uint32_t, std::uint16_t> seen_;
};

// Six upper-case letters from an FNV-1a hash of the map's entries: the same
// map always gives the same tag.
std::string subset_tag(const CidMap& map);

// Writes the composite font and returns the reference of its Type0
// dictionary. Without `cid_to_gid` the CIDs are glyph ids and the program is
// subset to them (whole when a single font cannot be subset); with it the
// program is embedded whole with that /CIDToGIDMap. CID 0 (glyph 0, drawn for
// characters the font lacks) gets a width but no ToUnicode entry. Unsupported
// "insert_text: only TrueType glyf outlines are supported" for a program
// without glyf, "insert_text: font program could not be subset" for a
// collection that cannot be subset; both before anything is written.
core::Result<core::ObjectRef> embed_type0(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                          const CidToGidMap* cid_to_gid = nullptr);

// embed_type0 with the CID-to-glyph map of `map` (whole program).
core::Result<core::ObjectRef> embed_full(const FontFile& font, core::DocumentStore& store, const CidMap& map);

// The ToUnicode CMap text of a map (CID 0 left out).
std::string to_unicode_cmap(const CidMap& map);

}  // namespace fontfile

namespace font_name {

// Keeps the characters "!".."~" except # % ( ) / < > [ ] { }; drops the rest.
std::string sanitize_pdf_name(std::string_view name);

}  // namespace font_name

}  // namespace pagewren::edit
