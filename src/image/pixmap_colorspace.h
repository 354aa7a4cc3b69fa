#pragma once
// Decoded images to pixmaps through their colour space: device images keep
// their components (with /Decode applied), every other space (Lab,
// Separation, DeviceN, Indexed) is evaluated to RGB; and a soft mask becomes
// the alpha channel.
//
// One pass over the pixels into a buffer allocated once at its final size.
// Colours are evaluated by the core's colour-space conversion; for
// one-component images of at most 8 bits each possible sample value is
// evaluated once and looked up.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/colorspace.h"
#include "image/pixmap.h"

namespace pagewren::image::pixmap {

using DecodePairs = std::vector<std::pair<float, float>>;

// Whether the space belongs to the device group: none, DeviceGray,
// DeviceRGB or DeviceCMYK.
bool is_device(const std::optional<core::ColorSpace>& space);

// Device group (no space, DeviceGray, DeviceRGB, DeviceCMYK): the component
// count chooses Gray, RGB or CMYK (else Decode "Pixmap" "unsupported
// component count"). Other spaces: an RGB pixmap; a space with 0 components
// is the same Decode error. Unpacking errors as in unpack_samples; Limit
// "pixmap sample size overflow".
Result<Pixmap> from_decoded_in_colorspace(const DecodedImage& image, const std::optional<core::ColorSpace>& space,
                                          const DecodePairs& decode);

// The pixmap with one alpha byte per pixel sampled from the mask by nearest
// neighbour (a short mask repeats its last byte). InvalidArgument "pixmap
// already has alpha", "empty soft-mask".
Result<Pixmap> apply_soft_mask(Pixmap&& pixmap, std::span<const std::uint8_t> mask, std::uint32_t mask_width,
                               std::uint32_t mask_height);

}  // namespace pagewren::image::pixmap
