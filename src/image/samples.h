#pragma once
// The two value types every image stage shares: the device colour space of a
// pixmap and the packed raster a decoder produces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagewren::image {

// Every raster the image layer allocates (decoded images, pixmaps, warps,
// render targets) holds at most this many pixels.
inline constexpr std::uint64_t kMaxPixels = 1ULL << 28;

enum class PixmapColorspace : std::uint8_t {
  Gray = 0,  // 1 component, DeviceGray
  RGB = 1,   // 3 components, DeviceRGB
  CMYK = 2,  // 4 components, DeviceCMYK
};

constexpr std::uint8_t components(PixmapColorspace cs) {
  switch (cs) {
    case PixmapColorspace::Gray: return 1;
    case PixmapColorspace::RGB: return 3;
    case PixmapColorspace::CMYK: return 4;
  }
  return 1;
}

// "DeviceGray", "DeviceRGB" or "DeviceCMYK".
constexpr std::string_view device_name(PixmapColorspace cs) {
  switch (cs) {
    case PixmapColorspace::Gray: return "DeviceGray";
    case PixmapColorspace::RGB: return "DeviceRGB";
    case PixmapColorspace::CMYK: return "DeviceCMYK";
  }
  return "DeviceGray";
}

// The space of a device component count (1, 3, 4); none for any other.
constexpr std::optional<PixmapColorspace> colorspace_for_components(std::uint64_t n) {
  switch (n) {
    case 1: return PixmapColorspace::Gray;
    case 3: return PixmapColorspace::RGB;
    case 4: return PixmapColorspace::CMYK;
    default: return std::nullopt;
  }
}

// What an image decoder produces: rows top to bottom, each holding
// width x components samples of bits_per_component bits, packed from the most
// significant bit and padded to a whole byte. samples.size() is always
// height x ceil(width x components x bits_per_component / 8); width and
// height are never 0 and width x height never exceeds kMaxPixels.
struct DecodedImage {
  std::vector<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Gray, RGB or CMYK when the samples are in (or treated as) that device
  // space; none for indexed, separation, DeviceN and other families.
  std::optional<PixmapColorspace> color;
  std::uint8_t components = 1;
  std::uint8_t bits_per_component = 8;
  // Set when the data was damaged and only part of the image could be
  // decoded: what went wrong. The samples hold what was decoded (the rest
  // blank).
  std::optional<std::string> damage{};
};

// What callers are told of an image decoded in part: "image 12 decoded in
// part (JBIG2Decode: page decoded in part); what could not be decoded is
// left blank", the image named by its object number ("an inline image"
// when it has none).
inline std::string damage_warning(std::optional<std::uint32_t> object_number, std::string_view damage) {
  std::string text = object_number ? "image " + std::to_string(*object_number) : std::string("an inline image");
  text += " decoded in part (";
  text += damage;
  text += "); what could not be decoded is left blank";
  return text;
}

}  // namespace pagewren::image
