#pragma once
// Line orientation: every crop goes through the classifier, which scores
// "upright" and "turned by 180 degrees"; the crop is turned around only
// when the second is very likely (p > 0.9). The classifier sees the crop
// at height 48, its width kept in proportion up to 192 (wider lines are
// squeezed), padded with black to 192 x 48.
#include <cstdint>

#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::classify {

// The width a crop is resized to before it is padded to 192 x 48: its
// width at height 48, at most 192, at least 1.
std::uint32_t target_width(std::uint32_t width, std::uint32_t height);

// The probability of the turned class from the first two output values.
// Values both within [0, 1] are probabilities already; others are raw
// scores and go through a softmax (a NaN loses the maximum to the other).
float turned_probability(float upright, float turned);

// The crop to recognise: `crop` itself, or turned by 180 degrees.
// Errors: "paddle: cls inference failed: {}", "paddle: bad cls output: {}".
Result<OcrImage> classify_orientation(const ModelSet& models, OcrImage crop);

}  // namespace pagewren::ocr::paddle::classify
