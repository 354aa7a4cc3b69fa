/*
 * Builds ColorSpace values from PDF objects and converts colours in them to 8-bit sRGB. resolve()
 * follows references and resource names until it meets a device name or an array, which
 * parse_array() turns into a space, calling resolve() again for a base or alternate space.
 * to_rgb8() converts components: device and Lab colours directly, tints by running their function
 * and converting the result in the alternate space, and indexed colours through pixel_to_rgb8(),
 * which reads the lookup bytes and calls back with the base space. The case numbers in
 * components() and to_rgb8() follow the order of the alternatives in ColorSpace::value and must
 * change with it.
 */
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
  // The negated test is what catches NaN, for which every ordered comparison is false; `v <= 0`
  // would let it through.
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// A value in 0..1 as a byte, rounding half up; NaN gives 0.
std::uint8_t to_byte(float v) {
  const float s = v * 255.0f + 0.5f;
  if (!(s > 0.0f)) return 0;
  // Tested before the cast, because converting a float that does not fit the byte is undefined.
  // 1.0 gives 255.5 and so 255; 0.5 gives exactly 128.
  return s >= 255.0f ? 255 : static_cast<std::uint8_t>(s);
}

// A component that was not supplied reads as 0, so the conversions accept colours with too few
// values.
float component(std::span<const float> c, std::size_t i) { return i < c.size() ? c[i] : 0.0f; }

// The object a value stands for: the value itself, or the target of a
// reference (kept alive by `holder`); nullptr when it does not resolve.
const PdfObject* follow(const ObjectReader& reader, const PdfObject& value, std::shared_ptr<const PdfObject>& holder) {
  // For a direct value the result points at `value` itself and `holder` stays unchanged. The
  // caller has to keep both alive for as long as it uses the pointer.
  if (auto r = value.as_ref()) {
    holder = reader.resolve(*r);
    return holder.get();
  }
  return &value;
}

ColorSpace make(auto space) { return ColorSpace{std::move(space)}; }

// L*a*b* relative to the space's white point, to sRGB: XYZ under that
// white, adapted to D65 (Bradford), then the sRGB primaries and curve.
Rgb8 lab_to_rgb8(const Lab& space, std::span<const float> c) {
  const float l = std::clamp(component(c, 0), 0.0f, 100.0f);
  // Components arrive in their natural units, not 0..1; samples have to go through lab_from_unit()
  // first. Here a and b are limited to the space's own range.
  const float a = std::clamp(component(c, 1), space.range[0], space.range[1]);
  const float b = std::clamp(component(c, 2), space.range[2], space.range[3]);
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  // Inverse of the L*a*b* curve: a cube above 6/29 and a straight line below, meeting at about
  // 0.008856. The line reaches 0 at 16/116, the value of fy for l = 0, so black gives Y = 0.
  auto g = [](float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; };
  const std::array<float, 3>& w = space.white;
  // For l = 100 and a = b = 0 all three factors are 1, so XYZ equals the white point; the
  // adaptation then carries it to D65 and the result is white.
  const float xyz[3] = {g(fx) * w[0], g(fy) * w[1], g(fz) * w[2]};
  // Bradford cone responses of the colour and of both whites.
  constexpr float kM[3][3] = {{0.8951f, 0.2664f, -0.1614f}, {-0.7502f, 1.7135f, 0.0367f}, {0.0389f, -0.0685f, 1.0296f}};
  constexpr float kInv[3][3] = {
      {0.9869929f, -0.1470543f, 0.1599627f}, {0.4323053f, 0.5183603f, 0.0492912f}, {-0.0085287f, 0.0400428f, 0.9684867f}};
  constexpr float kD65[3] = {0.95047f, 1.0f, 1.08883f};
  float cone[3], cone_w[3], cone_d[3];
  for (int i = 0; i < 3; ++i) {
    cone[i] = kM[i][0] * xyz[0] + kM[i][1] * xyz[1] + kM[i][2] * xyz[2];
    cone_w[i] = kM[i][0] * w[0] + kM[i][1] * w[1] + kM[i][2] * w[2];
    cone_d[i] = kM[i][0] * kD65[0] + kM[i][1] * kD65[1] + kM[i][2] * kD65[2];
    // Scales each response by the ratio of the two whites. A zero response of the source white
    // leaves the value unscaled instead of dividing by zero.
    cone[i] *= cone_w[i] != 0.0f ? cone_d[i] / cone_w[i] : 1.0f;
  }
  float d65[3];
  // Needs its own loop, since each output mixes all three scaled responses.
  for (int i = 0; i < 3; ++i) d65[i] = kInv[i][0] * cone[0] + kInv[i][1] * cone[1] + kInv[i][2] * cone[2];
  const float lin[3] = {
      3.2404542f * d65[0] - 1.5371385f * d65[1] - 0.4985314f * d65[2],
      -0.9692660f * d65[0] + 1.8760108f * d65[1] + 0.0415560f * d65[2],
      0.0556434f * d65[0] - 0.2040259f * d65[1] + 1.0572252f * d65[2],
  };
  Rgb8 out{};
  for (int i = 0; i < 3; ++i) {
    // Colours outside the sRGB gamut give linear values below 0 or above 1, which are cut channel
    // by channel.
    float v = clamp01(lin[i]);
    // The sRGB transfer curve: linear near black, then a power of 1/2.4.
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    out[i] = to_byte(clamp01(v));
  }
  return out;
}

