#include "core/colorspace.h"
#include "core/numeric.h"
#include "core/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pagewren::core::colorspace {

namespace {

// Component buffers up to this size live on the stack.
constexpr std::size_t kStackComponents = 32;

// Limits to 0..1; NaN gives 0. (Plain comparisons: the library fmin/fmax
// calls cost more than the whole conversion.)
float clamp01(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// A value in 0..1 as a byte, rounding half up; NaN gives 0.
std::uint8_t to_byte(float v) {
  const float s = v * 255.0f + 0.5f;
  if (!(s > 0.0f)) return 0;
  return s >= 255.0f ? 255 : static_cast<std::uint8_t>(s);
}

float component(std::span<const float> c, std::size_t i) { return i < c.size() ? c[i] : 0.0f; }

// The object a value stands for: the value itself, or the target of a
// reference (kept alive by `holder`); nullptr when it does not resolve.
const PdfObject* follow(const ObjectReader& reader, const PdfObject& value, std::shared_ptr<const PdfObject>& holder) {
  if (auto r = value.as_ref()) {
    holder = reader.resolve(*r);
    return holder.get();
  }
  return &value;
}

ColorSpace make(auto space) { return ColorSpace{std::move(space)}; }

Rgb8 lab_to_rgb8(std::span<const float> c) {
  const float l = component(c, 0) * 100.0f;
  const float a = c.size() > 1 ? c[1] * 255.0f - 128.0f : -128.0f;
  const float b = c.size() > 2 ? c[2] * 255.0f - 128.0f : -128.0f;
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  auto g = [](float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; };
  const float x = g(fx) * 0.9642f;
  const float y = g(fy);
  const float z = g(fz) * 0.8249f;
  const float lin[3] = {
      3.1338f * x - 1.6168f * y - 0.4906f * z,
      -0.9787f * x + 1.9161f * y + 0.0334f * z,
      0.0719f * x - 0.2289f * y + 1.4052f * z,
  };
  Rgb8 out{};
  for (int i = 0; i < 3; ++i) {
    float v = clamp01(lin[i]);
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    out[i] = to_byte(clamp01(v));
  }
  return out;
}

// Runs a tint transform and converts its outputs in the alternate space.
Rgb8 tint_to_rgb8(const ColorSpace& alternate, const PdfFunction& tint, std::span<const float> inputs) {
  const std::uint64_t n = alternate.components();
  if (n <= kStackComponents) {
    float buf[kStackComponents];
    std::size_t written = eval_function_into(tint, inputs, std::span<float>(buf, n));
    return to_rgb8(alternate, std::span<const float>(buf, written));
  }
  std::vector<float> buf(n);
  std::size_t written = eval_function_into(tint, inputs, buf);
  return to_rgb8(alternate, std::span<const float>(buf.data(), written));
}

}  // namespace

std::uint64_t ColorSpace::components() const {
  switch (value.index()) {
    case 0: return 1;  // DeviceGray
    case 1: return 3;  // DeviceRGB
    case 2: return 4;  // DeviceCMYK
    case 3: return 3;  // Lab
    case 4: return 1;  // Indexed
    case 5: return 1;  // Separation
    default: return std::get<DeviceN>(value).colorants;
  }
}

std::optional<ColorSpace> device_space(BytesView name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return make(DeviceGray{});
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return make(DeviceRGB{});
  if (name == "DeviceCMYK" || name == "CMYK") return make(DeviceCMYK{});
  if (name == "Lab") return make(Lab{});
  return std::nullopt;
}

const PdfObject* named_resource(const ObjectReader& reader, const Dictionary& resources, BytesView name,
                                std::shared_ptr<const PdfObject>& holder) {
  const PdfObject* entry = resources.get("ColorSpace");
  if (entry == nullptr) return nullptr;
  const PdfObject* target = follow(reader, *entry, holder);
  if (target == nullptr) return nullptr;
  const Dictionary* dict = target->dict_or_stream_dict();
  if (dict == nullptr) return nullptr;
  return dict->get(name);
}

std::optional<std::int64_t> icc_components(const ObjectReader& reader, const PdfObject& profile) {
  std::shared_ptr<const PdfObject> holder;
  const PdfObject* obj = follow(reader, profile, holder);
  if (obj == nullptr || !obj->is_stream()) return std::nullopt;
  const PdfObject* n = obj->as_stream()->dict.get("N");
  if (n == nullptr) return std::nullopt;
  std::shared_ptr<const PdfObject> nholder;
  const PdfObject* nv = follow(reader, *n, nholder);
  if (nv == nullptr) return std::nullopt;
  return nv->as_int();
}

std::optional<Bytes> lookup_bytes(const ObjectReader& reader, const PdfObject& value) {
  std::shared_ptr<const PdfObject> holder;
  const PdfObject* obj = follow(reader, value, holder);
  if (obj == nullptr) return std::nullopt;
  if (const PdfString* s = obj->as_string()) return s->bytes;
  if (const PdfStream* st = obj->as_stream()) {
    auto data = reader.stream_data(*st);
    if (!data || !*data) return std::nullopt;
    return **data;
  }
  return std::nullopt;
}

std::optional<ColorSpace> resolve(DocumentStore& store, const PdfObject& value, const Dictionary* resources,
                                  int depth) {
  return resolve(StoreReader(store), value, resources, depth);
}

std::optional<ColorSpace> resolve(const ObjectReader& reader, const PdfObject& value, const Dictionary* resources,
                                  int depth) {
  if (depth > kMaxColorSpaceDepth) return std::nullopt;
  std::shared_ptr<const PdfObject> holder;
  const PdfObject* obj = follow(reader, value, holder);
  if (obj == nullptr) return std::nullopt;
  if (const Name* name = obj->as_name()) {
    if (!is_valid_utf8(*name)) return std::nullopt;
    if (auto dev = device_space(*name)) return dev;
    if (resources == nullptr) return std::nullopt;
    std::shared_ptr<const PdfObject> res_holder;
    const PdfObject* found = named_resource(reader, *resources, *name, res_holder);
    if (found == nullptr) return std::nullopt;
    return resolve(reader, *found, resources, depth + 1);
  }
  if (const Array* arr = obj->as_array()) return parse_array(reader, *arr, resources, depth);
  return std::nullopt;
}

std::optional<ColorSpace> parse_array(const ObjectReader& reader, std::span<const PdfObject> items,
                                      const Dictionary* resources, int depth) {
  if (items.empty()) return std::nullopt;
  const Name* family = items[0].as_name();
  if (family == nullptr || !is_valid_utf8(*family)) return std::nullopt;
  const BytesView f = *family;

  if (f == "Indexed" || f == "I") {
    if (items.size() < 4) return std::nullopt;
    auto base = resolve(reader, items[1], resources, depth + 1);
    if (!base) return std::nullopt;
    std::shared_ptr<const PdfObject> holder;
    const PdfObject* hv = follow(reader, items[2], holder);
    if (hv == nullptr || !hv->as_int()) return std::nullopt;
    std::int64_t hival = *hv->as_int();
    auto lookup = lookup_bytes(reader, items[3]);
    if (!lookup) return std::nullopt;
    return make(Indexed{std::move(*lookup), std::make_shared<const ColorSpace>(std::move(*base)),
                        hival < 0 ? 0u : static_cast<std::uint64_t>(hival)});
  }
  if (f == "Separation") {
    if (items.size() < 4) return std::nullopt;
    auto alt = resolve(reader, items[2], resources, depth + 1);
    if (!alt) return std::nullopt;
    auto tint = parse_function(reader, items[3]);
    if (!tint) return std::nullopt;
    return make(Separation{std::make_shared<const ColorSpace>(std::move(*alt)),
                           std::make_shared<const PdfFunction>(std::move(*tint))});
  }
  if (f == "DeviceN") {
    if (items.size() < 4) return std::nullopt;
    std::shared_ptr<const PdfObject> holder;
    const PdfObject* names = follow(reader, items[1], holder);
    if (names == nullptr || !names->is_array()) return std::nullopt;
    const std::uint64_t colorants = std::max<std::uint64_t>(names->as_array()->size(), 1);
    auto alt = resolve(reader, items[2], resources, depth + 1);
    if (!alt) return std::nullopt;
    auto tint = parse_function(reader, items[3]);
    if (!tint) return std::nullopt;
    return make(DeviceN{std::make_shared<const ColorSpace>(std::move(*alt)),
                        std::make_shared<const PdfFunction>(std::move(*tint)), colorants});
  }
  if (f == "ICCBased") {
    if (items.size() < 2) return make(DeviceRGB{});
    auto n = icc_components(reader, items[1]);
    if (n && *n == 1) return make(DeviceGray{});
    if (n && *n == 4) return make(DeviceCMYK{});
    return make(DeviceRGB{});
  }
  if (f == "Lab") return make(Lab{});
  if (f == "ICC" || f == "CalRGB") return make(DeviceRGB{});
  if (f == "CalGray") return make(DeviceGray{});
  return device_space(f);
}

Rgb8 to_rgb8(const ColorSpace& cs, std::span<const float> c) {
  switch (cs.value.index()) {
    case 0: {  // DeviceGray
      std::uint8_t g = to_byte(clamp01(component(c, 0)));
      return {g, g, g};
    }
    case 1:  // DeviceRGB
      return {to_byte(clamp01(component(c, 0))), to_byte(clamp01(component(c, 1))),
              to_byte(clamp01(component(c, 2)))};
    case 2: {  // DeviceCMYK
      const float cc = clamp01(component(c, 0));
      const float m = clamp01(component(c, 1));
      const float y = clamp01(component(c, 2));
      const float k = clamp01(component(c, 3));
      const float r = clamp01((1.0f - cc) * (0.8666667f * (1.0f - k) + 0.13333334f));
      const float g = clamp01((1.0f - m) * (0.8784314f * (1.0f - k) + 0.12156863f));
      const float b = clamp01((1.0f - y) * (0.8784314f * (1.0f - k) + 0.12156863f));
      return {to_byte(r), to_byte(g), to_byte(b)};
    }
    case 3:  // Lab
      return lab_to_rgb8(c);
    case 4: {  // Indexed
      const Indexed& ix = std::get<Indexed>(cs.value);
      float scaled = std::round(component(c, 0) * static_cast<float>(ix.hival));
      std::uint64_t index = 0;
      if (scaled > 0.0f) {
        index = scaled >= 18446744073709551615.0f ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(scaled);
      }
      index = std::min(index, ix.hival);
      return pixel_to_rgb8(*ix.base, ix.hival, ix.lookup, index);
    }
    case 5: {  // Separation
      const Separation& s = std::get<Separation>(cs.value);
      const float in[1] = {component(c, 0)};
      return tint_to_rgb8(*s.alternate, *s.tint, std::span<const float>(in, 1));
    }
    default: {  // DeviceN
      const DeviceN& d = std::get<DeviceN>(cs.value);
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.colorants, c.size()));
      return tint_to_rgb8(*d.alternate, *d.tint, c.first(n));
    }
  }
}

