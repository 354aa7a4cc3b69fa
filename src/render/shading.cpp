/*
 * Turns a shading dictionary into a Shading and works out colours from it. The type picks which
 * geometry reader runs; the colour is read next, and mesh data last, since the layout of a mesh
 * vertex depends on whether the colour just stored has functions and how many components its space
 * has. Later colour lookups run the functions on an input and convert their outputs through the
 * colour space to RGB. Gradient stops are that same lookup repeated at even steps between t0 and
 * t1.
 */
#include "render/shading.h"

#include <algorithm>
#include <cmath>

namespace pagewren::render {

namespace {

using core::Dictionary;
using core::PdfObject;
namespace cs = core::colorspace;

// An entry with references followed; null when absent or unresolvable.
core::SharedObject entry(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  auto v = store.dict_get(dict, key);
  return v ? *v : nullptr;
}

// RGB leaves the switch for the last return, so a value outside the enumerators gives DeviceRGB
// too.
core::ColorSpace device_space_of(ColorModel m) {
  switch (m) {
    case ColorModel::Gray: return core::ColorSpace{cs::DeviceGray{}};
    case ColorModel::CMYK: return core::ColorSpace{cs::DeviceCMYK{}};
    case ColorModel::RGB: break;
  }
  return core::ColorSpace{cs::DeviceRGB{}};
}

// A colour space is a plain name or an array that starts with its family name: [/CalGray ...]
// gives Gray, while [/ICCBased ...] gives RGB whatever its component count. The answer picks a
// space only when the real one does not resolve.
ColorModel model_of(const PdfObject* value) {
  if (value == nullptr) return ColorModel::RGB;
  const core::Name* name = value->as_name();
  if (name == nullptr) {
    if (const core::Array* a = value->as_array(); a != nullptr && !a->empty()) name = (*a)[0].as_name();
  }
  return name ? shading_color_model(*name) : ColorModel::RGB;
}

// The colour of a shading. Without `need_function` a shading without a
// /Function (a mesh whose vertices carry their colours) is read too.
std::optional<ShadingColor> read_color(core::DocumentStore& store, const Dictionary& dict, bool need_function) {
  ShadingColor color;
  core::SharedObject function = entry(store, dict, "Function");
  if (!function && !need_function) {
    core::SharedObject space = entry(store, dict, "ColorSpace");
    color.model = model_of(space.get());
    if (space) color.space = cs::resolve(store, *space, nullptr, 0);
    // The device space stands in for one that is absent or does not resolve, so a colour returned
    // from here has its space set.
    if (!color.space) color.space = device_space_of(color.model);
    return color;
  }
  if (!function) return std::nullopt;
  if (const core::Array* list = function->as_array()) {
    // One single-output function per colour component.
    for (const PdfObject& item : *list) {
      auto f = cs::parse_function(store, item);
      if (!f) return std::nullopt;
      color.functions.push_back(std::move(*f));
      // The limit equals the size of the output array in ShadingColor::at. A 33rd function refuses
      // the whole colour rather than being dropped.
      if (color.functions.size() > 32) return std::nullopt;
    }
    // An empty list has to fail: later code takes an empty `functions` to mean that the vertices
    // carry their own colours.
    if (color.functions.empty()) return std::nullopt;
  } else {
    auto f = cs::parse_function(store, *function);
    if (!f) return std::nullopt;
    color.functions.push_back(std::move(*f));
  }
  core::SharedObject space = entry(store, dict, "ColorSpace");
  color.model = model_of(space.get());
  if (space) color.space = cs::resolve(store, *space, nullptr, 0);
  if (!color.space) color.space = device_space_of(color.model);
  return color;
}

}  // namespace

ColorModel shading_color_model(std::string_view family) {
  if (family == "G" || family == "CalGray" || family == "DeviceGray") return ColorModel::Gray;
  if (family == "CMYK" || family == "DeviceCMYK") return ColorModel::CMYK;
  return ColorModel::RGB;
}

cs::Rgb8 ShadingColor::at(float x) const {
  const float input[1] = {x};
  return at(input);
}

cs::Rgb8 ShadingColor::at(std::span<const float> inputs) const {
  std::array<float, 32> out{};
  // A single function delivers all components in one call; with several, function i supplies
  // component i alone. With no functions the loop does nothing, and the result is the colour of
  // all-zero components.
  if (functions.size() == 1) {
    cs::eval_function_into(functions[0], inputs, out);
  } else {
    for (std::size_t i = 0; i < functions.size() && i < out.size(); ++i) {
      // Reset on each round, so a function that writes nothing counts as 0 and not as the previous
      // function's output.
      float one[1] = {0.0f};
      cs::eval_function_into(functions[i], inputs, one);
      out[i] = one[0];
    }
  }
  return of_components(out);
}

cs::Rgb8 ShadingColor::of_components(std::span<const float> components) const {
  static const core::ColorSpace kRgb{cs::DeviceRGB{}};
  const core::ColorSpace& s = space ? *space : kRgb;
  // The caller may pass more values than the space has: from the 32 outputs of `at`, a CMYK space
  // takes the first 4.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.components(), components.size()));
  return cs::to_rgb8(s, components.first(n));
}

bool dict_flag(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return false;
  return v->as_bool().value_or(false);
}

// Skipped elements leave no gap: [1 /X 2] becomes {1, 2}. A caller's size check therefore counts
// numbers, and what follows a skipped element moves forward.
std::vector<double> numbers_f64(std::span<const PdfObject> elements) {
  std::vector<double> out;
  for (const PdfObject& e : elements) {
    if (auto v = e.as_number()) out.push_back(*v);
  }
  return out;
}

std::vector<float> numbers_f32(std::span<const PdfObject> elements) {
  std::vector<float> out;
  for (const PdfObject& e : elements) {
    if (auto v = e.as_number()) out.push_back(static_cast<float>(*v));
  }
  return out;
}

namespace {

std::optional<std::int64_t> int_entry(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  core::SharedObject v = entry(store, dict, key);
  return v ? v->as_int() : std::nullopt;
}

// An absent entry and one that is not an array both give an empty list, so callers need to test
// the size alone.
std::vector<double> number_entry(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  core::SharedObject v = entry(store, dict, key);
  return v && v->as_array() ? numbers_f64(*v->as_array()) : std::vector<double>{};
}

// Axial and radial: the geometry, /Extend and /Domain.
bool read_gradient(core::DocumentStore& store, const Dictionary& dict, std::int64_t type, bool lenient, Shading& sh) {
  sh.kind = type == 2 ? Shading::Kind::Axial : Shading::Kind::Radial;
  std::vector<double> coords = number_entry(store, dict, "Coords");
  const std::size_t need = sh.kind == Shading::Kind::Axial ? 4 : 6;
  if (coords.size() < need) return false;
  // This looks at every number in the array, so a non-finite extra one beyond the needed 4 or 6
  // also refuses a Drawable reading.
  for (double v : coords) {
    if (!std::isfinite(v) && !lenient) return false;
  }
  std::copy_n(coords.begin(), need, sh.coords.begin());
  // One circle may shrink to a point but not both: radii 0 and 10 pass, 0 and 0 do not, and a
  // negative radius fails whatever the other is.
  if (sh.kind == Shading::Kind::Radial && !lenient) {
    const double r0 = sh.coords[2], r1 = sh.coords[5];
    if (r0 < 0 || r1 < 0 || std::max(r0, r1) <= 7.006492321624085e-46) return false;
  }
  if (core::SharedObject e = entry(store, dict, "Extend"); e && e->as_array() && e->as_array()->size() >= 2) {
    sh.extend_start = (*e->as_array())[0].as_bool().value_or(false);
    sh.extend_end = (*e->as_array())[1].as_bool().value_or(false);
  }
  auto v = number_entry(store, dict, "Domain");
  // Both ends must be finite, otherwise the default range 0 to 1 stays. The ends may be in
  // descending order; input_at then runs downwards.
  if (v.size() >= 2 && std::isfinite(v[0]) && std::isfinite(v[1])) {
    sh.t0 = v[0];
    sh.t1 = v[1];
  }
  return true;
}

// Function-based: the /Domain rectangle (0 1 0 1 by default) and /Matrix.
bool read_function_based(core::DocumentStore& store, const Dictionary& dict, Shading& sh) {
  sh.kind = Shading::Kind::Function;
  // The defaults go in first and four numbers from /Domain overwrite them, in the order x0 x1 y0
  // y1. The finite check comes after that, and it applies to lenient readings too.
  sh.coords = {0, 1, 0, 1, 0, 0};
  if (auto d = number_entry(store, dict, "Domain"); d.size() >= 4) std::copy_n(d.begin(), 4, sh.coords.begin());
  for (std::size_t i = 0; i < 4; ++i) {
    if (!std::isfinite(sh.coords[i])) return false;
  }
  if (auto m = number_entry(store, dict, "Matrix"); m.size() >= 6) {
    sh.function_matrix = core::Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  return true;
}

// Meshes: their data through the decoder.
bool read_mesh(core::DocumentStore& store, const content::interp::display::Shading& op, std::int64_t type,
               Shading& sh) {
  sh.kind = Shading::Kind::Mesh;
  const core::PdfStream* stream = op.stream ? op.stream->as_stream() : nullptr;
  if (stream == nullptr) return false;
  const Dictionary& dict = op.dict;
  MeshFormat format;
  format.type = static_cast<int>(type);
  // Anything outside 1 to 32 becomes 0 before the cast, so -8 does not wrap round to a huge
  // unsigned width.
  auto bits = [&](std::string_view key) {
    const auto v = int_entry(store, dict, key).value_or(0);
    return v > 0 && v <= 32 ? static_cast<std::uint32_t>(v) : 0u;
  };
  format.bits_per_coordinate = bits("BitsPerCoordinate");
  format.bits_per_component = bits("BitsPerComponent");
  format.bits_per_flag = bits("BitsPerFlag");
  const auto per_row = int_entry(store, dict, "VerticesPerRow").value_or(0);
  format.vertices_per_row =
      per_row > 0 && per_row <= std::int64_t{kMaxMeshVertices} ? static_cast<std::uint32_t>(per_row) : 0u;
  const std::uint64_t components = sh.color.space ? sh.color.space->components() : 3;
  // With a function a vertex stores one value, the function's input; without one it stores a value
  // per colour component. The minimum is taken in 64 bits, before the count is narrowed.
  format.values = sh.color.functions.empty() ? static_cast<std::uint32_t>(std::min<std::uint64_t>(components, 33))
                                             : 1u;
  format.decode = number_entry(store, dict, "Decode");
  auto data = store.stream_data(*stream);
  if (!data || data->is_image()) return false;
  auto mesh = decode_mesh(format, core::BytesView(data->data));
  if (!mesh) return false;
  sh.mesh = std::make_shared<const Mesh>(std::move(*mesh));
  if (!sh.color.functions.empty() && format.decode.size() >= 6) {
    // The function's input runs over the range /Decode gives it.
    sh.t0 = format.decode[4];
    sh.t1 = format.decode[5];
  }
  return true;
}

}  // namespace

std::optional<Shading> read_shading(core::DocumentStore& store, const content::interp::display::Shading& op,
                                    const core::Matrix& after, ShadingReading reading) {
  const bool lenient = reading == ShadingReading::Lenient;
  const Dictionary& dict = op.dict;
  const auto type = int_entry(store, dict, "ShadingType");
  if (!type || *type < 1 || *type > 7) return std::nullopt;
  Shading sh;
  if (*type == 2 || *type == 3) {
    if (!read_gradient(store, dict, *type, lenient, sh)) return std::nullopt;
  } else if (*type == 1) {
    if (!read_function_based(store, dict, sh)) return std::nullopt;
  }
  // Meshes may colour their vertices themselves; the others need a function.
  auto color = read_color(store, dict, *type < 4);
  // A missing colour is tolerated for axial and radial shadings in a lenient reading, which then
  // keep the default ShadingColor. Function-based shadings and meshes are refused in both
  // readings.
  if (color) {
    sh.color = std::move(*color);
  } else if (!lenient || *type == 1 || *type >= 4) {
    return std::nullopt;
  }
  if (*type >= 4 && !read_mesh(store, op, *type, sh)) return std::nullopt;
  if (core::SharedObject b = entry(store, dict, "BBox"); b && b->as_array()) {
    auto v = numbers_f64(*b->as_array());
    if (v.size() >= 4) {
      // The corners may come in any order: 10 20 0 5 becomes x 0 to 10 and y 5 to 20. With fewer
      // than four numbers there is no box, and so no clipping.
      sh.bbox = core::Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    }
  }
  sh.matrix = core::concat(op.ctm, after);
  sh.alpha = op.alpha;
  return sh;
}

std::vector<GradientStop> gradient_stops(const Shading& shading, std::size_t count) {
  // Two stops at least keep the divisor count - 1 above zero. A count of 5 puts stops at 0, 0.25,
  // 0.5, 0.75 and 1.
  count = std::max<std::size_t>(count, 2);
  std::vector<GradientStop> stops(count);
  const float a = static_cast<float>(shading.alpha) / 255.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = static_cast<double>(i) / static_cast<double>(count - 1);
    const auto rgb = shading.color.at(shading.input_at(s));
    stops[i].position = static_cast<float>(s);
    // The colour is not multiplied by the alpha here; it is the same alpha in every stop.
    stops[i].rgba = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, a};
  }
  return stops;
}

}  // namespace pagewren::render
