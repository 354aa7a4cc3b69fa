#pragma once
// OpenType programs whose outlines are CFF or CFF2 (and faces of font
// collections), prepared for embedding as a CIDFontType0 program
// (/FontFile3 /OpenType): cut down to the glyphs a text draws through
// HarfBuzz's subsetter, with the source glyph ids kept, so that text written
// with glyph ids before the program is embedded stays right.
//
// The subset keeps glyph 0 and the given glyphs (its character map keeps
// only what maps to them); layout, kerning, colour, bitmap and vertical
// tables are dropped (a PDF viewer draws glyphs by id and reads horizontal
// widths from the font dictionary).
//
// Hostile input: the program is read by HarfBuzz, which checks every table
// before use; only the face's own table directory is read here, through the
// bounds-checked sfnt reader. A fault gives an error text, never a partial
// program. Same inputs, same bytes. No state beyond the library table;
// callable from any thread.
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>

#include "fonts/sfnt.h"

namespace pagewren::fonts::opentype_subset {

enum class Outlines : std::uint8_t { None, TrueType, Cff, Cff2 };

// The outlines of a face: a glyf table, a CFF table or a CFF2 table (in that
// order), or none (also for a face that does not open).
Outlines outlines_of(sfnt::BytesView font, std::uint32_t face_index);

// A single-font OpenType file of the face keeping glyph 0 and every CID of
// `map` (glyph ids) below the glyph count, with the same ids; the error text
// says why there is none (HarfBuzz missing, the subsetter refused, or it
// left out outlines it could not read).
std::expected<std::string, std::string> subset(sfnt::BytesView font, std::uint32_t face_index,
                                               const sfnt::CidMap& map);

// A subset with glyphs renumbered densely (glyph 0 stays 0) and where each
// kept glyph went. TrueType and CFF outlines alike; a CID-keyed CFF program
// keeps each glyph's CID in its charset, so CIDs name the same glyphs in
// the subset as in the source.
struct Renumbered {
  std::string program;
  std::map<std::uint16_t, std::uint16_t> glyph;  // source glyph id -> subset glyph id
};
std::expected<Renumbered, std::string> subset_renumbered(sfnt::BytesView font, std::uint32_t face_index,
                                                        const std::set<std::uint16_t>& glyphs);

// Whether a single-font program's CFF outlines are CID-keyed.
bool is_cid_keyed(sfnt::BytesView program);

// Whether a viewer finds every glyph of `map` under the CID equal to its id
// in a single-font program: always for name-keyed CFF and for TrueType; for
// a CID-keyed CFF program, when its charset gives each of those glyphs its
// own id as CID. True when the outline library is not available to tell.
bool cids_are_glyph_ids(sfnt::BytesView program, const sfnt::CidMap& map);

}  // namespace pagewren::fonts::opentype_subset
