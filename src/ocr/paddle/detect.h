#pragma once
// Text detection: the page image is resized so that its shorter side
// becomes `limit_side` (its longer side at most about 2,000, both sides
// multiples of 32), normalised, and run through the detection model; the
// probability map it returns becomes boxes (boxes.h), which are merged when
// the settings ask for it and put into reading order.
//
// Pages much larger than a sheet (a poster, several pages side by side)
// would shrink their text past detection that way. When the resolution the
// image was rendered at is known, the image is never detected at fewer than
// kMinDetectionDpi pixels per inch (what a letter page gets from the
// shorter side rule); an image that then exceeds the model's input is
// detected in overlapping tiles (kTileOverlap model pixels), and the lines
// cut by a tile's edge are joined again.
//
// Runs on the calling thread. The model input is at most 2016 x 2016; the
// tiles of a page are detected one after another.
#include <cstdint>
#include <vector>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"
#include "ocr/paddle/settings.h"

namespace pagewren::ocr::paddle::detect {

struct TargetSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The model input size for a raster of width x height.
TargetSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit_side);

inline constexpr float kMinDetectionDpi = 86.0f;
inline constexpr double kTileOverlap = 160.0;

// A part of the image detected on its own, and its model input size.
struct Tile {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  TargetSize input;
};
struct DetectionPlan {
  std::vector<Tile> tiles;  // one tile of the whole image, or a grid row by row
};
// How an image of width x height rendered at `dpi` (0: unknown) is detected.
DetectionPlan plan_detection(std::uint32_t width, std::uint32_t height, std::uint32_t limit_side, float dpi);

// Boxes of `image` in reading order. Errors: the model fetch's own,
// "paddle: detection inference failed: {}", "paddle: bad detection
// output: {}", "paddle: unexpected detection output rank {}".
Result<std::vector<TextBox>> detect_text(const ModelSet& models, const OcrImage& image,
                                         const DetectorSettings& settings, float dpi = 0);

// Joins boxes whose gaps are within mx (across) and my (down) box heights
// into level boxes clamped to width x height; every box comes back level
// (angle 0), also one left alone. Needs at least two boxes to do anything.
std::vector<TextBox> merge_boxes(const std::vector<TextBox>& boxes, float mx, float my, std::uint32_t width,
                                 std::uint32_t height);

// Sorts into rows (by centre height, a row taking the boxes within half
// the smaller height of its first box) and each row left to right.
void reading_order(std::vector<TextBox>& boxes);

}  // namespace pagewren::ocr::paddle::detect
