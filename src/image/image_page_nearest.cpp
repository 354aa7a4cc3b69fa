// Scans as RGB pixmaps of a given size, sampled nearest. The common scan
// (8-bit device gray, RGB or CMYK samples behind one FlateDecode filter
// without parameters) is inflated by libdeflate in one call into a buffer of
// exactly its samples, and each destination row is picked from it and
// converted to RGB as it is written: no copy of the decoded image, no
// pixmap of the image's own size, no pass over rows the sampling skips.
// Every other image, and any stream that does not inflate to exactly its
// samples, goes the general way: decoded whole by the stream filters, then
// sampled and converted, which gives the same pixels.
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/colorspace.h"
#include "image/codecs.h"
#include "image/image_page.h"
#include "image/image_pixmap.h"
#include "image/pixmap_colorspace.h"
#include "image/pixmap_encode.h"
#include "image/stream_access.h"
#include "platform/shared_library.h"

namespace pagewren::image::getpixmap {

namespace {

// What the fast road needs to know of an image, when it can take it.
struct SampleShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned components = 1;  // 1 gray, 3 RGB, 4 CMYK
};

bool is_flate_only(const core::Dictionary& image) {
  const core::PdfObject* filter = image.get("Filter");
  if (filter == nullptr) return false;
  if (const core::Array* a = filter->as_array()) {
    if (a->size() != 1) return false;
    filter = &a->front();
  }
  return filter->is_name("FlateDecode");
}

// The same reading of the dictionary as the general decoder's, narrowed to
// the shapes read here: one FlateDecode filter without parameters, 8
// bits per component, a device colour space without /Decode, no stencil.
std::optional<SampleShape> sample_shape(core::DocumentStore& store, const core::Dictionary& image) {
  if (!is_flate_only(image) || image.contains("DecodeParms") || image.contains("DP")) return std::nullopt;
  for (core::BytesView key : {core::BytesView("ImageMask"), core::BytesView("IM")}) {
    if (auto v = codecs::dict_get_resolved(store, image, key); v && v->as_bool() == true) return std::nullopt;
  }
  if (codecs::image_int(store, image, "BitsPerComponent", "BPC").value_or(8) != 8) return std::nullopt;
  const auto width = codecs::image_int(store, image, "Width", "W");
  const auto height = codecs::image_int(store, image, "Height", "H");
  if (!width || !height || *width <= 0 || *height <= 0 || *width > 0xFFFFFFFFLL || *height > 0xFFFFFFFFLL)
    return std::nullopt;
  if (static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) > kMaxPixels) return std::nullopt;
  const codecs::SampleSpace space =
      codecs::sample_space(store, codecs::image_entry(store, image, "ColorSpace", "CS"), nullptr);
  if (space.too_many || (space.components != 1 && space.components != 3 && space.components != 4))
    return std::nullopt;
  if (!pixmap::is_device(codecs::image_colorspace(store, image))) return std::nullopt;
  if (!codecs::image_decode_pairs(store, image).empty()) return std::nullopt;
  return SampleShape{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height), space.components};
}

