#pragma once
// Images and stencil masks painted on a canvas. A source arrives as rows of
// premultiplied RGBA (converted from a pixmap, or built from one-bit stencil
// samples in the fill colour), is placed by the image matrix (the image's
// unit square to page space, then the canvas transform) and sampled at
// each device pixel inside the image's parallelogram and the clip:
// bilinearly, or, where no smoothing is asked for (/Interpolate), with sharp
// pixel edges along the axes on which the source is enlarged (each device
// pixel takes the source pixel it falls in): always for stencil masks, and
// for images once an axis is enlarged four times or more (less enlarged
// images stay smooth, as common viewers draw them). An image drawn more
// than twice smaller than its pixels is first
// box-averaged by whole factors, so minified images do not alias and their
// working copy stays small.
//
// The replays of a recording keep, per placement drawn a second time, the
// samples of every device pixel the image may cover (SamplesHome,
// kept_images.h), and later replays at the same placement copy them instead
// of sampling again: the same bytes, so the same pixels.
//
// Refusals: zero sizes ("zero image dimension"), short stencil data
// ("stencil mask buffer too short"); a degenerate or non-finite placement
// and zero opacity draw nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/geometry.h"
#include "image/pixmap.h"
#include "render/canvas_state.h"
#include "render/error.h"

namespace pagewren::render {

class KeptImages;

// Where the device-ready samples of a placement are kept: the recording's
// images, the image's key there, and for a stencil its paint (colour and
// painting bit). No images: sample afresh.
struct SamplesHome {
  KeptImages* images = nullptr;
  std::uint64_t key = 0;
  std::uint32_t paint = 0;
};

// Writes source row y (0 = top) as width x 4 premultiplied RGBA bytes.
using RowSource = std::function<void(std::uint32_t y, std::uint8_t* rgba)>;

// Image pixels to device pixels: (1/w, 0, 0, -1/h, 0, 1) x M x D, each
// element rounded to a 32-bit float; none when an element is not finite or
// the determinant is below 1e-12.
std::optional<core::Matrix> image_transform(std::uint32_t width, std::uint32_t height, const core::Matrix& m,
                                            const core::Matrix& d);

// How a source drawn larger than its pixels is sampled.
enum class Enlarging : std::uint8_t {
  Smooth,             // bilinearly (/Interpolate)
  Sharp,              // the source pixel each device pixel falls in (stencil masks)
  SharpFromFourfold,  // sharp once an axis is enlarged four times, else smooth (images)
};

Status paint_rows(Canvas& canvas, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                  const core::Matrix& m, std::uint8_t alpha, const SamplesHome& home = {},
                  Enlarging enlarging = Enlarging::Smooth);

// `interpolate`: the image asks for smoothing (/Interpolate true).
//
// A pixmap in gray, RGB or CMYK, with or without alpha, converted to
// premultiplied RGBA (CMYK by the image layer's one approximation) and
// painted. Refusals: "zero image dimension", "image pixmap build failed" (a
// width of 2^29 or more); samples shorter than the size draw nothing.
Status paint_pixmap(Canvas& canvas, const image::Pixmap& pixmap, const core::Matrix& m, std::uint8_t alpha,
                    const SamplesHome& home = {}, bool interpolate = false);

// Pixels whose bit equals `polarity` take (r, g, b); the others stay clear.
Status paint_stencil(Canvas& canvas, std::span<const std::uint8_t> bits, std::uint32_t width,
                     std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, const core::Matrix& m,
                     std::uint8_t alpha, std::uint8_t polarity, SamplesHome home = {},
                     bool interpolate = false);

}  // namespace pagewren::render
