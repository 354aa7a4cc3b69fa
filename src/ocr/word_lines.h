#pragma once
// The lines of an engine's words, and the frame their text reads in.
//
// Words that name a line (OcrWord::line >= 0) and follow one another with
// the same number are one line, in the engine's order; a word that names
// none is a line of its own. Consecutive lines that name the same block
// are one block; lines without a block number that follow one another are
// one block too.
//
// The reading frame of a turn is the page turned so that the text runs
// left to right with its top up: coordinates (x, y) of the raster (y
// downward) become, for quarter turns t = 0..3, (x, y), (y, -x), (-x, -y),
// (-y, x). A box keeps being a box (its bounds are taken again).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "ocr/engine.h"

namespace pagewren::ocr {

struct WordLine {
  std::size_t first = 0;  // index of its first word
  std::size_t count = 0;  // its words
  std::size_t block = 0;  // index of its block, from 0
};

std::vector<WordLine> word_lines(std::span<const OcrWord> words);

core::Point to_reading(core::Point p, std::uint8_t turn);
core::Point from_reading(core::Point p, std::uint8_t turn);
core::Rect to_reading(const core::Rect& r, std::uint8_t turn);
core::Rect from_reading(const core::Rect& r, std::uint8_t turn);

// The direction the text runs in, in raster coordinates (y downward).
core::Point reading_direction(std::uint8_t turn);

}  // namespace pagewren::ocr
