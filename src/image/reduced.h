#pragma once
// Images too large to decode whole (more than kMaxPixels pixels) read at a
// reduced size: the samples are inflated and un-predicted row by row and
// averaged over blocks of factor x factor pixels, so memory holds one input
// row and one band of sums, never the whole image. Renderers draw such an
// image at the resolution it is shown at, which a page target (itself at
// most kMaxPixels) never needs exceeded.
//
// Read this way: images without a filter or with FlateDecode alone (its PNG
// or TIFF predictor undone), 1 to 16 bits per component, in any colour
// space whose components average (not Indexed). The result has 8-bit
// samples in the image's own colour space (each component scaled from its
// bit depth to 0..255, then averaged), for the same conversion as the full
// image (its /Decode is linear, so averaging first changes nothing).
//
// Errors: Unsupported "image too large to read reduced: {why}" for an image
// this cannot read (another filter, an indexed colour space, a stencil
// mask, a predictor that does not match the samples); Decode "Image"
// "truncated sample data" or the inflater's "corrupt deflate data" for data
// that does not give every row; Limit "image row too large to read
// reduced" for a row of more than a gigabyte. No locks; the store is read
// through its own.
#include <cstdint>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image::codecs {

// The image's samples averaged over factor x factor blocks (factor at
// least 1): ceil(width / factor) x ceil(height / factor) pixels.
Result<DecodedImage> decode_reduced(core::DocumentStore& store, const core::Dictionary& image,
                                    core::BytesView stored, std::uint32_t factor,
                                    const core::Dictionary* resources = nullptr);

// The smallest factor whose reduced image holds at most kMaxPixels pixels.
std::uint32_t factor_within_cap(std::uint64_t width, std::uint64_t height);

}  // namespace pagewren::image::codecs
