#include "ocr/paddle/run.h"

#include <algorithm>
#include <cmath>

#include "core/utf8.h"
#include "ocr/paddle/classify.h"
#include "ocr/paddle/detect.h"
#include "ocr/paddle/preprocess.h"
#include "ocr/paddle/recognize.h"
#include "ocr/paddle/settings.h"
#include "platform/task_pool.h"

namespace pagewren::ocr::paddle {

namespace preprocess {

Result<std::optional<OcrLine>> recognize_box(const OcrImage& image, const ModelSet& models, float text_score,
                                             const TextBox& box) {
  const OcrImage crop = crop_box(image, box);
  Result<bool> turned = classify::looks_turned(models, crop);
  if (!turned) return fail(turned.error());
  Result<recognize::Reading> reading = recognize::recognize_text(models, crop);
  if (!reading) return fail(reading.error());
  if (*turned) {
    // The classifier also calls upright lines turned; the recogniser's own
    // confidence decides (the upright reading on a tie).
    Result<recognize::Reading> other = recognize::recognize_text(models, turn_around(crop));
    if (!other) return fail(other.error());
    if (other->score > reading->score) {
      // Read from the other end: columns counted from the right.
      for (float& at : other->columns) at = 1.0f - at;
      reading = std::move(other);
    }
  }
  const std::string_view text = detect::trim_white_space(reading->text);
  if (text.empty()) return std::optional<OcrLine>();
  if (text_score > reading->score) return std::optional<OcrLine>();  // a NaN keeps the line
  OcrLine line;
  line.text = recognize::normalise_spaces(text);
  line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
  line.quad = box.quad;
  line.text_quad = box.text_quad;
  // The trimmed code points' columns (spaces map one to one).
  std::size_t first = 0, count = 0;
  core::for_each_code_point(std::string_view(reading->text).substr(0, text.data() - reading->text.data()),
                            [&](char32_t) { ++first; });
  core::for_each_code_point(line.text, [&](char32_t) { ++count; });
  if (first + count <= reading->columns.size())
    line.columns.assign(reading->columns.begin() + static_cast<std::ptrdiff_t>(first),
                        reading->columns.begin() + static_cast<std::ptrdiff_t>(first + count));
  const float score = reading->score * box.score * 100.0f;
  line.score = std::isnan(score) ? score : std::clamp(score, 0.0f, 100.0f);
  return std::optional<OcrLine>(std::move(line));
}

}  // namespace preprocess

Result<std::vector<OcrLine>> run_ocr(const ModelSet& models, const OcrImage& image) {
  const DetectorSettings settings = detect::settings_from_env();
  // The classifier and the recogniser load while detection runs.
  models.load_ahead(ModelKind::Classification);
  models.load_ahead(ModelKind::Recognition);
  Result<std::vector<TextBox>> boxes = detect::detect_text(models, image, settings);
  if (!boxes) return fail(boxes.error());
  auto lines = platform::parallel_map<std::optional<OcrLine>, PaddleError>(
      boxes->size(), [&](std::size_t i) {
        return preprocess::recognize_box(image, models, settings.text_score, (*boxes)[i]);
      });
  if (!lines) return fail(lines.error());
  std::vector<OcrLine> out;
  for (std::optional<OcrLine>& line : *lines)
    if (line) out.push_back(std::move(*line));
  return out;
}

}  // namespace pagewren::ocr::paddle
