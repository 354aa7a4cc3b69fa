#pragma once
// Line orientation: the classifier scores "upright" and "turned by 180
// degrees"; the second counts only when very likely (p > 0.9). It sees a
// crop at height 48, its width kept in proportion up to 192 and padded with
// black to 192 x 48. A line longer than one and a half such windows would
// be squeezed past recognition: it is judged by three windows of its own
// proportions (start, middle, end), the mean of their scores deciding. The
// classifier is often that sure of upright lines too (dense lines, short
// numbers: 9009 read turned is 6006), so the run reads a line it calls
// turned both ways and keeps the better reading (run.h); only
// classify_orientation turns on its word alone.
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

// The classifier's probability that the crop is turned by 180 degrees (the
// mean of its windows; 0 when it gives fewer than two values).
// Errors: "paddle: cls inference failed: {}", "paddle: bad cls output: {}".
Result<float> line_turned_probability(const ModelSet& models, const OcrImage& crop);

// Whether the classifier calls the crop turned by 180 degrees (false when
// it gives fewer than two values).
// Errors: "paddle: cls inference failed: {}", "paddle: bad cls output: {}".
Result<bool> looks_turned(const ModelSet& models, const OcrImage& crop);

// The crop as the classifier alone would have it: `crop` itself, or turned
// by 180 degrees. Errors as looks_turned.
Result<OcrImage> classify_orientation(const ModelSet& models, OcrImage crop);

}  // namespace pagewren::ocr::paddle::classify
