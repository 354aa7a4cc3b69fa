/*
 * Estimates how likely a line crop is to be upside down and turns it on request. Control runs
 * inward: classify_orientation asks looks_turned, which holds the result of
 * line_turned_probability against a fixed limit, and that runs the model on the whole crop or on
 * three windows cut from it. An error from any model call travels back up through Result, so a
 * partial mean is never returned. No state is kept between calls.
 */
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
  // Limited at both ends: a 100 x 32 crop gives 150, 1000 x 50 gives 960 and so 192, and 1 x 200
  // gives 0.24, which rounds to 0 and becomes 1.
  return rounded == 0 ? 1 : std::min(rounded, kWidth);
}

float turned_probability(float a, float b) {
  if (a >= 0 && a <= 1 && b >= 0 && b <= 1) return b;
  // Subtracting the larger score keeps both exponents at or below 0, so large scores can't
  // overflow exp. Scores 1 and 3 give e^-2 = 0.135 and 1, hence 1 / 1.135 = 0.88. A NaN score
  // still makes the result NaN.
  const float m = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  const float ea = std::exp(a - m);
  const float eb = std::exp(b - m);
  return eb / (ea + eb);
}

namespace {

// The classifier's probability that `crop` is turned.
Result<float> turned_probability_of(const ModelSet& models, const OcrImage& crop) {
  const std::uint32_t t = target_width(crop.width, crop.height);
  const Tensor input =
      preprocess::padded_tensor(crop, t, kWidth, kHeight, 0, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  Result<ModelHandle> handle = models.cls_model();
  if (!handle) return fail(handle.error());
  auto out = model::run(**handle, input);
  if (!out) {
    const bool bad_output = out.error().stage == RunError::Stage::Output;
    return unsupported((bad_output ? "paddle: bad cls output: " : "paddle: cls inference failed: ") + out.error().message);
  }
  if (out->values.size() < 2) return 0.0f;
  return turned_probability(out->values[0], out->values[1]);
}

// Columns [x0, x0 + width) of the image.
OcrImage columns(const OcrImage& image, std::uint32_t x0, std::uint32_t width) {
  OcrImage out = OcrImage::filled(width, image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::copy_n(image.at(x0, y), std::size_t{width} * 3, out.pixels.data() + (std::size_t{y} * width) * 3);
  return out;
}

}  // namespace

Result<float> line_turned_probability(const ModelSet& models, const OcrImage& crop) {
  // A line much longer than the classifier's window would be squeezed into
  // it past recognition; it is judged by three windows of its own
  // proportions instead (its start, middle and end), their mean deciding.
  const std::uint64_t window = std::uint64_t{crop.height} * kWidth / kHeight;
  // The window is four crop heights wide and is 0 for a crop of height 0. At height 40 it is 160:
  // a crop up to 240 wide is judged whole, one 300 wide by windows starting at 0, 70 and 140.
  if (window == 0 || crop.width <= window + window / 2) return turned_probability_of(models, crop);
  const auto w = static_cast<std::uint32_t>(window);
  float sum = 0;
  for (const std::uint32_t x0 : {0u, (crop.width - w) / 2, crop.width - w}) {
    Result<float> p = turned_probability_of(models, columns(crop, x0, w));
    if (!p) return fail(p.error());
    sum += *p;
  }
  return sum / 3.0f;
}

Result<bool> looks_turned(const ModelSet& models, const OcrImage& crop) {
  Result<float> p = line_turned_probability(models, crop);
  if (!p) return fail(p.error());
  // A NaN probability compares false, so such a crop counts as upright.
  return *p > kTurnAbove;
}

Result<OcrImage> classify_orientation(const ModelSet& models, OcrImage crop) {
  Result<bool> turned = looks_turned(models, crop);
  if (!turned) return fail(turned.error());
  if (*turned) return preprocess::turn_around(crop);
  return crop;
}

}  // namespace pagewren::ocr::paddle::classify