// The colours of the press characterisation at ink amounts 0, 0.5 and 1,
// indexed ((c x 3 + m) x 3 + y) x 3 + k.
constexpr std::uint8_t kCmykGrid[81][3] = {
    {255, 255, 255}, {145, 143, 143}, {35, 31, 32}, {255, 248, 128}, {143, 138, 72}, {32, 29, 16}, {255, 242, 0},
    {141, 134, 0},   {28, 26, 0},     {245, 128, 197}, {141, 72, 107}, {36, 16, 16}, {246, 131, 108}, {139, 73, 58},
    {33, 14, 8},     {246, 135, 18},  {138, 74, 9},   {31, 13, 0},    {236, 0, 140}, {136, 0, 70},   {36, 0, 0},
    {236, 14, 88},   {136, 7, 44},    {35, 0, 0},     {237, 28, 36},  {135, 14, 18}, {34, 0, 0},     {128, 214, 247},
    {73, 118, 141},  {18, 23, 34},    {128, 209, 143}, {72, 116, 80}, {16, 23, 17},  {128, 204, 40}, {71, 113, 20},
    {14, 23, 0},     {134, 119, 195}, {76, 65, 106},  {18, 11, 17},   {135, 121, 119}, {76, 66, 64}, {17, 11, 9},
    {136, 123, 43},  {76, 67, 22},    {15, 11, 0},    {141, 25, 143}, {80, 12, 72},  {18, 0, 1},     {143, 33, 95},
    {80, 16, 48},    {17, 0, 0},      {145, 41, 46},  {81, 21, 23},   {17, 0, 0},    {0, 173, 239},  {0, 94, 138},
    {0, 15, 36},     {0, 169, 159},   {0, 93, 89},    {0, 17, 18},    {0, 166, 80},  {0, 93, 40},    {0, 19, 0},
    {23, 111, 192},  {11, 59, 106},   {0, 7, 19},     {25, 111, 130}, {12, 60, 70},  {0, 8, 9},      {27, 110, 68},
    {14, 60, 34},    {0, 9, 0},       {46, 49, 146},  {23, 25, 74},   {0, 0, 2},     {50, 52, 101},  {25, 26, 51},
    {0, 0, 1},       {54, 54, 57},    {27, 27, 28},   {0, 0, 0},
};

// Runs a tint transform and converts its outputs in the alternate space.
Rgb8 tint_to_rgb8(const ColorSpace& alternate, const PdfFunction& tint, std::span<const float> inputs) {
  // The alternate space decides how many outputs are wanted. The stack buffer spares an allocation
  // per colour in the usual case.
  const std::uint64_t n = alternate.components();
  if (n <= kStackComponents) {
    float buf[kStackComponents];
    std::size_t written = eval_function_into(tint, inputs, std::span<float>(buf, n));
    // Passes on just the outputs the function wrote; component() supplies 0 for the rest, so the
    // unset part of `buf` is not read.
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
    // DeviceN is the one space whose count comes from the document.
    default: return std::get<DeviceN>(value).colorants;
  }
}

