// Axial and radial shadings as SVG gradients: one linearGradient or
// radialGradient in `defs`, and in the body a square of 200000 units around
// the shading space's origin filled with it, which the enclosing clip
// groups cut down to the painted area.
//
// Stops: a single exponential function of exponent 1 in DeviceGray or
// DeviceRGB interpolates linearly, so its two end colours are exact; every
// other colouring is sampled at 33 evenly spaced parameters through the
// same functions and colour spaces as the raster. A shading without a
// usable function runs from black to white (no /Function) or stays black.
//
// /Extend: with both ends extended SVG's padding continues the end colours.
// Otherwise the gradient is lengthened and an end that is not extended gets
// a hard transparent stop: the axial vector runs from parameter -1 to 3
// (the shading at offsets 0.25 to 0.5), the radial end circle doubles (the
// shading at offsets 0 to 0.5; SVG has no start radius, so only the far end
// can stop).
//
// Function-based and mesh shadings have no SVG form: they are drawn by the
// raster code into an image over their page-space bounds (cut to their
// /BBox) at kShadingImageScale pixels a unit, fewer when that would pass
// kMaxShadingImageSide pixels a side or kMaxShadingImagePixels in all, and
// the image is placed over those bounds.
#include <cmath>

#include "image/pixmap.h"
#include "render/canvas_state.h"
#include "render/gradient.h"
#include "render/svg_numbers.h"
#include "render/svg_writer.h"

namespace pagewren::render::svg {

namespace {

namespace cs = core::colorspace;

struct Stop {
  double offset = 0.0;
  std::uint32_t rgb = 0;
  bool transparent = false;
};

std::uint32_t packed(const cs::Rgb8& c) {
  return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]};
}

bool linear_exponential(const ShadingColor& color) {
  if (color.functions.size() != 1) return false;
  const auto* f = color.functions[0].get<cs::Exponential>();
  if (f == nullptr || f->n != 1.0f) return false;
  if (!color.space) return false;
  return std::holds_alternative<cs::DeviceGray>(color.space->value) ||
         std::holds_alternative<cs::DeviceRGB>(color.space->value);
}

// The shading's colours at parameters 0 to 1 (before any lengthening).
std::vector<Stop> colour_stops(const Shading& shading, bool without_function) {
  if (shading.color.functions.empty()) {
    return {Stop{0.0, 0x000000}, Stop{1.0, without_function ? 0xFFFFFFu : 0x000000u}};
  }
  if (linear_exponential(shading.color)) {
    return {Stop{0.0, packed(shading.color.at(shading.input_at(0.0)))},
            Stop{1.0, packed(shading.color.at(shading.input_at(1.0)))}};
  }
  std::vector<Stop> stops;
  constexpr int kSamples = 33;
  stops.reserve(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double s = static_cast<double>(i) / (kSamples - 1);
    stops.push_back(Stop{s, packed(shading.color.at(shading.input_at(s)))});
  }
  return stops;
}

void append_stop(std::string& out, const Stop& stop) {
  out.append("<stop offset=\"");
  append_number(out, stop.offset);
  out.append("\" stop-color=\"");
  append_color(out, stop.rgb);
  out.append(stop.transparent ? "\" stop-opacity=\"0\"/>" : "\"/>");
}

constexpr double kShadingImageScale = 2.0;
constexpr double kMaxShadingImageSide = 4096.0;
constexpr double kMaxShadingImagePixels = 4194304.0;

// The page-space box a function-based or mesh shading paints within; none
// when it is empty or not finite.
std::optional<core::Rect> painted_bounds(const Shading& sh) {
  core::Rect b{1e300, 1e300, -1e300, -1e300};
  auto add = [&](const core::Matrix& m, core::Point p) {
    const core::Point q = core::transform(m, p);
    b = core::Rect{std::min(b.x0, q.x), std::min(b.y0, q.y), std::max(b.x1, q.x), std::max(b.y1, q.y)};
  };
  if (sh.kind == Shading::Kind::Function) {
    const core::Matrix m = core::concat(sh.function_matrix, sh.matrix);
    for (double x : {sh.coords[0], sh.coords[1]}) {
      for (double y : {sh.coords[2], sh.coords[3]}) add(m, core::Point{x, y});
    }
  } else if (sh.mesh) {
    for (const core::Point& p : sh.mesh->points) add(sh.matrix, p);
    for (const Mesh::Patch& patch : sh.mesh->patches) {
      for (const core::Point& p : patch.points) add(sh.matrix, p);
    }
  }
  if (sh.bbox) {
    core::Rect own = b;
    b = core::Rect{1e300, 1e300, -1e300, -1e300};
    for (double x : {sh.bbox->x0, sh.bbox->x1}) {
      for (double y : {sh.bbox->y0, sh.bbox->y1}) add(sh.matrix, core::Point{x, y});
    }
    b = core::Rect{std::max(b.x0, own.x0), std::max(b.y0, own.y0), std::min(b.x1, own.x1), std::min(b.y1, own.y1)};
  }
  if (!(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1))) return std::nullopt;
  if (!(b.x1 > b.x0 && b.y1 > b.y0)) return std::nullopt;
  return b;
}

void append_attribute(std::string& out, std::string_view name, double value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_number(out, value);
  out.push_back('"');
}

}  // namespace

