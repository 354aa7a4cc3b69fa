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

Result<BoxReadings> read_box(const OcrImage& image, const ModelSet& models, const TextBox& box) {
  const OcrImage crop = crop_box(image, box);
  Result<bool> turned = classify::looks_turned(models, crop);
  if (!turned) return fail(turned.error());
  Result<recognize::Reading> reading = recognize::recognize_text(models, crop);
  if (!reading) return fail(reading.error());
  BoxReadings readings{std::move(*reading), std::nullopt};
  if (*turned) {
    // The classifier also calls upright lines turned: the line is read the
    // other way round too and the recogniser's own confidence decides.
    Result<recognize::Reading> other = recognize::recognize_text(models, turn_around(crop));
    if (!other) return fail(other.error());
    readings.turned = std::move(*other);
  }
  return readings;
}

namespace {

enum class Orientation { Upright, Turned, Undecided };

Orientation decided(const BoxReadings& r) {
  if (!r.turned) return Orientation::Upright;
  // NaN scores decide nothing (both comparisons fail).
  if (r.turned->score >= r.upright.score + kDecisiveScoreGap) return Orientation::Turned;
  if (r.upright.score >= r.turned->score + kDecisiveScoreGap) return Orientation::Upright;
  return Orientation::Undecided;
}

}  // namespace

const recognize::Reading& chosen_reading(const BoxReadings& readings, bool page_turned) {
  switch (decided(readings)) {
    case Orientation::Upright: return readings.upright;
    case Orientation::Turned: return *readings.turned;
    case Orientation::Undecided: break;
  }
  return page_turned ? *readings.turned : readings.upright;
}

bool page_reads_turned(const std::vector<BoxReadings>& readings) {
  std::size_t upright = 0, turned = 0;
  for (const BoxReadings& r : readings) {
    std::size_t weight = 0;
    core::for_each_code_point(r.upright.text, [&](char32_t) { ++weight; });
    switch (decided(r)) {
      case Orientation::Upright: upright += weight; break;
      case Orientation::Turned: turned += weight; break;
      case Orientation::Undecided: break;
    }
  }
  return turned > upright;
}

std::optional<OcrLine> line_of(const recognize::Reading& chosen, const TextBox& box, float text_score, bool turned) {
  const std::string_view text = detect::trim_white_space(chosen.text);
  if (text.empty()) return std::nullopt;
  if (text_score > chosen.score) return std::nullopt;  // a NaN keeps the line
  OcrLine line;
  line.text = recognize::normalise_spaces(text);
  line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
  line.quad = box.quad;
  line.text_quad = box.text_quad;
  // The trimmed code points' columns (spaces map one to one).
  std::size_t first = 0, count = 0;
  core::for_each_code_point(std::string_view(chosen.text).substr(0, text.data() - chosen.text.data()),
                            [&](char32_t) { ++first; });
  core::for_each_code_point(line.text, [&](char32_t) { ++count; });
  if (first + count <= chosen.columns.size())
    line.columns.assign(chosen.columns.begin() + static_cast<std::ptrdiff_t>(first),
                        chosen.columns.begin() + static_cast<std::ptrdiff_t>(first + count));
  // A line read turned around runs from the box's right end to its left:
  // its columns count from the right.
  if (turned)
    for (float& at : line.columns) at = 1.0f - at;
  const float score = chosen.score * box.score * 100.0f;
  line.score = std::isnan(score) ? score : std::clamp(score, 0.0f, 100.0f);
  return line;
}

Result<std::optional<OcrLine>> recognize_box(const OcrImage& image, const ModelSet& models, float text_score,
                                             const TextBox& box) {
  Result<BoxReadings> readings = read_box(image, models, box);
  if (!readings) return fail(readings.error());
  const recognize::Reading& kept = chosen_reading(*readings, false);
  return line_of(kept, box, text_score, &kept != &readings->upright);
}

}  // namespace preprocess

Result<std::vector<OcrLine>> run_ocr(const ModelSet& models, const OcrImage& image) {
  const DetectorSettings settings = detect::settings_from_env();
  // The classifier and the recogniser load while detection runs.
  models.load_ahead(ModelKind::Classification);
  models.load_ahead(ModelKind::Recognition);
  Result<std::vector<TextBox>> boxes = detect::detect_text(models, image, settings);
  if (!boxes) return fail(boxes.error());
  auto readings = platform::parallel_map<preprocess::BoxReadings, PaddleError>(
      boxes->size(), [&](std::size_t i) { return preprocess::read_box(image, models, (*boxes)[i]); });
  if (!readings) return fail(readings.error());
  // Lines that read as well both ways follow the rest of the page.
  const bool page_turned = preprocess::page_reads_turned(*readings);
  std::vector<OcrLine> out;
  for (std::size_t i = 0; i < readings->size(); ++i) {
    const preprocess::BoxReadings& r = (*readings)[i];
    const recognize::Reading& kept = preprocess::chosen_reading(r, page_turned);
    if (auto line = preprocess::line_of(kept, (*boxes)[i], settings.text_score, &kept != &r.upright))
      out.push_back(std::move(*line));
  }
  return out;
}

}  // namespace pagewren::ocr::paddle