// Takes the abbreviations of inline images as well as the full names. The calibrated spaces are
// treated as their device counterparts, and a bare Lab gets the default white point and range.
// Other names, Pattern among them, give no space.
std::optional<ColorSpace> device_space(BytesView name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return make(DeviceGray{});
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return make(DeviceRGB{});
  if (name == "DeviceCMYK" || name == "CMYK") return make(DeviceCMYK{});
  if (name == "Lab") return make(Lab{});
  return std::nullopt;
}

// The result points into the ColorSpace dictionary, which lies either in `resources` or in the
// object kept by `holder`; both must outlive it.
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

// Reads the component count N from the stream dictionary; the profile data itself is not opened.
std::optional<std::int64_t> icc_components(const ObjectReader& reader, const PdfObject& profile) {
  std::shared_ptr<const PdfObject> holder;
  const PdfObject* obj = follow(reader, profile, holder);
  if (obj == nullptr || !obj->is_stream()) return std::nullopt;
  const PdfObject* n = obj->as_stream()->dict.get("N");
  if (n == nullptr) return std::nullopt;
  // A second holder is used because `n` still points into the stream kept alive by the first.
  std::shared_ptr<const PdfObject> nholder;
  const PdfObject* nv = follow(reader, *n, nholder);
  if (nv == nullptr) return std::nullopt;
  return nv->as_int();
}

// The table may be a string or a stream. The bytes are returned as a copy, so they remain valid
// after `holder` is released.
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
  // Stops definitions that lead back to themselves: a resource CS0 whose value is the name CS0
  // comes back here one level deeper each time until the limit gives no space.
  if (depth > kMaxColorSpaceDepth) return std::nullopt;
  std::shared_ptr<const PdfObject> holder;
  const PdfObject* obj = follow(reader, value, holder);
  if (obj == nullptr) return std::nullopt;
  if (const Name* name = obj->as_name()) {
    if (!is_valid_utf8(*name)) return std::nullopt;
    // Device names are tried first, so a resource entry with the same name does not override them.
    if (auto dev = device_space(*name)) return dev;
    if (resources == nullptr) return std::nullopt;
    std::shared_ptr<const PdfObject> res_holder;
    const PdfObject* found = named_resource(reader, *resources, *name, res_holder);
    if (found == nullptr) return std::nullopt;
    // `found` points into data that `res_holder` may own, which therefore has to live until this
    // call returns.
    return resolve(reader, *found, resources, depth + 1);
  }
  // The depth is passed on unchanged, as parse_array() adds one itself for each space nested in
  // the array.
  if (const Array* arr = obj->as_array()) return parse_array(reader, *arr, resources, depth);
  return std::nullopt;
}

