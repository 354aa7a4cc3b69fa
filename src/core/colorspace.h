#pragma once
// Colour spaces: resolving a colour-space value (device name, resource name
// or array form) into a ColorSpace, and converting components to 8-bit RGB.
//
// Calibrated spaces and ICC profiles reduce to the device space with the
// same number of components; Lab converts with fixed D50 constants;
// Separation and DeviceN go through their tint transform into the alternate
// space. Nothing here reports an error: a space that cannot be understood is
// absent, and conversion clamps, pads and falls back to black.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/function.h"
#include "core/object.h"

namespace pagewren::core::colorspace {

struct ColorSpace;

struct DeviceGray {};
struct DeviceRGB {};
struct DeviceCMYK {};
// CIE L*a*b* values (L 0..100; a and b within `range`) relative to the
// white point; /BlackPoint is not kept.
struct Lab {
  std::array<float, 3> white{0.9505f, 1.0f, 1.089f};
  std::array<float, 4> range{-100.0f, 100.0f, -100.0f, 100.0f};
};

struct Indexed {
  Bytes lookup;
  std::shared_ptr<const ColorSpace> base;  // never null once resolved
  std::uint64_t hival = 0;
};

struct Separation {
  std::shared_ptr<const ColorSpace> alternate;  // never null once resolved
  std::shared_ptr<const PdfFunction> tint;      // never null once resolved
};

struct DeviceN {
  std::shared_ptr<const ColorSpace> alternate;
  std::shared_ptr<const PdfFunction> tint;
  std::uint64_t colorants = 1;  // at least 1
};

// An immutable tree of owned values; holds no reference to the document.
struct ColorSpace {
  std::variant<DeviceGray, DeviceRGB, DeviceCMYK, Lab, Indexed, Separation, DeviceN> value;

  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }

  // Components of one colour: 1, 3, 4, 3, 1, 1 or the colorant count.
  std::uint64_t components() const;
};

// Red, green, blue.
using Rgb8 = std::array<std::uint8_t, 3>;

// Resolving nests at most this deep (callers start at depth 0).
inline constexpr int kMaxColorSpaceDepth = 8;

// Resolves a colour-space value against the resources dictionary (none when
// the caller has no resources).
std::optional<ColorSpace> resolve(const ObjectReader& reader, const PdfObject& value, const Dictionary* resources,
                                  int depth = 0);
std::optional<ColorSpace> resolve(DocumentStore& store, const PdfObject& value, const Dictionary* resources,
                                  int depth = 0);

// The array forms ([/Indexed ...], [/Separation ...], [/ICCBased ...], ...).
std::optional<ColorSpace> parse_array(const ObjectReader& reader, std::span<const PdfObject> items,
                                      const Dictionary* resources, int depth);

// The device space a name stands for (DeviceGray, G, CalGray, DeviceRGB,
// RGB, CalRGB, DeviceCMYK, CMYK, Lab), or none.
std::optional<ColorSpace> device_space(BytesView name);

// The /N of an ICC profile stream value, when it is an integer.
std::optional<std::int64_t> icc_components(const ObjectReader& reader, const PdfObject& profile);

// A name looked up in the resources' /ColorSpace dictionary; nullptr when
// missing. `holder` keeps a resolved dictionary alive.
const PdfObject* named_resource(const ObjectReader& reader, const Dictionary& resources, BytesView name,
                                std::shared_ptr<const PdfObject>& holder);

// The bytes of an Indexed lookup table: a string, or the decoded data of a
// stream; none otherwise.
std::optional<Bytes> lookup_bytes(const ObjectReader& reader, const PdfObject& value);

// Converts colour components (any number; missing ones count as 0).
Rgb8 to_rgb8(const ColorSpace& cs, std::span<const float> components);

// DeviceCMYK (components 0..1) as screens show printed colour: the colours
// of a common press characterisation at 0, 0.5 and 1 of each ink, blended
// multilinearly in between (cyan alone gives (0, 173, 239)).
Rgb8 cmyk_to_rgb8(float c, float m, float y, float k);

// Lab components given as 0..1 (samples, lookup bytes) to L*a*b* values:
// L over 0..100, a and b over the space's range.
void lab_from_unit(const Lab& space, std::span<float> components);

// The colour of pixel min(index, highest) of 8-bit interleaved samples in
// `cs`; black when the buffer is too short. Does not allocate for spaces of
// up to 32 components.
Rgb8 pixel_to_rgb8(const ColorSpace& cs, std::uint64_t highest, BytesView samples, std::uint64_t index);

// Lookup tables for per-pixel conversion.
//
// The palette of an Indexed space: entry i is the colour of index i, for i
// from 0 to min(hival, 65535) (image samples never exceed 16 bits).
std::vector<Rgb8> indexed_palette(const Indexed& space);

// For a one-component space other than Indexed (DeviceGray, Separation,
// DeviceN with one colorant): entry v is the colour of component v / 255.
// None for other spaces.
std::optional<std::array<Rgb8, 256>> single_component_table(const ColorSpace& cs);

}  // namespace pagewren::core::colorspace

namespace pagewren::core {
using colorspace::ColorSpace;
}  // namespace pagewren::core
