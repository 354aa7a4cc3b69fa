#pragma once
// The OCR engine interface and its word record. An engine recognises one
// raster into words; both the Tesseract driver and the in-process engine
// implement it. An engine value belongs to one request (the caller creates
// it, uses it and drops it); nothing of it is shared between requests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/pixmap.h"
#include "ocr/error.h"

namespace pagewren::ocr {

// A box in raster pixels (as OcrWord's).
struct OcrBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One recognised unit of text. For the in-process engine a unit is a whole
// text line.
struct OcrWord {
  std::string text;  // UTF-8
  // Pixels of the raster handed to the engine, origin at its top-left
  // corner, y downward; not necessarily normalised.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float confidence = 0;  // 0 to 100
  // Per code point of `text`, where it was read (the in-process engine knows
  // this from the recogniser's columns); empty: the characters share the
  // box evenly.
  std::vector<OcrBox> chars;
  // Engines say which line and block (paragraph) of the page each word
  // belongs to: the words of a line follow one another and share `line`,
  // the lines of a block share `block` (the in-process engine's words are
  // the pieces of a line the detector found, numbered by the row they
  // stand in). -1: the word stands alone.
  std::int32_t block = -1;
  std::int32_t line = -1;
  // How the text runs in the raster, in quarter turns clockwise from left
  // to right: 0 left to right, 1 top to bottom, 2 right to left (upside
  // down), 3 bottom to top.
  std::uint8_t turn = 0;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // `language` is a Tesseract language code ("eng"); `dpi` the resolution
  // the raster was rendered at. The in-process engine ignores both.
  virtual Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                                 float dpi) = 0;
};

// The options of one OCR request.
struct OcrPageOptions {
  std::string language = "eng";
  std::uint32_t dpi = 72;
  bool full = false;  // carried, not consulted: recognition is always whole-page
};

}  // namespace pagewren::ocr