// One destination row from one source row: the picked pixels as RGB.
void write_rgb_row(const std::uint8_t* src, unsigned n, const std::vector<std::uint32_t>& columns,
                   std::uint8_t* out) {
  switch (n) {
    case 1:
      for (const std::uint32_t c : columns) {
        const std::uint8_t v = src[c];
        out[0] = out[1] = out[2] = v;
        out += 3;
      }
      break;
    case 3:
      for (const std::uint32_t c : columns) {
        std::memcpy(out, src + 3 * std::size_t{c}, 3);
        out += 3;
      }
      break;
    default:
      for (const std::uint32_t c : columns) {
        const std::uint8_t* p = src + 4 * std::size_t{c};
        const auto rgb = core::colorspace::cmyk_to_rgb8(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        std::memcpy(out, rgb.data(), 3);
        out += 3;
      }
      break;
  }
}

// libdeflate, opened the first time a scan's samples are inflated here.
struct LibDeflate {
  decltype(&::libdeflate_alloc_decompressor) libdeflate_alloc_decompressor = nullptr;
  decltype(&::libdeflate_free_decompressor) libdeflate_free_decompressor = nullptr;
  decltype(&::libdeflate_zlib_decompress) libdeflate_zlib_decompress = nullptr;

  bool bind(platform::SharedLibrary& lib) {
    return lib.bind(libdeflate_alloc_decompressor, "libdeflate_alloc_decompressor") &&
           lib.bind(libdeflate_free_decompressor, "libdeflate_free_decompressor") &&
           lib.bind(libdeflate_zlib_decompress, "libdeflate_zlib_decompress");
  }
};

const platform::LibraryTable<LibDeflate>& libdeflate() {
  static const platform::LibraryTable<LibDeflate> lib(PAGEWREN_LIBDEFLATE_SONAME);
  return lib;
}

// The samples of a stream that inflates to exactly `size` bytes; none for
// any other stream (damaged, cut short, longer, or failing its checksum),
// which the general road then reads with its own leniency and bounds, and
// none when libdeflate cannot be loaded (the general road inflates with
// zlib).
std::unique_ptr<std::uint8_t[]> inflate_exactly(core::BytesView data, std::size_t size) {
  const LibDeflate* const lib = libdeflate().get();
  if (lib == nullptr) return nullptr;
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[size]);
  if (!out) return nullptr;
  struct Release {
    const LibDeflate* lib;
    void operator()(libdeflate_decompressor* d) const { lib->libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Release> inflater(lib->libdeflate_alloc_decompressor(),
                                                                   Release{lib});
  if (!inflater) return nullptr;
  std::size_t got = 0;
  const libdeflate_result r =
      lib->libdeflate_zlib_decompress(inflater.get(), data.data(), data.size(), out.get(), size, &got);
  if (r != LIBDEFLATE_SUCCESS || got != size) return nullptr;
  return out;
}

// The fast road, for the window of a width x height sampling; none when
// the stream does not inflate cleanly to exactly its samples.
std::optional<Pixmap> sampled_rgb(const SampleShape& shape, core::BytesView data, std::uint32_t width,
                                  std::uint32_t height, const SampleWindow& window) {
  const std::size_t row_bytes = std::size_t{shape.width} * shape.components;
  const std::size_t size = row_bytes * shape.height;
  const std::uint32_t out_width = window.width(), out_height = window.height();
  const std::size_t out_row = std::size_t{out_width} * 3;
  auto out = try_make_bytes(out_row * out_height);
  if (!out) return std::nullopt;
  const std::unique_ptr<std::uint8_t[]> samples = inflate_exactly(data, size);
  if (!samples) return std::nullopt;
  const std::vector<std::uint32_t> columns = nearest_indices(width, shape.width, window.x0, window.x1);
  const std::vector<std::uint32_t> rows = nearest_indices(height, shape.height, window.y0, window.y1);
  // RGB samples taken column after column (the image at its own size): a
  // row is one copy.
  bool whole_rows = shape.components == 3;
  for (std::size_t i = 1; whole_rows && i < columns.size(); ++i) whole_rows = columns[i] == columns[0] + i;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::uint8_t* dest = out->data() + out_row * y;
    if (y > 0 && rows[y] == rows[y - 1]) {
      std::memcpy(dest, dest - out_row, out_row);
    } else if (whole_rows) {
      std::memcpy(dest, samples.get() + row_bytes * rows[y] + 3 * std::size_t{columns[0]}, out_row);
    } else {
      write_rgb_row(samples.get() + row_bytes * rows[y], shape.components, columns, dest);
    }
  }
  auto pm = pixmap::from_samples8(out_width, out_height, PixmapColorspace::RGB, false, std::move(*out));
  if (!pm) return std::nullopt;
  return std::move(*pm);
}

}  // namespace

Result<Pixmap> image_page_rgb(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                              std::uint32_t width, std::uint32_t height, std::string* damage) {
  if (width == 0 || height == 0) return fail(ImageError::invalid_argument("zero pixmap dimension"));
  return image_page_rgb(store, page, alpha, width, height, SampleWindow{0, 0, width, height}, damage);
}

Result<Pixmap> image_page_rgb(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                              std::uint32_t width, std::uint32_t height, const SampleWindow& window,
                              std::string* damage) {
  if (width == 0 || height == 0) return fail(ImageError::invalid_argument("zero pixmap dimension"));
  if (!window_fits(window, width, height)) return fail(ImageError::invalid_argument(kWindowOutside));
  if (static_cast<std::uint64_t>(window.width()) * window.height() > kMaxPixels)
    return fail(ImageError::limit("pixmap resample exceeds cap"));
  if (!alpha) {
    auto images = analyze_image_page(store, page);
    if (!images) return fail(ImageError::unsupported("get_pixmap: vector page"));
    if (images->empty()) return fail(ImageError::unsupported("get_pixmap: no image"));
    auto stream = load_stream(store, images->front().num, images->front().gen);
    if (!stream) return fail(std::move(stream.error()));
    if (sample_shape(store, stream->dict)) {
      auto stored = stream_raw_bytes(store, *stream);
      if (!stored) return fail(std::move(stored.error()));
      // The stored dictionary says which filters the bytes still carry.
      if (const auto shape = sample_shape(store, stored->dict)) {
        if (auto pm = sampled_rgb(*shape, stored->bytes, width, height, window)) {
          return std::move(*pm);
        }
      }
    }
  }
  auto pm = render_image_page(store, page, alpha, 1.0, damage);
  if (!pm) return fail(std::move(pm.error()));
  return sample_page_rgb(*pm, width, height, window);
}

Result<Pixmap> sample_page_rgb(const Pixmap& page_image, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(ImageError::invalid_argument("zero pixmap dimension"));
  return sample_page_rgb(page_image, width, height, SampleWindow{0, 0, width, height});
}

Result<Pixmap> sample_page_rgb(const Pixmap& page_image, std::uint32_t width, std::uint32_t height,
                               const SampleWindow& window) {
  // Colour conversion is per pixel and nearest sampling only picks pixels,
  // so either order gives the same result: convert on the smaller side.
  const bool shrinking = static_cast<std::uint64_t>(window.width()) * window.height() <
                         std::uint64_t{page_image.width} * page_image.height;
  auto first = shrinking ? resample_window(page_image, width, height, window) : to_rgb(page_image);
  if (!first) return fail(std::move(first.error()));
  return shrinking ? to_rgb(*first) : resample_window(*first, width, height, window);
}

}  // namespace pagewren::image::getpixmap
