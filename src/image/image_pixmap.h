#pragma once
// Pixmaps of image XObjects and inline images: decode (codecs.h), then
// build. Images whose filter chain ends in DCTDecode or JPXDecode become
// pixmaps by their component count alone (the JPEG decoder has applied
// /Decode already), except in a Separation or DeviceN space, whose tint
// transform they go through; all others through their /ColorSpace and
// /Decode (pixmap_colorspace.h). Soft masks are not applied here.
#include <optional>
#include <string>
#include <vector>

#include "core/colorspace.h"
#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "image/pixmap_colorspace.h"

namespace pagewren::image::codecs {

// `resources`: the resources in force where the image is painted, through
// which an inline image's named colour space is found; none for XObjects.
// With `damage`, an image that decoded only in part says so there (what
// the decoder said; see DecodedImage::damage).
Result<Pixmap> image_pixmap_from_stream(core::DocumentStore& store, const core::Dictionary& image,
                                        core::BytesView stored, const core::Dictionary* resources = nullptr,
                                        std::optional<std::string>* damage = nullptr);
Result<Pixmap> image_pixmap_from_decoded(core::DocumentStore& store, const core::Dictionary& image,
                                         const DecodedImage& decoded, const core::Dictionary* resources = nullptr);

// An image's soft mask: one gray sample per mask pixel, its /Decode
// applied (so [1 0] inverts it), and the mask's size.
struct SoftMaskSamples {
  std::vector<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The /SMask of an image dictionary when it is a reference to a stream
// that decodes to one component; none otherwise.
std::optional<SoftMaskSamples> soft_mask_samples(core::DocumentStore& store, const core::Dictionary& image);

// /Filter (else /F): its name, or an array's last element when that is a
// name, is DCTDecode, DCT, JPXDecode or JPX.
bool ends_in_dct_or_jpx(core::DocumentStore& store, const core::Dictionary& image);
// /ColorSpace (else /CS) parsed; none when absent or not understood.
std::optional<core::ColorSpace> image_colorspace(core::DocumentStore& store, const core::Dictionary& image,
                                                 const core::Dictionary* resources = nullptr);
// /Decode (else /D): its numbers two at a time (an odd last one dropped).
pixmap::DecodePairs image_decode_pairs(core::DocumentStore& store, const core::Dictionary& image);

// The Integer and Real items of a list, in order, other items skipped.
std::vector<double> collect_f64_numbers(const core::Array& items);
std::vector<float> collect_f32_numbers(const core::Array& items);
// Two at a time; an odd last number is dropped.
pixmap::DecodePairs pair_chunks(const std::vector<float>& numbers);

}  // namespace pagewren::image::codecs
