#pragma once
// The in-process OCR run over one image: detection on the calling thread,
// then every box cropped, turned upright when needed and read, as a
// parallel map over the boxes on the process-wide task pool. Lines come back
// in the detector's box order whatever order the boxes finish in; the first
// error recorded stops the remaining boxes and is the run's result.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"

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
};

// The lines of `image`. Detector settings are read from the environment
// for every run.
Result<std::vector<OcrLine>> run_ocr(const ModelSet& models, const OcrImage& image);

namespace preprocess {

// One box: crop, orientation, recognition (a crop the classifier calls
// turned is read both ways, the reading of the higher recognition score
// kept); none when the text is empty or
// its recognition score is below `text_score` (a NaN on either side keeps
// the line).
Result<std::optional<OcrLine>> recognize_box(const OcrImage& image, const ModelSet& models, float text_score,
                                             const TextBox& box);

}  // namespace preprocess
}  // namespace pagewren::ocr::paddle
