#pragma once
// Render targets: the request of a raster render (RenderOptions), the target
// a render draws on (a Canvas sized and placed for a page rectangle and
// rotation, plus the output format asked for), the canvas built over an
// existing RGB pixmap for replays, and the conversion of a finished target
// into a Pixmap in gray, RGB or CMYK with or without alpha.
//
// Limits, tested in this order: a zero side is InvalidArgument "zero render
// dimension"; more than 2^28 pixels, a side above 8,388,607 pixels (what the
// rasteriser's fixed-point coordinates address) or a buffer that cannot be
// allocated is LimitExceeded "render target too large" (with "render width
// too large" / "render height too large" for sides of 2^32 or more). Owned
// by one render call; no locks.
#include <cstdint>
#include <optional>

#include "core/geometry.h"
#include "image/pixmap.h"
#include "render/canvas_state.h"
#include "render/error.h"

namespace pagewren::render {

using image::PixmapColorspace;

struct RenderOptions {
  // When present (at least 1) it decides the scale alone: the matrix is
  // then ignored, its translation included.
  std::optional<std::uint32_t> dpi;
  core::Matrix matrix;
  // A rectangle of page space (the page as displayed, origin at its top
  // left, in points) to render alone: the target covers the pixels it
  // touches within the page, at whatever scale. A clip that does not
  // overlap the page leaves no pixel (an empty target).
  std::optional<core::Rect> clip;
  bool alpha = false;  // false: opaque on white; true: transparent background, alpha channel
  PixmapColorspace colorspace = PixmapColorspace::RGB;
};

struct RenderTarget {
  Canvas canvas;
  bool alpha = false;
  PixmapColorspace colorspace = PixmapColorspace::RGB;

  // Sizes, places, allocates and clears a target for the page rectangle
  // and the page rotation (90, 180 and 270 rotate; any other value is 0).
  static Result<RenderTarget> create(const core::Rect& page, std::int64_t rotation, const RenderOptions& options);
  // A canvas over a copy of an RGB or RGBA pixmap's samples (premultiplied),
  // with the given transform. The target must pass check_replay_target and
  // hold at most the render pixel cap ("replay target too large").
  static Result<RenderTarget> from_replay_target(const image::Pixmap& target, const core::Matrix& transform);
  // The finished target as a pixmap. With a replay target, pixels that
  // nothing changed keep the target's exact bytes.
  Result<image::Pixmap> into_pixmap(const image::Pixmap* replay = nullptr) &&;
};

// An RGB pixmap (3 bytes a pixel, or 4 with a straight alpha) in another
// colour space by the conversion a finished render's pixels take, so that
// pixels sampled outside the rasteriser come out as a render would give
// them; an RGB request gives the pixmap itself. InvalidArgument "pixmap is
// not RGB" for any other input.
Result<image::Pixmap> convert_rgb_pixmap(const image::Pixmap& rgb, PixmapColorspace colorspace);

// Whether a pixmap can be a replay target: RGB with 3 or 4 bytes a pixel
// (Unsupported "replay target must be RGB or RGBA"), a sample count that
// fits 64 bits (LimitExceeded "replay target storage overflow") and samples
// laid out without padding (InvalidArgument "invalid replay target sample
// storage").
Status check_replay_target(const image::Pixmap& target);

// The size and transform of the target for the page rectangle, rotation
// and options, before any limit is checked: each side the page extent times
// the scale's diagonal element, rounded half away from zero, at least 1 and
// saturating; a matrix that turns, shears or mirrors (core::turns_or_mirrors)
// instead sizes the target to the bounding box of the page it maps and
// moves that box's top left to the origin (its translation drops out). A
// clip, cut to the page, becomes the device pixels it touches (edges
// rounded outwards); they make the target, and (x, y) is where its top-left
// pixel sits in the unclipped render. A clip that does not overlap the page
// gives width and height 0. The fast road of image-only pages sizes its
// pixmaps by this too.
struct TargetSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  core::Matrix transform;
  std::int64_t x = 0;
  std::int64_t y = 0;
};
TargetSize target_size(const core::Rect& page, std::int64_t rotation, const RenderOptions& options);

// The page-to-target transform of a rotation: page space to unscaled device
// space with the origin at the top left.
core::Matrix rotation_base(const core::Rect& page, std::int64_t rotation);

}  // namespace pagewren::render
