#pragma once
// Text onto a page: lines from a point (insert_text) or words wrapped into a
// rectangle (insert_textbox), each call appending one content stream on top
// of the page's content. The font is, in this order: a font the page has
// under the name, an embedded TrueType or OpenType program (face 0 of a
// font or collection, a subset as a Type0 font),
// or a standard 14 font chosen by name or alias (Helvetica otherwise).
//
// Standard fonts are written with WinAnsiEncoding, so text is encoded as
// Windows-1252 (curly quotes, dashes, the euro sign and the like keep their
// codes; other characters become "?"); Symbol and ZapfDingbats carry no
// encoding and take Latin-1 characters as their codes.
//
// Coordinates are page space (the page as displayed: origin at the upper-left
// corner of the crop box after /Rotate, y growing downward, see
// core::PageSpace); the text reads upright as the page is displayed. Errors are CoreError values ("page index
// out of range", the optional-content errors of resources, the font errors
// of font_insert and fontfile). Validation comes before the first write, so
// a refused call leaves the document as it was; a store failure part way
// leaves what was added unreferenced. Each call holds the store's edit mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/resources.h"

namespace pagewren::edit {

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };

struct TextInsertOptions {
  std::string fontname = "helv";        // page font, standard name or alias; may start with "/"
  double fontsize = 11.0;
  Rgb color;                            // fill colour, black by default
  std::optional<std::string> fontfile;  // a TrueType or OpenType program (or collection) to embed
  std::uint32_t oc = 0;                 // OCG or OCMD object number; 0 for none
  TextAlign align = TextAlign::Left;    // textboxes only
};

namespace text_insert {

// The standard font of a name: the aliases (helv, tiro, cour, symb, zadb,
// ..., compared case-insensitively), else the classification of the name
// (family and style words); nothing when neither places it.
std::optional<std::string_view> base14_name(std::string_view name);

// << /Type /Font /Subtype /Type1 /BaseFont /<name> /Encoding /WinAnsiEncoding >>,
// without /Encoding for Symbol and ZapfDingbats.
core::PdfObject base14_font_dict(std::string_view standard_name);

// The bytes a standard font shows for a text: Windows-1252 codes, or
// Latin-1 ones for Symbol and ZapfDingbats.
std::string standard_font_bytes(std::string_view standard_name, std::string_view text);

// "(" escaped codes ")" for each line, in the standard font.
std::vector<std::string> literal_lines(const std::vector<std::string_view>& lines, std::string_view standard_name);

// q [/OC /<prop> BDC] BT /<font> <size> Tf <colour> rg <lh> TL a b c d x y Tm
// <line> Tj [T* <line> Tj ...] ET [EMC] Q, one operator per line; x and y in
// the upright frame of `space` (user space on an unturned page, where the
// matrix is 1 0 0 1 x y).
std::string text_content(std::string_view font_resource, const TextInsertOptions& options,
                         const std::vector<std::string>& encoded_lines, double line_height,
                         const core::PageSpace& space, double x, double y,
                         std::optional<std::string_view> property);

// Writes the text (lines cut at line feeds) starting on the baseline at
// (x, y) and returns the number of lines. Both calls refuse a NaN or
// infinite point, rectangle or font size with InvalidArgument "non-finite
// number" before anything changes.
core::Result<std::uint64_t> insert_text(core::DocumentStore& store, std::uint64_t page_index, std::string_view text,
                                        const TextInsertOptions& options, double x, double y);

// Wraps the text into the rectangle and writes the lines whose baseline lies
// inside it; returns the rectangle's height less 1.2 x fontsize for every
// wrapped line (negative when text was left out).
core::Result<double> insert_textbox(core::DocumentStore& store, std::uint64_t page_index, core::Rect rect,
                                    std::string_view text, const TextInsertOptions& options);

}  // namespace text_insert

}  // namespace pagewren::edit