std::optional<ColorSpace> parse_array(const ObjectReader& reader, std::span<const PdfObject> items,
                                      const Dictionary* resources, int depth) {
  if (items.empty()) return std::nullopt;
  // The family must be a name stored directly in the array; a reference is not followed here.
  const Name* family = items[0].as_name();
  if (family == nullptr || !is_valid_utf8(*family)) return std::nullopt;
  const BytesView f = *family;

  if (f == "Indexed" || f == "I") {
    // Family, base space, highest index and lookup table are all required.
    if (items.size() < 4) return std::nullopt;
    auto base = resolve(reader, items[1], resources, depth + 1);
    if (!base) return std::nullopt;
    std::shared_ptr<const PdfObject> holder;
    const PdfObject* hv = follow(reader, items[2], holder);
    if (hv == nullptr || !hv->as_int()) return std::nullopt;
    std::int64_t hival = *hv->as_int();
    auto lookup = lookup_bytes(reader, items[3]);
    if (!lookup) return std::nullopt;
    // A negative highest index becomes 0, leaving one entry. The table's length is not compared
    // with it here; pixel_to_rgb8() checks each entry when it is read.
    return make(Indexed{std::move(*lookup), std::make_shared<const ColorSpace>(std::move(*base)),
                        hival < 0 ? 0u : static_cast<std::uint64_t>(hival)});
  }
  if (f == "Separation") {
    if (items.size() < 4) return std::nullopt;
    // The colorant name in items[1] is not looked at; colours come from the alternate space and
    // the tint function alone.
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
    // An empty list of names still counts as one colorant, so components() does not return 0.
    const std::uint64_t colorants = std::max<std::uint64_t>(names->as_array()->size(), 1);
    auto alt = resolve(reader, items[2], resources, depth + 1);
    if (!alt) return std::nullopt;
    auto tint = parse_function(reader, items[3]);
    if (!tint) return std::nullopt;
    return make(DeviceN{std::make_shared<const ColorSpace>(std::move(*alt)),
                        std::make_shared<const PdfFunction>(std::move(*tint)), colorants});
  }
  if (f == "ICCBased") {
    // The profile is replaced by the device space with the same number of components. RGB serves
    // for 3 and also when N is missing, unreadable or any other number.
    if (items.size() < 2) return make(DeviceRGB{});
    auto n = icc_components(reader, items[1]);
    if (n && *n == 1) return make(DeviceGray{});
    if (n && *n == 4) return make(DeviceCMYK{});
    return make(DeviceRGB{});
  }
  if (f == "Lab") {
    Lab lab;
    std::shared_ptr<const PdfObject> holder;
    const PdfObject* params = items.size() > 1 ? follow(reader, items[1], holder) : nullptr;
    const Dictionary* d = params != nullptr ? params->as_dict() : nullptr;
    // Replaces the default only if all n entries are finite numbers. They are gathered in `got`
    // first, so a bad third entry does not leave `out` half changed; `got` limits n to 4.
    auto numbers = [&](const char* key, float* out, std::size_t n) {
      const PdfObject* v = d != nullptr ? d->get(key) : nullptr;
      std::shared_ptr<const PdfObject> hold;
      v = v != nullptr ? follow(reader, *v, hold) : nullptr;
      const Array* a = v != nullptr ? v->as_array() : nullptr;
      if (a == nullptr || a->size() < n) return;
      float got[4];
      for (std::size_t i = 0; i < n; ++i) {
        auto x = (*a)[i].as_number();
        if (!x || !std::isfinite(*x)) return;
        got[i] = static_cast<float>(*x);
      }
      std::copy(got, got + n, out);
    };
    numbers("WhitePoint", lab.white.data(), 3);
    numbers("Range", lab.range.data(), 4);
    // A white point whose Y is not positive discards the Range as well, and the space falls back
    // to all defaults.
    if (!(lab.white[1] > 0.0f)) lab = Lab{};
    return make(std::move(lab));
  }
  if (f == "ICC" || f == "CalRGB") return make(DeviceRGB{});
  if (f == "CalGray") return make(DeviceGray{});
  // Covers a device space written as an array, such as [/DeviceCMYK]; an unknown family gives no
  // space.
  return device_space(f);
}

// Maps samples scaled to 0..1 onto the units lab_to_rgb8() expects, in place, so it must run once
// per colour. With a range of -100 to 100, the byte 128 becomes 0.502 and then about 0.39.
void lab_from_unit(const Lab& space, std::span<float> c) {
  if (!c.empty()) c[0] *= 100.0f;
  for (std::size_t i = 1; i < std::min<std::size_t>(c.size(), 3); ++i) {
    const float lo = space.range[2 * (i - 1)], hi = space.range[2 * (i - 1) + 1];
    c[i] = lo + c[i] * (hi - lo);
  }
}

// Interpolates linearly along all four ink axes between the 16 grid points around the colour.
Rgb8 cmyk_to_rgb8(float c, float m, float y, float k) {
  // Cell and position within it on each axis (two cells of half an ink).
  int at[4];
  float t[4];
  const float v[4] = {clamp01(c), clamp01(m), clamp01(y), clamp01(k)};
  for (int i = 0; i < 4; ++i) {
    const float x = v[i] * 2.0f;
    // An amount of 0.75 gives x = 1.5, so cell 1 at position 0.5. Full ink gives x = 2 and stays
    // in cell 1 at position 1, which keeps at + bit within the three grid steps.
    at[i] = x >= 1.0f ? 1 : 0;
    t[i] = x - static_cast<float>(at[i]);
  }
  float sum[3] = {0.0f, 0.0f, 0.0f};
  for (int corner = 0; corner < 16; ++corner) {
    float weight = 1.0f;
    int index = 0;
    for (int i = 0; i < 4; ++i) {
      const int bit = (corner >> (3 - i)) & 1;
      weight *= bit != 0 ? t[i] : 1.0f - t[i];
      // Builds the table index in base 3, cyan first. Full cyan alone has its whole weight on the
      // corner with index 2 * 27 = 54.
      index = index * 3 + at[i] + bit;
    }
    // Colours lying on a grid point have one corner with weight, so the other 15 are skipped.
    if (weight == 0.0f) continue;
    for (int j = 0; j < 3; ++j) sum[j] += weight * kCmykGrid[index][j];
  }
  // The sums are on the 0..255 scale of the table, while to_byte() expects 0..1 and does the
  // rounding.
  return {to_byte(sum[0] / 255.0f), to_byte(sum[1] / 255.0f), to_byte(sum[2] / 255.0f)};
}

