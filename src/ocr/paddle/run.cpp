#include "ocr/paddle/run.h"

#include <algorithm>
#include <cmath>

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
  Result<OcrImage> upright = classify::classify_orientation(models, crop_box(image, box));
  if (!upright) return fail(upright.error());
  Result<recognize::Reading> reading = recognize::recognize_text(models, *upright);
  if (!reading) return fail(reading.error());
  const std::string_view text = detect::trim_white_space(reading->text);
  if (text.empty()) return std::optional<OcrLine>();
  if (text_score > reading->score) return std::optional<OcrLine>();  // a NaN keeps the line
  OcrLine line;
  line.text = std::string(text);
  line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
  line.quad = box.quad;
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
