#include "ocr/paddle/classify.h"

#include <algorithm>
#include <cmath>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/preprocess.h"

namespace pagewren::ocr::paddle::classify {

namespace {
constexpr std::uint32_t kHeight = kClassifierHeight;
constexpr std::uint32_t kWidth = kClassifierWidth;
constexpr float kTurnAbove = 0.9f;
}  // namespace

std::uint32_t target_width(std::uint32_t width, std::uint32_t height) {
  const float t = static_cast<float>(std::max<std::uint32_t>(width, 1)) * static_cast<float>(kHeight) /
                  static_cast<float>(std::max<std::uint32_t>(height, 1));
  const std::uint32_t rounded = detect::round_u32(t);
  return rounded == 0 ? 1 : std::min(rounded, kWidth);
}

float turned_probability(float a, float b) {
  if (a >= 0 && a <= 1 && b >= 0 && b <= 1) return b;
  const float m = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  const float ea = std::exp(a - m);
  const float eb = std::exp(b - m);
  return eb / (ea + eb);
}

Result<OcrImage> classify_orientation(const ModelSet& models, OcrImage crop) {
  const std::uint32_t t = target_width(crop.width, crop.height);
  const OcrImage canvas = preprocess::pad_right(preprocess::resize(crop, t, kHeight), kWidth, kHeight, 0);
  const Tensor input = preprocess::image_to_tensor(canvas, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  Result<ModelHandle> handle = models.cls_model();
  if (!handle) return fail(handle.error());
  auto out = model::run(**handle, input);
  if (!out) {
    const bool bad_output = out.error().stage == RunError::Stage::Output;
    return unsupported((bad_output ? "paddle: bad cls output: " : "paddle: cls inference failed: ") + out.error().message);
  }
  if (out->values.size() < 2) return crop;
  const float p = turned_probability(out->values[0], out->values[1]);
  if (p > kTurnAbove) return preprocess::turn_around(crop);
  return crop;
}

}  // namespace pagewren::ocr::paddle::classify
