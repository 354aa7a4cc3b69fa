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

core::ColorSpace device_space_of(ColorModel m) {
  switch (m) {
    case ColorModel::Gray: return core::ColorSpace{cs::DeviceGray{}};
    case ColorModel::CMYK: return core::ColorSpace{cs::DeviceCMYK{}};
    case ColorModel::RGB: break;
  }
  return core::ColorSpace{cs::DeviceRGB{}};
}

ColorModel model_of(const PdfObject* value) {
  if (value == nullptr) return ColorModel::RGB;
  const core::Name* name = value->as_name();
  if (name == nullptr) {
    if (const core::Array* a = value->as_array(); a != nullptr && !a->empty()) name = (*a)[0].as_name();
  }
  return name ? shading_color_model(*name) : ColorModel::RGB;
}

std::optional<ShadingColor> read_color(core::DocumentStore& store, const Dictionary& dict) {
  ShadingColor color;
  core::SharedObject function = entry(store, dict, "Function");
  if (!function) return std::nullopt;
  if (const core::Array* list = function->as_array()) {
    // One single-output function per colour component.
    for (const PdfObject& item : *list) {
      auto f = cs::parse_function(store, item);
      if (!f) return std::nullopt;
      color.functions.push_back(std::move(*f));
      if (color.functions.size() > 32) return std::nullopt;
    }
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
  std::array<float, 32> out{};
  const float input[1] = {x};
  if (functions.size() == 1) {
    cs::eval_function_into(functions[0], input, out);
  } else {
    for (std::size_t i = 0; i < functions.size() && i < out.size(); ++i) {
      float one[1] = {0.0f};
      cs::eval_function_into(functions[i], input, one);
      out[i] = one[0];
    }
  }
  static const core::ColorSpace kRgb{cs::DeviceRGB{}};
  const core::ColorSpace& s = space ? *space : kRgb;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.components(), out.size()));
  return cs::to_rgb8(s, std::span<const float>(out.data(), n));
}

bool dict_flag(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return false;
  return v->as_bool().value_or(false);
}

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

std::optional<Shading> read_shading(core::DocumentStore& store, const content::interp::display::Shading& op,
                                    const core::Matrix& after, ShadingReading reading) {
  const bool lenient = reading == ShadingReading::Lenient;
  const Dictionary& dict = op.dict;
  core::SharedObject type_obj = entry(store, dict, "ShadingType");
  const auto type = type_obj ? type_obj->as_int() : std::nullopt;
  if (!type || (*type != 2 && *type != 3)) return std::nullopt;
  Shading sh;
  sh.kind = *type == 2 ? Shading::Kind::Axial : Shading::Kind::Radial;
  std::vector<double> coords;
  if (core::SharedObject c = entry(store, dict, "Coords"); c && c->as_array()) coords = numbers_f64(*c->as_array());
  const std::size_t need = sh.kind == Shading::Kind::Axial ? 4 : 6;
  if (coords.size() < need) return std::nullopt;
  for (double v : coords) {
    if (!std::isfinite(v) && !lenient) return std::nullopt;
  }
  std::copy_n(coords.begin(), need, sh.coords.begin());
  if (sh.kind == Shading::Kind::Radial && !lenient) {
    const double r0 = sh.coords[2], r1 = sh.coords[5];
    if (r0 < 0 || r1 < 0 || std::max(r0, r1) <= 7.006492321624085e-46) return std::nullopt;
  }
  auto color = read_color(store, dict);
  if (color) {
    sh.color = std::move(*color);
  } else if (!lenient) {
    return std::nullopt;
  }
  if (core::SharedObject e = entry(store, dict, "Extend"); e && e->as_array() && e->as_array()->size() >= 2) {
    sh.extend_start = (*e->as_array())[0].as_bool().value_or(false);
    sh.extend_end = (*e->as_array())[1].as_bool().value_or(false);
  }
  if (core::SharedObject d = entry(store, dict, "Domain"); d && d->as_array()) {
    auto v = numbers_f64(*d->as_array());
    if (v.size() >= 2 && std::isfinite(v[0]) && std::isfinite(v[1])) {
      sh.t0 = v[0];
      sh.t1 = v[1];
    }
  }
  if (core::SharedObject b = entry(store, dict, "BBox"); b && b->as_array()) {
    auto v = numbers_f64(*b->as_array());
    if (v.size() >= 4) {
      sh.bbox = core::Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    }
  }
  sh.matrix = content::interp::concat_matrix(op.ctm, after);
  sh.alpha = op.alpha;
  return sh;
}

std::vector<GradientStop> gradient_stops(const Shading& shading, std::size_t count) {
  count = std::max<std::size_t>(count, 2);
  std::vector<GradientStop> stops(count);
  const float a = static_cast<float>(shading.alpha) / 255.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = static_cast<double>(i) / static_cast<double>(count - 1);
    const auto rgb = shading.color.at(shading.input_at(s));
    stops[i].position = static_cast<float>(s);
    stops[i].rgba = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, a};
  }
  return stops;
}

}  // namespace pagewren::render
