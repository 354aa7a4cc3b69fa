/*
 * Reads one line crop into text, score and columns. recognize_text picks a width bucket, fills a
 * tensor of that width, runs the bucket's model and passes the scores to ctc_decode, whose columns
 * it then rescales from the bucket to the crop. The two string helpers work on text alone and map
 * each code point to exactly one, so positions counted in code points survive them.
 */
#include "ocr/paddle/recognize.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <optional>
#include <vector>

#include "core/utf8.h"
#include "ocr/paddle/boxes.h"
#include "ocr/paddle/preprocess.h"

namespace pagewren::ocr::paddle::recognize {

namespace {
constexpr std::uint32_t kHeight = 48;
constexpr std::uint8_t kPadGrey = 127;
bool is_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3001 && c <= 0x303F) ||
         (c >= 0x3040 && c <= 0x31FF) || (c >= 0x3200 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF01 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The largest value of a row, NaN left out (-infinity when there is none).
// Taken in independent lanes, which the compiler can keep in vector
// registers: a row holds thousands of classes and every step reads one.
float row_max(const float* row, std::size_t n) {
  constexpr std::size_t kLanes = 16;
  float lane[kLanes];
  std::fill(lane, lane + kLanes, -std::numeric_limits<float>::infinity());
  std::size_t c = 0;
  for (; c + kLanes <= n; c += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) lane[j] = row[c + j] > lane[j] ? row[c + j] : lane[j];
  // The tail goes to the first lanes: with n = 20, values 16 to 19 meet lanes 0 to 3. A NaN fails
  // the comparison and leaves its lane as it was.
  for (std::size_t j = 0; c + j < n; ++j) lane[j] = row[c + j] > lane[j] ? row[c + j] : lane[j];
  float m = lane[0];
  for (std::size_t j = 1; j < kLanes; ++j) m = lane[j] > m ? lane[j] : m;
  return m;
}

}  // namespace

std::string normalise_spaces(std::string_view text) {
  std::vector<char32_t> cps;
  core::for_each_code_point(text, [&](char32_t c) { cps.push_back(c); });
  std::string out;
  out.reserve(text.size());
  // The last character before the current run of white space that is not
  // white space itself; 0 at the start.
  char32_t before = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (!core::is_white_space(c)) {
      core::append_utf8(out, c);
      before = c;
      continue;
    }
    std::size_t j = i + 1;
    while (j < cps.size() && core::is_white_space(cps[j])) ++j;
    // The run's neighbours decide, not the adjacent character, so every space of one run is
    // treated alike. At the start `before` is 0 and at the end j is past the text: both give plain
    // spaces.
    const bool between_cjk = is_cjk(before) && j < cps.size() && is_cjk(cps[j]);
    core::append_utf8(out, between_cjk ? c : U' ');
  }
  return out;
}

std::string ascii_from_fullwidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](char32_t c) {
    // U+FF21 becomes 0x41, "A".
    core::append_utf8(out, c >= 0xFF01 && c <= 0xFF5E ? c - 0xFF01 + 0x21 : c);
  });
  return out;
}

Widths widths_for(std::uint32_t width, std::uint32_t height) {
  const float t = static_cast<float>(std::max<std::uint32_t>(width, 1)) * static_cast<float>(kHeight) /
                  static_cast<float>(std::max<std::uint32_t>(height, 1));
  std::uint32_t scaled = std::max<std::uint32_t>(detect::round_u32(t), 1);
  // Returning here also keeps the rounding below from overflowing on a huge width.
  if (scaled >= kMaxWidth) return {kMaxWidth, kMaxWidth};
  // Rounds up to a multiple of 64: a 500 x 40 crop scales to 600 and gets bucket 640; a scaled
  // width of 640 stays at 640.
  const std::uint32_t bucket = (scaled + 63) / 64 * 64;
  return {scaled, std::min(bucket, kMaxWidth)};
}

Reading ctc_decode(std::span<const float> values, std::size_t steps, std::size_t classes,
                   const std::vector<std::string>& dictionary) {
  Reading r;
  if (steps == 0 || classes == 0) return r;
  // Whole rows present in `values` limit the steps, so no row is read past the end.
  steps = std::min(steps, values.size() / classes);
  float sum = 0;
  std::size_t count = 0;
  std::optional<std::size_t> previous;
  for (std::size_t s = 0; s < steps; ++s) {
    const float* row = values.data() + s * classes;
    const float m = row_max(row, classes);
    std::size_t k = 0;
    // A row without a value above -infinity keeps k = 0, the blank. Without this test an all-NaN
    // row would match nothing and the search would leave the row.
    if (m > -std::numeric_limits<float>::infinity())
      while (!(row[k] == m)) ++k;
    if (k != 0 && previous != k) {
      if (k < dictionary.size()) {
        r.text += dictionary[k];
        const float at = (static_cast<float>(s) + 0.5f) / static_cast<float>(steps);
        // One entry per code point, not per step, keeps `columns` parallel to `text`.
        core::for_each_code_point(dictionary[k], [&](char32_t) { r.columns.push_back(at); });
      }
      float p = m;
      if (m > 1.0f) {
        float total = 0;
        // Subtracting the maximum keeps the exponents at or below 0, so large scores don't
        // overflow; the top class itself adds 1.
        for (std::size_t c = 0; c < classes; ++c) total += std::exp(row[c] - m);
        if (total > 0) p = 1.0f / total;
      }
      sum += p;
      ++count;
    }
    // Blanks are remembered too: classes 5 5 0 5 emit entry 5 twice, while 5 5 5 emits it once.
    previous = k;
  }
  r.score = count == 0 ? 0.0f : sum / static_cast<float>(count);
  return r;
}

Result<Reading> recognize_text(const ModelSet& models, const OcrImage& crop) {
  const Widths w = widths_for(crop.width, crop.height);
  // Mean and deviation 0.5 map bytes 0 to 255 onto -1 to 1.
  const Tensor input = preprocess::padded_tensor(crop, std::min(w.scaled, w.bucket), w.bucket, kHeight, kPadGrey,
                                                 {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  Result<ModelHandle> handle = models.rec_model(w.bucket);
  if (!handle) return fail(handle.error());
  auto out = model::run(**handle, input);
  if (!out) {
    const bool bad_output = out.error().stage == RunError::Stage::Output;
    return unsupported((bad_output ? "paddle: bad rec output: " : "paddle: rec inference failed: ") + out.error().message);
  }
  const std::vector<std::int64_t>& shape = out->shape;
  std::int64_t steps = 0, classes = 0;
  if (shape.size() == 2) {
    steps = shape[0], classes = shape[1];
  } else if (shape.size() == 3) {
    steps = shape[1], classes = shape[2];
  } else {
    return unsupported(fill("paddle: unexpected rec output rank {}", {std::to_string(shape.size())}));
  }
  // Also keeps negative sizes out of the unsigned casts below.
  if (steps <= 0 || classes <= 0) return Reading{};
  Reading r = ctc_decode(out->values, static_cast<std::size_t>(steps), static_cast<std::size_t>(classes),
                         models.dictionary());
  // The steps span the padded bucket; the crop fills its first columns.
  const float stretch = static_cast<float>(w.bucket) / static_cast<float>(std::max(std::min(w.scaled, w.bucket), 1u));
  // With 600 of 640 columns filled, 0.75 becomes 0.8; a symbol read in the padding is held at the
  // right edge, 1.
  for (float& at : r.columns) at = std::clamp(at * stretch, 0.0f, 1.0f);
  return r;
}

}  // namespace pagewren::ocr::paddle::recognize
