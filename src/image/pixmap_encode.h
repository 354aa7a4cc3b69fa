#pragma once
// Pixmaps as image files: PNG (libpng, fast compression, a filter chosen per
// row, no chunks beyond IHDR, IDAT and IEND), raw PNM (P5 gray, P6 colour)
// and PAM (P7, samples exactly as stored).
//
// CMYK becomes RGB for PNG and PNM by cmyk_to_rgb; PNM drops alpha. Gray and
// RGB rows are handed to the encoders where they lie; conversions work a row
// at a time. The functions only read the pixmap, so any number may run at
// once over one buffer.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image/pixmap.h"

namespace pagewren::image::pixmap {

// The one CMYK approximation of the image layer, in bytes:
// r = (255 - c) * kr / 255 with kr = (255 - k) * 221 / 255 + 34, g and b
// likewise with kgb = (255 - k) * 224 / 255 + 31. (0, 0, 0, 255) gives
// (34, 31, 31).
constexpr std::array<std::uint8_t, 3> cmyk_to_rgb(std::uint8_t c, std::uint8_t m, std::uint8_t y,
                                                  std::uint8_t k) {
  const unsigned kr = (255u - k) * 221u / 255u + 34u;
  const unsigned kgb = (255u - k) * 224u / 255u + 31u;
  return {static_cast<std::uint8_t>((255u - c) * kr / 255u), static_cast<std::uint8_t>((255u - m) * kgb / 255u),
          static_cast<std::uint8_t>((255u - y) * kgb / 255u)};
}

// The colour bytes without alpha: the pixmap's own bytes when it has none,
// otherwise a new vector of the first components of every pixel.
struct ColorSamples {
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> bytes;
};
Result<ColorSamples> color_only_samples(const Pixmap& p);

// Appends the PNG file to `out`. Decode "Pixmap" "PNG encode failed".
Status encode_png(const Pixmap& p, std::vector<std::uint8_t>& out);
Result<std::vector<std::uint8_t>> encode_png_vec(const Pixmap& p);
// The same PNG with a pHYs chunk after IHDR recording `dpi` pixels per
// inch on both axes (as pixels per metre, rounded), for readers that size
// the print from it. A `dpi` that is not finite and positive, or beyond
// what the chunk holds, writes no chunk.
Result<std::vector<std::uint8_t>> encode_png_vec(const Pixmap& p, double dpi);

// "png", "pnm", "ppm", "pgm" or "pam" in any ASCII letter case; PNM's kind
// follows the colour space, not the name. Unsupported "Pixmap::tobytes
// format" for any other name.
Result<std::vector<std::uint8_t>> tobytes(const Pixmap& p, std::string_view format);

}  // namespace pagewren::image::pixmap
