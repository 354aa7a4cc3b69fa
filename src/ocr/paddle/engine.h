#pragma once
// The in-process OCR engine as an OcrEngine: a page raster becomes an RGB
// image, the in-process run (run.h) reads its text lines, and each line
// becomes one word (a whole line, inner spaces kept) in raster pixels.
//
// One engine per OCR request (load_engine), shared by every page of the
// request: its models load on first use and stay until it is dropped.
// Every failure of the engine reaches the caller as Unsupported with the
// reinstall hint around the engine's own error text.
//
// Threads: recognize() runs on the calling thread and spreads the lines of
// one page over the task pool; several threads may call it on one engine
// at once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/pixmap.h"
#include "ocr/engine.h"
#include "ocr/error.h"
#include "ocr/paddle/model.h"
#include "ocr/paddle/run.h"

namespace pagewren::ocr::paddle {

class PaddleEngine : public OcrEngine {
 public:
  explicit PaddleEngine(ModelSet models) : models_(std::move(models)) {}

  // `language` is ignored; `dpi` keeps the text of pages much larger than a
  // sheet from shrinking past detection (detect.h).
  ocr::Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                              float dpi) override;

  // The run's lines of one image, errors wrapped as recognize() wraps them.
  ocr::Result<std::vector<OcrLine>> lines(const OcrImage& image, float dpi = 0) const;

  const ModelSet& models() const { return models_; }

  // Words in the detector's expanded boxes, without character boxes, as
  // the image-table finder measures its cells; otherwise (the default) in
  // the text's own boxes with their characters placed.
  bool detected_boxes = false;

 private:
  ModelSet models_;
};

// A new engine with the dictionary read and no model loaded yet.
ocr::Result<std::unique_ptr<PaddleEngine>> load_engine();

// A pixmap's pixels as packed RGB: grey copied to all three, CMYK (and any
// other space) converted with k as a multiplier, alpha ignored; bytes past
// the end of the samples read as 0.
std::vector<std::uint8_t> pixmap_to_rgb(const image::Pixmap& raster);

// One word per line, in the line's text box (before the detector's
// expansion) with its score and the way it reads (OcrWord::turn); the lines
// of one row of the page that read the same way share a line number (the
// detector cuts a line at wide gaps), all of them block 0. Each
// code point in the part of the box where the recogniser read it:
// boundaries halfway between neighbouring characters' columns. Boxes are
// level in the frame the line reads in: the text box's extent along the
// text and its thickness about its centre across, so a skewed line keeps
// one baseline. Lines with a box or score that is not finite are dropped;
// a line without a column per code point keeps its box and no character
// boxes. With `detected_boxes` every word keeps the detector's expanded
// box and no character boxes.
std::vector<OcrWord> lines_to_words(const std::vector<OcrLine>& lines, bool detected_boxes = false);

// `error` wrapped in the reinstall hint, as Unsupported.
OcrError engine_error(const PaddleError& error);

}  // namespace pagewren::ocr::paddle
