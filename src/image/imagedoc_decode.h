#pragma once
// What the image-file decoders share: the caps on decoded rasters, the
// per-file pixel budget, raster frames from interleaved samples, and the
// decoders that live in files of their own.
#include <cstdint>
#include <vector>

#include "image/imagedoc.h"

namespace pagewren::image::imagedoc {

// Pixels decoded for one file, summed over its frames.
struct PixelBudget {
  std::uint64_t used = 0;
  std::uint64_t cap = kMaxFilePixels;
  // Limit "image pixel count exceeds cap" once the sum passes the cap.
  Status take(std::uint64_t pixels);
};

// Decode "image" "zero-sized image"; Limit "image dimension exceeds cap",
// "image pixel count exceeds cap".
Status check_size(std::uint32_t width, std::uint32_t height);
// check_size, then the pixels taken from the budget.
Status check_raster(std::uint32_t width, std::uint32_t height, PixelBudget& budget);

// 1 gray, 2 gray + alpha, 3 RGB or 4 RGB + alpha bytes per pixel; alpha is
// split off (and kept even when all opaque).
RasterFrame frame_from_samples(std::vector<std::uint8_t>&& samples, std::uint32_t width, std::uint32_t height,
                               int channels, Dpi dpi);

// BMP: Decode "BMP" "decode failed" for anything it cannot read.
Result<ImageFrame> bmp_frame(core::BytesView data, PixelBudget& budget);
// TIFF: every page in chain order; the budget is taken for all pages before
// the first is decoded.
Status tiff_frames(core::BytesView data, PixelBudget& budget, const FrameSink& sink);

}  // namespace pagewren::image::imagedoc
