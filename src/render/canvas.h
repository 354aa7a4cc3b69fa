#pragma once
// Path painting on a canvas: fill with the non-zero or even-odd rule,
// stroke with a StrokeStyle in device pixels, and intersect the clip with a
// path's coverage. Paths arrive as the interpreter's segments in page space
// with a matrix M that is applied before the canvas transform D; painting
// uses T = M x D rounded to 32-bit floats.
//
// Nothing here fails on bad geometry: segments with non-finite coordinates
// and empty rectangles are skipped and an empty path paints nothing. Only
// clipping can fail, with LimitExceeded "clip masks too large" when the
// canvas's clip-mask budget is spent. Dash patterns are bounded: a period
// under kMinDashPeriod pixels or more than kMaxDashes dashes on one stroke
// strokes solid.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "content/interp.h"
#include "core/geometry.h"
#include "render/canvas_state.h"

namespace pagewren::render::canvas {

using content::interp::PathItem;

enum class Verb : std::uint8_t { Move, Line, Cubic, Close };

// A path in page space: Move and Line take one point, Cubic three (two
// controls, then the end), Close none.
struct Path {
  std::vector<Verb> verbs;
  std::vector<core::Point> points;
};

// The segments as one path: a segment that starts where the last drawn one
// ended (within 1e-6) continues its contour, any other starts a new one;
// rectangles are closed contours of their own. With `close` the last
// contour is closed. None for fewer than two verbs or non-finite bounds.
std::optional<Path> build_path(std::span<const PathItem> segments, bool close);

// Width and dash lengths in device pixels.
struct StrokeStyle {
  std::vector<float> dash;  // empty: solid
  float phase = 0.0f;
  float width = 1.0f;       // 0 or less: a hairline one pixel wide
  float miter_limit = 10.0f;
  std::uint8_t cap = 0;     // 0 butt, 1 round, 2 square
  std::uint8_t join = 0;    // 0 miter, 1 round, 2 bevel (taken modulo 4; 3 is miter)
  // The device direction of the user space's x axis: the side of the
  // square that square caps paint for a subpath of zero length.
  core::Point cap_axis{1.0, 0.0};
};

// Red, green, blue and alpha bytes, not premultiplied.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

inline constexpr float kMinDashPeriod = 0.1f;
inline constexpr double kMaxDashes = 1e6;

void fill_path(Canvas& canvas, std::span<const PathItem> segments, bool close, Rgba color, const core::Matrix& m,
               bool even_odd);
void stroke_path(Canvas& canvas, std::span<const PathItem> segments, bool close, Rgba color,
                 const StrokeStyle& style, const core::Matrix& m);
// A path already built in a space of its own (a glyph outline): `t` maps
// it to device pixels (the caller has rounded it). The stroke is laid in
// device space, so the style's width and dashes are device pixels.
void fill_transformed(Canvas& canvas, const Path& path, const core::Matrix& t, Rgba color, bool even_odd);
void stroke_transformed(Canvas& canvas, const Path& path, const core::Matrix& t, Rgba color,
                        const StrokeStyle& style);
// The non-zero coverage of the path under `t` into a width x height mask
// (rows top to bottom, zeroed first). False for a zero or oversized mask.
bool coverage_mask(const Path& path, const core::Matrix& t, std::uint32_t width, std::uint32_t height,
                   std::uint8_t* mask);

// Intersects the canvas clip with the path (always closed). No segments
// leave the clip unchanged; segments that give no area clip everything.
Status clip_path(Canvas& canvas, std::span<const PathItem> segments, const core::Matrix& m, bool even_odd);

// Intersects the canvas clip with the area the stroke of the segments
// covers (as stroke_path would paint it, dashes included).
Status clip_stroke(Canvas& canvas, std::span<const PathItem> segments, bool close, const StrokeStyle& style,
                   const core::Matrix& m);

// sqrt(|det(M x D)|) as a float; 1 when that is 0 or not finite.
float line_scale(const core::Matrix& m, const core::Matrix& d);

// The numbers of a dash text (the part between the brackets), each times
// `scale`, negative values and NaN as 0; tokens that are not numbers are
// skipped.
std::vector<float> dash_numbers(std::string_view text, float scale);

}  // namespace pagewren::render::canvas
