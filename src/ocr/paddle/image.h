#pragma once
// The records every stage of the in-process OCR engine shares: the RGB
// image it reads and the float tensors it hands to the models.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocr/paddle/error.h"

namespace pagewren::ocr::paddle {

// An RGB raster: 3 bytes per pixel, rows top to bottom, packed; never empty
// (both sides at least 1).
struct OcrImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Takes the bytes when both sides are nonzero and there are exactly
  // width x height x 3 of them; InvalidArgument otherwise.
  static Result<OcrImage> from_rgb(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes);
  // A width x height image of one colour (not checked: sides at least 1).
  static OcrImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t value);

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// A float tensor, row-major.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

}  // namespace pagewren::ocr::paddle