Rgb8 pixel_to_rgb8(const ColorSpace& cs, std::uint64_t highest, BytesView samples, std::uint64_t index) {
  const std::uint64_t n = cs.components();
  const std::uint64_t start = sat_mul(n, std::min(index, highest));
  if (samples.size() < sat_add(start, n)) return {0, 0, 0};
  auto convert = [&](float* buf) {
    for (std::uint64_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(samples[start + i]) / 255.0f;
    return to_rgb8(cs, std::span<const float>(buf, n));
  };
  if (n <= kStackComponents) {
    float buf[kStackComponents];
    return convert(buf);
  }
  std::vector<float> buf(n);
  return convert(buf.data());
}

std::vector<Rgb8> indexed_palette(const Indexed& space) {
  const std::uint64_t last = std::min<std::uint64_t>(space.hival, 65535);
  std::vector<Rgb8> out;
  out.reserve(last + 1);
  for (std::uint64_t i = 0; i <= last; ++i) out.push_back(pixel_to_rgb8(*space.base, space.hival, space.lookup, i));
  return out;
}

std::optional<std::array<Rgb8, 256>> single_component_table(const ColorSpace& cs) {
  if (cs.components() != 1 || cs.is<Indexed>()) return std::nullopt;
  std::array<Rgb8, 256> out{};
  for (int v = 0; v < 256; ++v) {
    const float in[1] = {static_cast<float>(v) / 255.0f};
    out[static_cast<std::size_t>(v)] = to_rgb8(cs, std::span<const float>(in, 1));
  }
  return out;
}

}  // namespace pagewren::core::colorspace