// Expects components in 0..1, except for Lab, which takes its natural units. An Indexed colour is
// given as a fraction of the highest index.
Rgb8 to_rgb8(const ColorSpace& cs, std::span<const float> c) {
  switch (cs.value.index()) {
    case 0: {  // DeviceGray
      std::uint8_t g = to_byte(clamp01(component(c, 0)));
      return {g, g, g};
    }
    case 1:  // DeviceRGB
      return {to_byte(clamp01(component(c, 0))), to_byte(clamp01(component(c, 1))),
              to_byte(clamp01(component(c, 2)))};
    case 2:  // DeviceCMYK
      return cmyk_to_rgb8(component(c, 0), component(c, 1), component(c, 2), component(c, 3));
    case 3:  // Lab
      return lab_to_rgb8(std::get<Lab>(cs.value), c);
    case 4: {  // Indexed
      const Indexed& ix = std::get<Indexed>(cs.value);
      // With a highest index of 15, a component of 0.4 selects entry 6.
      float scaled = std::round(component(c, 0) * static_cast<float>(ix.hival));
      std::uint64_t index = 0;
      if (scaled > 0.0f) {
        // A float beyond the 64-bit range has to be caught before the cast, which would be
        // undefined. Negative values and NaN fail the test above and keep index 0.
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
      // Surplus components are dropped; with too few, the function gets just those supplied.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.colorants, c.size()));
      return tint_to_rgb8(*d.alternate, *d.tint, c.first(n));
    }
  }
}

// Reads pixel `index` from tightly packed 8-bit samples, taking an index above `highest` as
// `highest`.
Rgb8 pixel_to_rgb8(const ColorSpace& cs, std::uint64_t highest, BytesView samples, std::uint64_t index) {
  const std::uint64_t n = cs.components();
  // Saturating arithmetic keeps a huge product from wrapping to a small offset that would pass the
  // size test below.
  const std::uint64_t start = sat_mul(n, std::min(index, highest));
  // A pixel that does not fit completely is black. In an RGB base, entry 5 starts at byte 15 and
  // needs 18 bytes. The test also bounds n by the sample count before any buffer is allocated.
  if (samples.size() < sat_add(start, n)) return {0, 0, 0};
  auto convert = [&](float* buf) {
    for (std::uint64_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(samples[start + i]) / 255.0f;
    // Lab samples must be spread over the space's ranges, because to_rgb8() does not take them as
    // fractions.
    if (const Lab* lab = cs.get<Lab>()) lab_from_unit(*lab, std::span<float>(buf, n));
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
  // Caps the palette at 65536 entries, since the highest index comes from the document and may be
  // enormous. Entries past the end of the lookup data come out black.
  const std::uint64_t last = std::min<std::uint64_t>(space.hival, 65535);
  std::vector<Rgb8> out;
  out.reserve(last + 1);
  for (std::uint64_t i = 0; i <= last; ++i) out.push_back(pixel_to_rgb8(*space.base, space.hival, space.lookup, i));
  return out;
}

std::optional<std::array<Rgb8, 256>> single_component_table(const ColorSpace& cs) {
  // Indexed is refused although it has one component: its bytes are entry numbers, whereas the
  // table below treats byte v as the fraction v / 255.
  if (cs.components() != 1 || cs.is<Indexed>()) return std::nullopt;
  std::array<Rgb8, 256> out{};
  for (int v = 0; v < 256; ++v) {
    const float in[1] = {static_cast<float>(v) / 255.0f};
    // Converting the 256 possible bytes once lets a caller look pixels up instead of running, say,
    // a Separation's tint function for each of them.
    out[static_cast<std::size_t>(v)] = to_rgb8(cs, std::span<const float>(in, 1));
  }
  return out;
}

}  // namespace pagewren::core::colorspace
