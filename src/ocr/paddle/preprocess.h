#pragma once
// Image preparation of the in-process OCR engine: the triangle-filter
// resize, the conversion of an image into a model's input tensor, and the
// cutting of one text box out of the page image.
//
// Sizes: every output is bounded by its inputs (a crop by its box, at most
// a few times the page's area; a resize by the size asked). Allocation
// failure throws std::bad_alloc, which the engine adaptor reports.
#include <array>
#include <cstdint>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/image.h"

namespace pagewren::ocr::paddle::preprocess {

// Resamples `image` to width x height (both at least 1) with a separable
// triangle filter: the vertical pass first into a float intermediate, then
// the horizontal one. Along an axis with r = source / target size, output
// sample i is centred at m = (i + 0.5) r and takes the source samples j
// within max(1, r) of it, weighted by 1 - |j + 0.5 - m| / max(1, r) and
// normalised. An image already of that size is returned as it is. A large
// output (a page for detection) is made in bands of rows on the task pool;
// this and image_to_tensor give the same bytes on any number of cores.
OcrImage resize(const OcrImage& image, std::uint32_t width, std::uint32_t height);

// The tensor [1, 3, height, width], channels R, G, B, each element
// (byte / 255 - mean[c]) / std[c] in 32-bit floats.
Tensor image_to_tensor(const OcrImage& image, const std::array<float, 3>& mean, const std::array<float, 3>& std);

// The tensor of image_to_tensor for `image` resized to width x height and
// copied into the left columns of a canvas_width x height canvas of the grey
// level `fill` (width at most canvas_width): made in one pass, without the
// images between.
Tensor padded_tensor(const OcrImage& image, std::uint32_t width, std::uint32_t canvas_width, std::uint32_t height,
                     std::uint8_t fill, const std::array<float, 3>& mean, const std::array<float, 3>& std);

// The pixel at (x, y) with x and y clamped into the image, as R, G, B.
std::array<float, 3> sample_clamped(const OcrImage& image, std::int64_t x, std::int64_t y);

// The pixels under one box as a new image, never empty: the rectangle of
// its bounds when its angle is exactly 0 (level), else its corner
// quadrilateral warped onto an upright rectangle (bilinear). A box
// that covers no pixel, has a corner that is not finite, or would warp
// onto more than four times the image's area gives a 1 x 1 black image.
OcrImage crop_box(const OcrImage& image, const TextBox& box);

// The image turned by 180 degrees.
OcrImage turn_around(const OcrImage& image);

// The image turned counter-clockwise by `turn` quarter turns: text that
// ran `turn` quarter turns clockwise from left to right (OcrWord::turn)
// then runs left to right. Turns 1 and 3 exchange width and height.
OcrImage upright_image(const OcrImage& image, std::uint8_t turn);

// A point of the image upright_image() made from an image of width x
// height, back in that image.
Point from_upright(const Point& p, std::uint8_t turn, std::uint32_t width, std::uint32_t height);

}  // namespace pagewren::ocr::paddle::preprocess