Status SvgWriter::shading_op(core::DocumentStore& store, const content::interp::display::Shading& op,
                             const core::Matrix& after) {
  // The id is taken first, so every shading, written or not, uses one.
  const std::uint32_t id = ++next_id;
  if (auto shading = read_shading(store, op, after, ShadingReading::Lenient)) {
    if (shading->kind == Shading::Kind::Function || shading->kind == Shading::Kind::Mesh) {
      write_shading_image(*shading);
    } else {
      write_gradient(id, *shading, !op.dict.contains("Function"));
    }
  }
  return {};
}

Status SvgWriter::draw_shading(const Shading& shading) {
  const std::uint32_t id = ++next_id;
  if (shading.kind == Shading::Kind::Function || shading.kind == Shading::Kind::Mesh) {
    write_shading_image(shading);
  } else {
    write_gradient(id, shading, false);
  }
  return {};
}

void SvgWriter::write_shading_image(const Shading& shading) {
  const auto bounds = painted_bounds(shading);
  if (!bounds) return;
  const double w = bounds->x1 - bounds->x0, h = bounds->y1 - bounds->y0;
  double scale = kShadingImageScale;
  scale = std::min({scale, kMaxShadingImageSide / w, kMaxShadingImageSide / h,
                    std::sqrt(kMaxShadingImagePixels / (w * h))});
  const auto width = static_cast<std::uint32_t>(std::clamp(std::ceil(w * scale), 1.0, kMaxShadingImageSide));
  const auto height = static_cast<std::uint32_t>(std::clamp(std::ceil(h * scale), 1.0, kMaxShadingImageSide));
  const double sx = width / w, sy = height / h;
  // Page space (y up) to the image's pixels (y down).
  const core::Matrix to_pixels{sx, 0, 0, -sy, -bounds->x0 * sx, bounds->y1 * sy};
  auto canvas = Canvas::blank(width, height, to_pixels);
  if (!canvas) return;
  Shading opaque = shading;
  opaque.alpha = 255;
  render::draw_shading(*canvas, opaque);
  auto pixmap = image::pixmap::new_blank(width, height, image::PixmapColorspace::RGB, true, 0);
  if (!pixmap) return;
  auto samples = image::pixmap::samples_mut(*pixmap);
  if (!samples) return;
  std::uint8_t* out = samples->data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* p = canvas->row(y);
    for (std::uint32_t x = 0; x < width; ++x, p += 4, out += 4) {
      const std::uint32_t a = p[3];
      for (int k = 0; k < 3; ++k) out[k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  // The image's unit square onto the bounds.
  write_image(*pixmap, core::Matrix{w, 0, 0, h, bounds->x0, bounds->y0}, shading.alpha);
}

void SvgWriter::write_gradient(std::uint32_t number, const Shading& shading, bool without_function) {
  const std::string id = "grad" + std::to_string(number);
  std::vector<Stop> stops = colour_stops(shading, without_function);
  const bool lengthen = !(shading.extend_start && shading.extend_end);
  const auto& c = shading.coords;
  std::string& d = defs;
  if (shading.kind == Shading::Kind::Axial) {
    double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3];
    if (lengthen) {
      const double dx = x1 - x0, dy = y1 - y0;
      x1 = x0 + 3 * dx;
      y1 = y0 + 3 * dy;
      x0 -= dx;
      y0 -= dy;
      for (Stop& s : stops) s.offset = 0.25 + s.offset * 0.25;
      if (!shading.extend_start) stops.insert(stops.begin(), Stop{0.25, stops.front().rgb, true});
      if (!shading.extend_end) stops.push_back(Stop{0.5, stops.back().rgb, true});
    }
    d.append("<linearGradient id=\"").append(id).append("\" gradientUnits=\"userSpaceOnUse\"");
    append_attribute(d, "x1", x0);
    append_attribute(d, "y1", y0);
    append_attribute(d, "x2", x1);
    append_attribute(d, "y2", y1);
    d.push_back('>');
    for (const Stop& s : stops) append_stop(d, s);
    d.append("</linearGradient>\n");
  } else {
    double cx = c[3], cy = c[4], r = c[5] > 0.0 ? c[5] : 0.0;
    if (lengthen) {
      cx = 2 * c[3] - c[0];
      cy = 2 * c[4] - c[1];
      r *= 2;
      for (Stop& s : stops) s.offset *= 0.5;
      if (!shading.extend_end) stops.push_back(Stop{0.5, stops.back().rgb, true});
    }
    d.append("<radialGradient id=\"").append(id).append("\" gradientUnits=\"userSpaceOnUse\"");
    append_attribute(d, "cx", cx);
    append_attribute(d, "cy", cy);
    append_attribute(d, "r", r);
    append_attribute(d, "fx", c[0]);
    append_attribute(d, "fy", c[1]);
    d.push_back('>');
    for (const Stop& s : stops) append_stop(d, s);
    d.append("</radialGradient>\n");
  }
  body.append("<g transform=\"matrix(");
  append_matrix(body, shading.matrix);
  body.append(")\"><rect x=\"-100000\" y=\"-100000\" width=\"200000\" height=\"200000\" fill=\"url(#");
  body.append(id).append(")\"");
  if (shading.alpha != 255) append_attribute(body, "fill-opacity", shading.alpha / 255.0);
  body.append("/></g>\n");
}

}  // namespace pagewren::render::svg
