#pragma once
// Searchable ("sandwich") PDFs: every page of a document rendered,
// recognised by an OCR engine and rebuilt as a page that shows the rendered
// image with the recognised words laid over it as invisible text (render
// mode 3) in a glyphless composite font, so that viewers can select and
// search the text.
//
// A new page has the source page's displayed size (crop box after /Rotate)
// and shows the raster as one RGB image XObject (Flate, built from the
// samples) over the whole page. A scanned page (one image, upright over the
// whole crop box, nothing else drawn: render/scan_page.h) shows its own
// image instead, as stored (a JPEG stays a JPEG, at its size), when it is
// in a device colour space and its filters need no other object; the
// raster is then only read by the engine. Its text layer uses a Type0 font /VNOCR
// (Identity-H over a CIDFontType2 of default width 1000, no font program)
// whose two-byte codes are handed out per page in order of first
// appearance, with a ToUnicode CMap mapping them back. Each line of the
// words (word_lines.h) is one run of text at one size (its box's height),
// its baseline on the bottom edge of its box, turned the way its text
// reads: every word stretched (Tz) to its own width and shifted to where it
// was read, a space glyph between two words. Extractors thus find the
// page's lines as they were read, with their words in place.
//
// Pages are recognised one after another on the calling thread (an engine
// is never called from two threads); meanwhile one helper thread at a time
// renders the next page and another deflates the previous page's image, so
// the engine is kept busy. Results are taken in page order: the output and
// the error (the first failure in page order) are those of doing one page
// after another. At most three page rasters are alive at once. Hostile
// pages are bounded by the renderer's limits; any failure ends the whole
// operation and nothing partial is returned. The source document is only
// read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "ocr/engine.h"
#include "ocr/error.h"

namespace pagewren::ocr::textlayer {

// The glyph codes of one page: every Unicode scalar of the words (white
// space included), in order of first appearance, gets the next code from 1
// on, and then the space when two words share a line; past 65535 every new
// scalar gets 65535, which maps back to the first of them only. Code 0
// stands for a scalar not in the map.
class GlyphCodeMap {
 public:
  explicit GlyphCodeMap(std::span<const OcrWord> words);
  std::uint16_t code(char32_t scalar) const;
  // (code, scalar) in order of first appearance, each code once.
  const std::vector<std::pair<std::uint16_t, char32_t>>& pairs() const { return pairs_; }

 private:
  std::unordered_map<char32_t, std::uint16_t> codes_;
  std::vector<std::pair<std::uint16_t, char32_t>> pairs_;
};

// The ToUnicode CMap of the codes: the fixed header, bfchar chunks of at
// most 100 entries (UTF-16 code units as hex), the fixed trailer.
std::string tounicode_cmap(const GlyphCodeMap& map);

// A number of the text layer: "0" when not finite; an integral value below
// 1e15 in magnitude as an integer; otherwise four decimals with trailing
// zeros and a bare point removed.
std::string format_number(double x);

// The text layer of one page: "BT", "3 Tr", per line of the words "Tf",
// then per word "Tz" and its glyphs ("Tm" before the first; "[<word
// space> shift] TJ" for each word but the last, "<word> Tj" for the last),
// "ET" (boxes in pixels at `scale` pixels per point, top-left origin,
// placed on `mediabox`). Words whose trimmed text is empty are left out. A
// unit with character boxes is laid as its words (runs between white
// space), each in the extent of its characters' boxes.
std::string text_layer_content(double scale, const core::Rect& mediabox, std::string_view font_name,
                               std::span<const OcrWord> words, const GlyphCodeMap& map);

// The searchable PDF of the document, one page per source page in order,
// rendered at options.dpi and recognised in options.language.
// InvalidArgument "document has no pages" (checked first), "dpi must be
// positive"; render, engine and core errors as they come.
Result<core::Bytes> pdfocr_tobytes(const core::StoreHandle& source, OcrEngine& engine,
                                   const OcrPageOptions& options);

}  // namespace pagewren::ocr::textlayer
