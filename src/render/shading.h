#pragma once
// Shadings read from a recorded `sh` (or a shading pattern) into a
// device-independent description that every output device draws from:
// axial and radial shadings (ShadingType 2, 3) by their geometry, /Extend
// and /Domain; function-based shadings (1) by their /Domain rectangle and
// /Matrix; the triangle and patch meshes (4 to 7) decoded from their
// stream (shading_mesh.h). All of them carry an optional /BBox and the
// colour through the shading's function (or one function per colour
// component) or, for meshes without a function, the colour components of
// each vertex, in the shading's colour space.
//
// Reading never fails: a shading of an unknown type, with too few /Coords,
// without a usable /Function where one is needed, or a mesh whose data
// gives no triangle or patch gives none. Functions are bounded by the
// function parser's own limits, meshes by the mesh decoder's.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "content/interp.h"
#include "core/colorspace.h"
#include "core/function.h"
#include "core/geometry.h"
#include "core/store.h"
#include "render/shading_mesh.h"

namespace pagewren::render {

// How many function outputs make one colour, for spaces that do not parse.
enum class ColorModel : std::uint8_t { Gray, RGB, CMYK };

// "G", "CalGray", "DeviceGray": Gray; "CMYK", "DeviceCMYK": CMYK; any other
// name RGB.
ColorModel shading_color_model(std::string_view family);

// The colour of a shading at a function input.
struct ShadingColor {
  std::vector<core::PdfFunction> functions;  // one, or one per component
  std::optional<core::ColorSpace> space;     // none: `model` decides
  ColorModel model = ColorModel::RGB;

  // Red, green, blue at function input `x`; missing outputs read as 0.
  core::colorspace::Rgb8 at(float x) const;
  // The same at several inputs (function-based shadings take two).
  core::colorspace::Rgb8 at(std::span<const float> inputs) const;
  // Colour components in the shading's space (meshes without a function).
  core::colorspace::Rgb8 of_components(std::span<const float> components) const;
};

struct Shading {
  enum class Kind : std::uint8_t { Axial, Radial, Function, Mesh };
  Kind kind = Kind::Axial;
  // Axial: x0 y0 x1 y1 (the last two unused); radial: x0 y0 r0 x1 y1 r1;
  // function-based: the /Domain rectangle x0 x1 y0 y1 (the last two unused).
  std::array<double, 6> coords{};
  bool extend_start = false;
  bool extend_end = false;
  double t0 = 0.0;  // /Domain
  double t1 = 1.0;
  std::optional<core::Rect> bbox;  // shading space
  ShadingColor color;
  core::Matrix matrix;  // shading space to page space
  // Function-based: /Matrix, from the space of the domain to shading space.
  core::Matrix function_matrix;
  std::uint8_t alpha = 255;
  // Meshes: the decoded triangles and patches, in shading space.
  std::shared_ptr<const Mesh> mesh;

  // The function input for parameter s in 0..1.
  float input_at(double s) const { return static_cast<float>(t0 + s * (t1 - t0)); }
};

// The entry as a Boolean: the direct value when it is one, else false.
bool dict_flag(const core::Dictionary& dict, std::string_view key);

// The Integer and Real elements of an array, in order (others skipped).
std::vector<double> numbers_f64(std::span<const core::PdfObject> elements);
std::vector<float> numbers_f32(std::span<const core::PdfObject> elements);

// How much a reading refuses. Drawable: shadings that cannot be drawn
// (negative or vanishing radii, non-finite coordinates, no usable
// function) give none. Lenient: only another type or too few coordinates
// give none; a missing or unusable function leaves `color.functions`
// empty, for outputs that describe the shading rather than paint it.
enum class ShadingReading : std::uint8_t { Drawable, Lenient };

// The shading of a recorded `sh`, its matrix followed by `after`.
std::optional<Shading> read_shading(core::DocumentStore& store, const content::interp::display::Shading& op,
                                    const core::Matrix& after, ShadingReading reading = ShadingReading::Drawable);

// `count` evenly spaced stops (position 0 to 1, at least 2) with their
// colours and the alpha as floats 0..1: for outputs that interpolate
// gradients themselves.
struct GradientStop {
  float position = 0.0f;
  std::array<float, 4> rgba{};
};
std::vector<GradientStop> gradient_stops(const Shading& shading, std::size_t count = 33);

}  // namespace pagewren::render
