#pragma once
// DCTDecode: JPEG data to 8-bit gray, RGB or CMYK samples (libjpeg-turbo,
// through jpeg_shim.c), with the image's /Decode array applied and the
// inversion of Adobe CMYK files.
//
// Sides above 16384 are refused from the header, before anything is
// allocated; the decoder's working memory is capped, and output rows are
// stored as they are decoded, so a file that ends early stops the decoding
// (it is an error, not an image padded with gray).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image::dct {

inline constexpr std::uint32_t kMaxJpegSide = 16384;

// Decode "DCTDecode": "invalid JPEG header", "unsupported JPEG component
// count", "unknown JPEG colorspace", "zero image dimension", "JPEG decode
// failed", "JPEG output size mismatch"; Limit "image pixel count exceeds cap".
Result<DecodedImage> decode_dct(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image);

// The same for a JPEG file on its own, with an optional decode array.
Result<DecodedImage> decode_jpeg(core::BytesView data, const std::optional<std::vector<double>>& numbers);

// /Decode, else /D, when it is a non-empty array of numbers only.
std::optional<std::vector<double>> read_decode_array(core::DocumentStore& store, const core::Dictionary& image);
// Remaps samples of n interleaved components by the first n pairs; nothing
// when fewer than 2n numbers are given or every pair is (0, 1).
void apply_decode_array(std::span<std::uint8_t> samples, unsigned n, std::span<const double> numbers);
// Four-component post-processing: the array when given, else inversion when
// `invert`.
void apply_cmyk_decode(std::span<std::uint8_t> samples, const std::optional<std::vector<double>>& numbers,
                       bool invert);
// An APP14 "Adobe" segment before the first start of scan.
bool has_adobe_app14(core::BytesView data);

}  // namespace pagewren::image::dct
