#pragma once
// TrueType subsetting: a font program (glyf outlines) cut down to the glyphs
// a text draws, for embedding as a CIDFontType2 program whose CIDs are the
// source font's glyph ids.
//
// Glyph ids are kept: the subset has as many glyphs as the highest kept id
// plus one, the glyphs that are not kept are present but empty, and the
// character map is rebuilt from the CidMap (glyph id -> code point). Only the
// tables a PDF viewer needs are written (cmap, glyf, head, hhea, hmtx, loca,
// maxp, post, and OS/2, cvt, fpgm, prep, name as they are); kerning, layout,
// device and vertical metrics are dropped. Glyph data is copied, never
// decoded.
//
// Hostile input: every read is bounds-checked against the source tables;
// composite glyphs are followed with a work list and a visited set, so
// cycles and deep nesting cost one visit per glyph. Any fault makes the
// subset yield nothing (the caller then embeds the whole program); nothing is
// reported. The same inputs always give byte-identical output. No state, no
// locking.
#include <cstdint>
#include <optional>
#include <string>

#include "fonts/sfnt.h"

namespace pagewren::fonts::subset {

// A complete single-font TrueType file keeping glyph 0, every CID of `map`
// below the font's glyph count and the components of kept composite glyphs;
// nothing when the font cannot be subset.
std::optional<std::string> subset_truetype(sfnt::BytesView font, std::uint32_t face_index, const sfnt::CidMap& map);

// The face of a collection (or of a single font) as a single-font file of
// the same flavour: its tables copied as they are into a new directory.
// Nothing when the face does not exist or its records reach outside the
// data or add up to more than the file holds.
std::optional<std::string> single_face(sfnt::BytesView font, std::uint32_t face_index);

// The cmap table of a code point -> glyph id mapping: a (3,1) format 4
// subtable for code points up to U+FFFE, plus a (3,10) format 12 subtable of
// every mapping when one lies above U+FFFF. When the format 4 subtable would
// need more than 8,189 segments its 16-bit length cannot state it: it then
// holds only the final 0xFFFF segment and every mapping goes to format 12.
std::string build_cmap(const std::map<std::uint32_t, std::uint16_t>& mapping);

}  // namespace pagewren::fonts::subset
