#pragma once
// The in-process OCR run over one image: detection on the calling thread;
// the page's frame decided once from its boxes (page_frame.h: which way its
// text runs, a quarter, a half or three quarters turned, and its skew);
// then every box cut out the way the page reads and read, as a parallel map
// over the boxes on the process-wide task pool, the longest lines first
// (the lines the turn vote cut out are not cut again). Only lines that run
// across the page's text (a rotated label) are judged by the orientation
// classifier, and read both ways when it calls them turned. Lines come back
// in reading order (rows along the deskewed text, each in reading
// direction) whatever order the boxes finish in; the first error recorded
// stops the remaining boxes and is the run's result.
//
// Characters of full-width ASCII forms (U+FF01..U+FF5E), which the
// recogniser's dictionary holds for CJK text, become ASCII unless the page
// reads as CJK text (at least as many Han, kana and Hangul characters as
// other letters and digits).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"
#include "ocr/paddle/recognize.h"

namespace pagewren::ocr::paddle {

// One recognised text line.
struct OcrLine {
  std::string text;                 // trimmed of Unicode white space; never empty
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box's integer bounds, image pixels
  std::array<Point, 4> quad{};      // the box's corners
  std::array<Point, 4> text_quad{};  // the text's own box (TextBox::text_quad)
  // Per code point of `text`: where the recogniser read it, as a fraction
  // of the way from the quad's left edge (P0 -> P3) to its right (P1 -> P2).
  std::vector<float> columns;
  float score = 0;                  // recognition x box score x 100, clamped to 0..100 (NaN stays)
  // The quad's corners run the way the text reads (P0 -> P1); `turn` is that
  // way in quarter turns clockwise from left to right (OcrWord::turn).
  std::uint8_t turn = 0;
  // The row of the page the line stands in (lines of one row follow each
  // other, counted from 0): a text line the detector found in pieces.
  std::size_t row = 0;
};

// The lines of `image`, in reading order. Detector settings are read from
// the environment for every run. `dpi` (0: unknown) is the resolution the
// image was rendered at; it keeps text on pages much larger than a sheet
// from shrinking past recognition (detect.h).
Result<std::vector<OcrLine>> run_ocr(const ModelSet& models, const OcrImage& image, float dpi = 0);

// Whether the texts read as CJK text: at least as many Han, kana and Hangul
// characters as other letters and digits (full-width ones among them), and
// at least one.
bool is_cjk_text(const std::vector<OcrLine>& lines);

namespace preprocess {

// A box read as it stands and, when the classifier calls it turned, read
// turned around too.
struct BoxReadings {
  recognize::Reading upright;
  std::optional<recognize::Reading> turned;
};

// Recognition scores closer than this do not decide a line's orientation:
// some strings read as well both ways (9009 turned around is 6006).
inline constexpr float kDecisiveScoreGap = 0.01f;

// Crop, orientation and recognition of one box.
Result<BoxReadings> read_box(const OcrImage& image, const ModelSet& models, const TextBox& box);

// The reading kept: the turned one when its score is higher by at least
// kDecisiveScoreGap, the upright one when that is; between the two,
// `page_turned` decides.
const recognize::Reading& chosen_reading(const BoxReadings& readings, bool page_turned);

// The line of a box from the reading kept; none when the text is empty or
// its recognition score is below `text_score` (a NaN on either side keeps
// the line). A reading of the box turned around (`turned`) turns the
// line's corners around, so that they run the way it was read.
std::optional<OcrLine> line_of(const recognize::Reading& reading, const TextBox& box, float text_score,
                               bool turned);

// One box on its own: read_box, then the reading chosen as on an upright
// page (so a line read as well both ways stays upright).
Result<std::optional<OcrLine>> recognize_box(const OcrImage& image, const ModelSet& models, float text_score,
                                             const TextBox& box);

}  // namespace preprocess
}  // namespace pagewren::ocr::paddle
