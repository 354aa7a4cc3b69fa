#pragma once
// Image files as documents: PNG, JPEG, TIFF, GIF, BMP and WebP recognised
// by their first bytes and split into frames (one per image, page or
// animation frame) ready to be written into a PDF: 8-bit gray or RGB
// samples with a separate alpha channel, a palette with one index byte per
// pixel, or, for JPEG, the untouched file (only its marker headers are
// read). On top of the frames: the PDF of an image file, its header
// profile, and pixmaps of its frames.
//
// Hostile input: every decoded raster is checked against the caps before
// its samples are allocated (sides at most 200000, at most 2^28 pixels);
// the pixels decoded for one file, summed over all its frames, stay within
// 2^30 (checked before each frame is decoded, for TIFF before any page is),
// so many frames of a huge canvas fail fast; no single decoder buffer passes
// 512 MiB; GIF files give at most 4096 frames and TIFF chains at most 4096
// pages (loops refused); an animated WebP gives its first frame only, and
// its canvas passes the caps before the animation decoder (which allocates
// two canvases on creation) exists. Frames are produced one at a time and
// handed to a sink, so converting a long file holds one decoded frame at a
// time, plus the frames still being deflated (at most 16 MiB of them beyond
// one). PNG (libpng), GIF (giflib), WebP (libwebp, animations through
// libwebpdemux) and TIFF pages (libtiff) are decoded by their libraries
// behind quiet handlers; BMP by our own decoder; the TIFF container is
// walked here. The only shared state is the process-wide task pool that
// deflates the slices (imagedoc_deflate.h), which keeps its own lock;
// calls may run on any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/object.h"
#include "image/error.h"
#include "image/pixmap.h"

namespace pagewren::image::imagedoc {

enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Tiff = 2, Gif = 3, Bmp = 4, Webp = 5, Unrecognized = 6 };

using Dpi = std::optional<std::pair<double, double>>;

struct RasterFrame {
  Dpi dpi;
  std::vector<std::uint8_t> samples;  // 1 (gray) or 3 (RGB) bytes per pixel; empty with a palette
  std::optional<std::vector<std::uint8_t>> alpha;  // one byte per pixel, 255 opaque
  // The palette (R, G, B per entry, at most 256 entries) and one index per pixel.
  std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> palette;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixmapColorspace color = PixmapColorspace::Gray;  // Gray or RGB (RGB for palette frames)
};

struct DctFrame {
  Dpi dpi;  // from the JFIF header
  core::Bytes data;  // the whole JPEG file
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
};

using ImageFrame = std::variant<RasterFrame, DctFrame>;

// Caps of decoded rasters.
inline constexpr std::uint32_t kMaxSide = 200000;
inline constexpr std::uint64_t kMaxFilePixels = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxDecoderBytes = std::uint64_t{512} << 20;
inline constexpr std::size_t kMaxGifFrames = 4096;

ImageFormat sniff_format(core::BytesView data);

// Receives each frame in file order; an error stops the decoding and is
// returned. `more` set to false stops it without error.
using FrameSink = std::function<Status(ImageFrame&& frame, bool& more)>;

// Every frame of the file in order; the first failing frame fails the file.
// `pixel_cap` bounds the pixels decoded over all frames (Limit "image pixel
// count exceeds cap" past it); callers other than tests and fuzz targets
// keep the default.
Status for_each_frame(core::BytesView data, ImageFormat format, const FrameSink& sink,
                      std::uint64_t pixel_cap = kMaxFilePixels);
Result<std::vector<ImageFrame>> decode_frames(core::BytesView data, ImageFormat format);

// Interleaved bytes of c colour bytes and one alpha byte per pixel split.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> split_alpha(std::span<const std::uint8_t> interleaved,
                                                                            std::size_t c);

// The bytes as a zlib stream at compression level 6. Inputs of 512 KiB and
// more are cut into slices of 256 KiB to 1 MiB deflated at once by a pool of
// up to one thread per core (each primed with the 32 KiB before it) and
// joined into one stream (imagedoc_deflate.h).
// Throws std::bad_alloc when memory runs out, like the core's deflate.
core::Bytes zlib_compress(std::span<const std::uint8_t> bytes);

// ---- TIFF containers ----

// Every page of a TIFF file rebuilt as a standalone one-page TIFF, in chain
// order. Decode "TIFF" "malformed TIFF container" / "no TIFF IFDs".
Result<std::vector<core::Bytes>> tiff_pages(core::BytesView data);
// SHORT (3) or LONG (4) values as 32-bit numbers; none for other types.
std::optional<std::vector<std::uint32_t>> tiff_uint_array(core::BytesView value, bool little_endian,
                                                          std::uint16_t type, std::uint32_t count);

// ---- services over the frames ----

struct ImageProfile {
  std::string ext;      // "png", "jpeg", "tiff", "gif", "bmp"; "n/a" for WebP
  std::string cs_name;  // "DeviceGray", "DeviceRGB" or "DeviceCMYK"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t xres = 96;
  std::int32_t yres = 96;
  std::int32_t colorspace = 3;  // colour components
  std::int32_t bpc = 8;
};

// The header facts of the first frame; none for anything that is not an
// image file read here (never an error).
std::optional<ImageProfile> image_profile(core::BytesView data, std::uint64_t pixel_cap = kMaxFilePixels);

// Every frame as a pixmap (JPEG frames decoded, CMYK ones converted to RGB),
// with the format used. InvalidArgument "not a recognized image format".
Result<std::pair<std::vector<Pixmap>, ImageFormat>> decode_image(core::BytesView data, ImageFormat hint,
                                                                 std::uint64_t pixel_cap = kMaxFilePixels);

// A PDF of one page per frame, each page the frame's size at its
// resolution (72 dpi without one). InvalidArgument "not a recognized image
// format", "no image frames to convert"; the frame errors; core errors as
// Core.
Result<core::Bytes> image_to_pdf(core::BytesView data, ImageFormat hint, std::uint64_t pixel_cap = kMaxFilePixels);

}  // namespace pagewren::image::imagedoc
