#pragma once
// Facade operations on the font objects of a document: the embedded font
// program with its names, the widths of a simple font, and the count of
// fonts that carry a program. None of them fails: malformed fonts give empty
// or shorter results.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/document.h"
#include "core/object.h"

namespace pagewren::api {

struct ExtractedFont {
  std::string basefont;
  std::string ext;  // "ttf", "otf", "cid", "cff", "pfa" or "n/a"; "" for a non-font
  std::string subtype;
  core::Bytes buffer;  // the decoded program; empty with info_only
};

// The font dictionary stored under `xref` (references not followed); four
// empty values unless it has /Type /Font.
ExtractedFont extract_font(const Document& doc, std::uint32_t xref, bool info_only);

// (character code, /Widths value / 1000) for each numeric /Widths entry,
// codes counted from /FirstChar (0 when not an integer).
std::vector<std::pair<std::int64_t, double>> get_char_widths(const Document& doc, std::uint32_t xref);

// The number of font dictionaries whose descriptor (or a descendant's) has a
// /FontFile, /FontFile2 or /FontFile3 key. Nothing is changed.
std::uint64_t subset_fonts(const Document& doc);

}  // namespace pagewren::api
