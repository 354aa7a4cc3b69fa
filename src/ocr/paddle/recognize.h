#pragma once
// Text recognition of one upright line crop: scaled to height 48, padded
// with mid grey to a width bucket (a multiple of 64, at most 3,200), read by
// the recogniser, and decoded greedily (CTC) with the dictionary.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::recognize {

inline constexpr std::uint32_t kMaxWidth = 3200;

// The width the crop is resized to (`scaled`) and the bucket it is padded
// to (`bucket`). A line wider than kMaxWidth at height 48 is squeezed to it.
struct Widths {
  std::uint32_t scaled = 0;
  std::uint32_t bucket = 0;
};
Widths widths_for(std::uint32_t width, std::uint32_t height);

struct Reading {
  std::string text;
  float score = 0;  // mean probability of the emitted symbols, 0 when none
  // Where each code point of `text` was read: the centre of the step that
  // emitted it, as a fraction of the crop's width (0 its left edge, 1 its
  // right); a dictionary entry of several code points gives each the same.
  std::vector<float> columns;
};

// Greedy CTC decoding of `steps` x `classes` scores (row-major): per step
// the first largest class (NaN never wins); a class other than the blank
// (0) that differs from the previous step's emits its dictionary entry
// (nothing past the dictionary's end, but it still counts) and adds its
// probability: the value itself, or when above 1 (a raw score) its softmax.
// The columns are step centres as fractions of all steps; recognize_text
// rescales them to the crop.
Reading ctc_decode(std::span<const float> values, std::size_t steps, std::size_t classes,
                   const std::vector<std::string>& dictionary);

// Recognised text with every white-space character (the dictionary holds
// the ideographic space U+3000, and the recogniser emits it between Latin
// words too) made a plain space U+0020, except one standing between two CJK
// characters (Han, kana, Hangul, CJK punctuation and full-width forms),
// where the wider space belongs.
std::string normalise_spaces(std::string_view text);

// The text with every full-width ASCII form (U+FF01..U+FF5E) made the ASCII
// character it stands for.
std::string ascii_from_fullwidth(std::string_view text);

// Errors: "paddle: rec inference failed: {}", "paddle: bad rec output: {}",
// "paddle: unexpected rec output rank {}".
Result<Reading> recognize_text(const ModelSet& models, const OcrImage& crop);

}  // namespace pagewren::ocr::paddle::recognize
