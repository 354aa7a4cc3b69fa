#pragma once
// JPXDecode: a JP2 file or a bare JPEG 2000 codestream to 8-bit samples, by
// OpenJPEG (single-threaded, messages silenced). Palettes are applied,
// subsampled components are expanded to full size, sYCC becomes RGB and an
// alpha channel is dropped. The image dictionary is not consulted.
//
// The size is checked after the header and before decoding: at most
// kMaxPixels pixels, and OpenJPEG's own 32-bit component planes at most
// 1 GiB in all.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image {

// Unsupported "JPXDecode" for data that is neither container, cannot be
// parsed or cannot be decoded; Decode "JPXDecode" "zero image dimension",
// "JPX output size mismatch"; Limit "image pixel count exceeds cap".
Result<DecodedImage> decode_jpx(core::BytesView data);

// What decode_jpx_planes keeps that decode_jpx does not.
struct JpxOptions {
  // The samples as stored, palette not applied: the indices of an image
  // whose PDF colour space is /Indexed, one byte each (not scaled).
  bool indices = false;
  // The alpha channel, returned apart (8 bits a pixel, rows from the top).
  bool alpha = false;
};

struct JpxPlanes {
  DecodedImage image;
  std::optional<std::vector<std::uint8_t>> alpha;  // with JpxOptions::alpha, when the image has one
};

Result<JpxPlanes> decode_jpx_planes(core::BytesView data, const JpxOptions& options);

// The codec table's entry: decode_jpx of the data.
Result<DecodedImage> decode_jpx_stage(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image);

// Samples of n + 1 interleaved channels without the last of each pixel.
std::vector<std::uint8_t> drop_last_channel(const std::vector<std::uint8_t>& samples, unsigned kept);

}  // namespace pagewren::image
