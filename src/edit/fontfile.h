#pragma once
// Font programs for embedding: a TrueType or OpenType file turned into a
// FontFile record (program, PDF-safe name, per-glyph widths, descriptor
// metrics), glyph lookup by code point, the code-point-to-CID map of a whole
// font, and the objects of a composite font: Type0 (Identity-H) over a
// descendant CIDFont, its FontDescriptor, the font program (a subset where
// possible) and a ToUnicode CMap.
//
// TrueType outlines (a glyf table) go into a CIDFontType2 with /FontFile2,
// subset by our own subsetter. CFF and CFF2 outlines go into a CIDFontType0
// with /FontFile3 /Subtype /OpenType, subset by HarfBuzz; such a font finds
// glyphs by CID, so its CIDs are glyph ids (a CID-keyed program whose
// charset says otherwise is refused). A face of a collection is embedded as
// a subset, or on its own when it cannot be subset (a collection is no valid
// font file); a single font that cannot be subset is embedded whole.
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
  bool embed_whole = false;        // set by check_font_program: never subset
  bool fixed_pitch = false;
};

namespace fontfile {

// Parses the face of the bytes. Unsupported "fontfile: not a parseable
// TTF/OTF or face index out of bounds". Without `keep_program` the record's
// `program` stays empty (for a caller that keeps the bytes itself).
core::Result<FontFile> parse_font(std::string_view bytes, std::uint32_t face_index, bool keep_program = true);

// The font check of font registration: face 0 of a font or collection with
// TrueType, CFF or CFF2 outlines ("insert_font: malformed TrueType font",
// "insert_font: font has no TrueType or CFF outlines"), parsed with
// embed_whole set.
core::Result<FontFile> check_font_program(std::string_view bytes);

// Whether the parsed face has glyf, CFF or CFF2 outlines inside the data.
bool has_outlines(const FontFile& font);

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
  // The same over program bytes the caller keeps (a FontFile parsed
  // without them).
  GlyphLookup(std::string_view program, std::uint32_t face_index);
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
// subset to them (whole when `font.embed_whole` is set or it cannot be
// subset); with it the TrueType program is embedded whole with that
// /CIDToGIDMap. CID 0 (glyph 0, drawn for characters the font lacks) gets a
// width but no ToUnicode entry. Refusals are Unsupported and begin with
// `caller`, the operation that embeds: "<caller>: font has no TrueType or
// CFF outlines", "<caller>: CFF font program needs glyph ids as CIDs" (a
// `cid_to_gid` with CFF outlines), "<caller>: font program could not be
// subset" (a collection face that can neither be subset nor taken out),
// "<caller>: CID-keyed font whose CIDs differ from its glyph ids is not
// supported"; all before anything is written.
core::Result<core::ObjectRef> embed_type0(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                          const CidToGidMap* cid_to_gid = nullptr,
                                          std::string_view caller = "insert_text");

// The whole face with every character of `map` (CIDs 1, 2, 3, ... as
// build_cid_map gives them): TrueType through a /CIDToGIDMap; CFF with glyph
// ids as CIDs, each glyph standing for the lowest code point that maps to it.
core::Result<core::ObjectRef> embed_full(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                         std::string_view caller = "insert_font");

// The ToUnicode CMap text of a map (CID 0 left out).
std::string to_unicode_cmap(const CidMap& map);

// The /FontDescriptor of an embedded face named `base`, its program in
// `file` (/FontFile3 for CFF outlines, /FontFile2 otherwise).
core::Dictionary font_descriptor(const FontFile& font, std::string_view base, bool cff, core::ObjectRef file);

}  // namespace fontfile

namespace font_name {

// Keeps the characters "!".."~" except # % ( ) / < > [ ] { }; drops the rest.
std::string sanitize_pdf_name(std::string_view name);

}  // namespace font_name

}  // namespace pagewren::edit
