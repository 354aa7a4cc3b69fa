/*
 * Turns JPEG 2000 data in memory into interleaved 8-bit samples, calling OpenJPEG through function
 * pointers resolved at run time. decode_jpx_planes does the work, and the other two decoding
 * functions lead to it. The library pulls its input through MemoryStream's callbacks, and a
 * Decoding on the stack owns the codec, stream and image. The decoded components are read through
 * Plane records that point into that image, so they must not outlive the Decoding. The order of
 * steps matters: signature, library, codec and stream setup, header, size limits, decoding, then
 * conversion to bytes.
 */
#include "image/jpx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <openjpeg.h>

#include "core/memory.h"
#include "platform/shared_library.h"

namespace pagewren::image {

namespace {

// Compared with pixels x components x 4 before decoding. With three components this cap alone
// allows 2^30 / 12 = 89,478,485 pixels.
constexpr std::uint64_t kMaxPlaneBytes = std::uint64_t{1} << 30;

ImageError unsupported() { return ImageError::unsupported("JPXDecode"); }

// OpenJPEG, opened the first time a JPEG 2000 image is decoded.
struct OpenJpeg {
  // Each pointer takes its type from the declaration in openjpeg.h, so calls through the table are
  // type-checked although the library is opened at run time.
  decltype(&::opj_create_decompress) opj_create_decompress = nullptr;
  decltype(&::opj_set_info_handler) opj_set_info_handler = nullptr;
  decltype(&::opj_set_warning_handler) opj_set_warning_handler = nullptr;
  decltype(&::opj_set_error_handler) opj_set_error_handler = nullptr;
  decltype(&::opj_set_default_decoder_parameters) opj_set_default_decoder_parameters = nullptr;
  decltype(&::opj_setup_decoder) opj_setup_decoder = nullptr;
  decltype(&::opj_codec_set_threads) opj_codec_set_threads = nullptr;
  decltype(&::opj_stream_create) opj_stream_create = nullptr;
  decltype(&::opj_stream_set_user_data) opj_stream_set_user_data = nullptr;
  decltype(&::opj_stream_set_user_data_length) opj_stream_set_user_data_length = nullptr;
  decltype(&::opj_stream_set_read_function) opj_stream_set_read_function = nullptr;
  decltype(&::opj_stream_set_skip_function) opj_stream_set_skip_function = nullptr;
  decltype(&::opj_stream_set_seek_function) opj_stream_set_seek_function = nullptr;
  decltype(&::opj_read_header) opj_read_header = nullptr;
  decltype(&::opj_decode) opj_decode = nullptr;
  decltype(&::opj_end_decompress) opj_end_decompress = nullptr;
  decltype(&::opj_image_destroy) opj_image_destroy = nullptr;
  decltype(&::opj_stream_destroy) opj_stream_destroy = nullptr;
  decltype(&::opj_destroy_codec) opj_destroy_codec = nullptr;

  // The macro passes each pointer together with its own name as the symbol to look up, so a member
  // must be spelled exactly like the OpenJPEG function. The && chain stops at the first entry that
  // fails and makes the whole bind fail; a new entry needs both a member above and a line here.
  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(opj_create_decompress) &&
           PW_BIND(opj_set_info_handler) &&
           PW_BIND(opj_set_warning_handler) &&
           PW_BIND(opj_set_error_handler) &&
           PW_BIND(opj_set_default_decoder_parameters) &&
           PW_BIND(opj_setup_decoder) &&
           PW_BIND(opj_codec_set_threads) &&
           PW_BIND(opj_stream_create) &&
           PW_BIND(opj_stream_set_user_data) &&
           PW_BIND(opj_stream_set_user_data_length) &&
           PW_BIND(opj_stream_set_read_function) &&
           PW_BIND(opj_stream_set_skip_function) &&
           PW_BIND(opj_stream_set_seek_function) &&
           PW_BIND(opj_read_header) &&
           PW_BIND(opj_decode) &&
           PW_BIND(opj_end_decompress) &&
           PW_BIND(opj_image_destroy) &&
           PW_BIND(opj_stream_destroy) &&
           PW_BIND(opj_destroy_codec);
#undef PW_BIND
  }
};

const platform::LibraryTable<OpenJpeg>& openjpeg() {
  // A function-local static is constructed once even when several threads arrive together, and
  // get() and error() in decode_jpx_planes thus refer to the same table.
  static const platform::LibraryTable<OpenJpeg> lib(PAGEWREN_OPENJPEG_SONAME);
  return lib;
}

// OpenJPEG reads from memory through these callbacks.
struct MemoryStream {
  // Borrowed, not owned: the bytes must stay valid until the decoding is over.
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  // A short count is a normal read, and -1 is how OpenJPEG is told that the data has ended. With
  // size 100 and pos 90, a request for 64 bytes copies 10 and the next one returns -1.
  static OPJ_SIZE_T read(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t count = std::min<std::size_t>(n, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, count);
    s->pos += count;
    return count;
  }
  // Returns the distance really moved, which is cut off at either end of the data. From pos 5, a
  // skip of -8 goes to 0 and returns -5; from pos 90 of 100, a skip of 64 returns 10.
  static OPJ_OFF_T skip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0) {
      const auto back = std::min<std::size_t>(static_cast<std::size_t>(-n), s->pos);
      s->pos -= back;
      return -static_cast<OPJ_OFF_T>(back);
    }
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(n), s->size - s->pos);
    s->pos += step;
    return static_cast<OPJ_OFF_T>(step);
  }
  // A target equal to size is accepted, and the next read then reports the end. A refused seek
  // leaves pos where it was.
  static OPJ_BOOL seek(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (to < 0 || static_cast<std::uint64_t>(to) > s->size) return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(to);
    return OPJ_TRUE;
  }
};

// Installed for all three message levels; failures are noticed through return values instead.
void quiet(const char*, void*) {}

// The OpenJPEG objects of one decoding, released together.
struct Decoding {
  // Not copyable, since two copies would destroy the same OpenJPEG objects twice. The pointers
  // start null and are filled in as decode_jpx_planes proceeds, so a return at any stage releases
  // just what exists by then.
  explicit Decoding(const OpenJpeg& l) : lib(l) {}
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  const OpenJpeg& lib;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Decoding() {
    if (image != nullptr) lib.opj_image_destroy(image);
    if (stream != nullptr) lib.opj_stream_destroy(stream);
    if (codec != nullptr) lib.opj_destroy_codec(codec);
  }
};

// One component's sample at full-image pixel (x, y) as 8 bits.
struct Plane {
  // Points into the image held by Decoding.
  const opj_image_comp_t* comp;
  int offset;  // added to signed samples
  int max;     // largest sample value after the offset

  // Expands a subsampled component by repeating samples. With dx 2 and w 3, x = 0 to 5 reads
  // columns 0, 0, 1, 1, 2, 2, and x = 6 is held to column 2. The caller must have ruled out null
  // data and a zero w or h, because w - 1 would wrap. For signed 8-bit data the offset of 128
  // moves -128..127 to 0..255 before the clamp.
  int raw(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t cx = std::min<std::uint32_t>(x / std::max<OPJ_UINT32>(comp->dx, 1), comp->w - 1);
    const std::uint32_t cy = std::min<std::uint32_t>(y / std::max<OPJ_UINT32>(comp->dy, 1), comp->h - 1);
    return std::clamp(comp->data[std::size_t{cy} * comp->w + cx] + offset, 0, max);
  }
};

// Expects v within 0..2^prec - 1, as raw() delivers it, and prec of at least 1, or the last line
// would divide by zero. Deeper samples lose their low bits (12-bit 4095 >> 4 = 255); shallower
// ones are stretched to the full range (4-bit 8 becomes 8 * 255 / 15 = 136).
std::uint8_t to_byte(int v, int prec) {
  if (prec == 8) return static_cast<std::uint8_t>(v);
  if (prec > 8) return static_cast<std::uint8_t>(v >> (prec - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1 << prec) - 1));
}

}  // namespace

// A trailing incomplete pixel is left out: 10 samples with kept = 3 have a stride of 4, so two
// pixels are copied and 6 bytes come back.
std::vector<std::uint8_t> drop_last_channel(const std::vector<std::uint8_t>& samples, unsigned kept) {
  std::vector<std::uint8_t> out;
  const std::size_t stride = std::size_t{kept} + 1;
  out.reserve(samples.size() / stride * kept);
  for (std::size_t i = 0; i + stride <= samples.size(); i += stride)
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
               samples.begin() + static_cast<std::ptrdiff_t>(i + kept));
  return out;
}

// With default options the palette is applied and the alpha plane is never built, so only the
// image needs to be moved out.
Result<DecodedImage> decode_jpx(core::BytesView bytes) {
  auto planes = decode_jpx_planes(bytes, JpxOptions{});
  if (!planes) return fail(std::move(planes.error()));
  return std::move(planes->image);
}

Result<JpxPlanes> decode_jpx_planes(core::BytesView bytes, const JpxOptions& options) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  static constexpr std::uint8_t kJp2[] = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  static constexpr std::uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  // The length is tested before each memcmp, so short input falls through to the refusal instead
  // of being read past its end. Data that matches neither signature is refused before the library
  // is opened.
  if (bytes.size() >= 8 && std::memcmp(data, kJp2, 8) == 0) format = OPJ_CODEC_JP2;
  else if (bytes.size() >= 4 && std::memcmp(data, kCodestream, 4) == 0) format = OPJ_CODEC_J2K;
  else return fail(unsupported());

  const OpenJpeg* const opened = openjpeg().get();
  if (opened == nullptr) return fail(ImageError::decode("JPXDecode", openjpeg().error()));
  const OpenJpeg& lib = *opened;
  Decoding d(lib);
  MemoryStream source{data, bytes.size()};
  d.codec = lib.opj_create_decompress(format);
  if (d.codec == nullptr) return fail(unsupported());
  lib.opj_set_info_handler(d.codec, &quiet, nullptr);
  lib.opj_set_warning_handler(d.codec, &quiet, nullptr);
  lib.opj_set_error_handler(d.codec, &quiet, nullptr);
  opj_dparameters_t params;
  lib.opj_set_default_decoder_parameters(&params);
  // Indices: the palette (and the channel definitions that go with it) left
  // unapplied.
  if (options.indices) params.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  if (!lib.opj_setup_decoder(d.codec, &params)) return fail(unsupported());
  lib.opj_codec_set_threads(d.codec, 0);
  // A 64 KiB buffer between OpenJPEG and the callbacks; OPJ_TRUE makes it an input stream.
  d.stream = lib.opj_stream_create(1 << 16, OPJ_TRUE);
  if (d.stream == nullptr) return fail(unsupported());
  // No free function is given, because source lives on this function's stack and the stream must
  // not release it.
  lib.opj_stream_set_user_data(d.stream, &source, nullptr);
  lib.opj_stream_set_user_data_length(d.stream, bytes.size());
  lib.opj_stream_set_read_function(d.stream, &MemoryStream::read);
  lib.opj_stream_set_skip_function(d.stream, &MemoryStream::skip);
  lib.opj_stream_set_seek_function(d.stream, &MemoryStream::seek);
  if (!lib.opj_read_header(d.stream, d.codec, &d.image) || d.image == nullptr) return fail(unsupported());

  const opj_image_t& header = *d.image;
  // Tested before the subtractions below, which are unsigned and would wrap. The image area may
  // start away from the origin: x0 = 10 and x1 = 110 give a width of 100.
  if (header.x1 <= header.x0 || header.y1 <= header.y0 || header.numcomps == 0)
    return fail(ImageError::decode("JPXDecode", "zero image dimension"));
  const std::uint32_t width = header.x1 - header.x0, height = header.y1 - header.y0;
  // Widened to 64 bits before multiplying. The limits have to be applied here, from the header
  // alone, because opj_decode is what fills the component planes.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPixels || pixels * header.numcomps * 4 > kMaxPlaneBytes)
    return fail(ImageError::limit(kPixelCapText));

  if (!lib.opj_decode(d.codec, d.stream, d.image) || !lib.opj_end_decompress(d.codec, d.stream))
    return fail(unsupported());
  const opj_image_t& img = *d.image;  // the palette may have changed the components

  // Colour components (alpha ones set apart) as planes.
  std::vector<Plane> planes;
  std::optional<Plane> alpha;
  bool has_alpha = false;
  for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
    const opj_image_comp_t& c = img.comps[i];
    // Refuses what Plane::raw cannot index, and keeps prec at 31 or less so that 1 << (prec - 1)
    // below still fits an int.
    if (c.data == nullptr || c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31)
      return fail(ImageError::decode("JPXDecode", "JPX output size mismatch"));
    const int prec = static_cast<int>(std::min<OPJ_UINT32>(c.prec, 16));
    // For signed 12-bit samples the offset is 2048 and max is 4095, which maps -2048..2047 to
    // 0..4095.
    const Plane plane{&c, c.sgnd ? 1 << (c.prec - 1) : 0, (1 << prec) - 1};
    if (c.alpha != 0) {
      has_alpha = true;
      // Only the first alpha component is kept; further ones are left out of the colour planes
      // too.
      if (!alpha) alpha = plane;
      continue;
    }
    planes.push_back(plane);
  }
  // Reached when each component is marked as alpha, which leaves no colour to return.
  if (planes.empty()) return fail(ImageError::decode("JPXDecode", "JPX output size mismatch"));
  JpxPlanes result;
  // Reads the first colour plane only and does not call to_byte: a 4-bit index 9 must stay 9,
  // where scaling would make it 153. This branch returns before the alpha step, so result.alpha
  // stays empty even when options.alpha is set.
  if (options.indices) {
    // One index a pixel, as stored.
    DecodedImage& out = result.image;
    out.width = width;
    out.height = height;
    out.components = 1;
    out.bits_per_component = 8;
    try {
      out.samples.resize(static_cast<std::size_t>(pixels));
    } catch (const std::bad_alloc&) {
      return fail(ImageError::out_of_memory(pixels));
    }
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        out.samples[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::min(planes[0].raw(x, y), 255));
    return result;
  }
  // A channel past the colour space's own count is an alpha channel that no
  // channel definition marks as one (some writers leave it out).
  std::size_t expected = 0;
  // Other colour spaces leave expected at 0, which turns off the guess below.
  switch (img.color_space) {
    case OPJ_CLRSPC_GRAY: expected = 1; break;
    case OPJ_CLRSPC_SRGB:
    case OPJ_CLRSPC_SYCC: expected = 3; break;
    case OPJ_CLRSPC_CMYK: expected = 4; break;
    default: break;
  }
  // Four sRGB planes with none marked as alpha become three colour planes plus alpha. When a
  // marked alpha exists, the extra plane stays among the colour planes.
  if (expected != 0 && planes.size() == expected + 1 && !has_alpha) {
    if (!alpha) alpha = planes.back();
    planes.resize(expected);
  }
  if (options.alpha && alpha) {
    std::vector<std::uint8_t> a;
    try {
      a.resize(static_cast<std::size_t>(pixels));
    } catch (const std::bad_alloc&) {
      return fail(ImageError::out_of_memory(pixels));
    }
    const int prec = static_cast<int>(std::min<OPJ_UINT32>(alpha->comp->prec, 16));
    // raw() expands the alpha plane to full size by itself, so its subsampling and depth may
    // differ from those of the colour planes.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) a[std::size_t{y} * width + x] = to_byte(alpha->raw(x, y), prec);
    result.alpha = std::move(a);
  }

  DecodedImage& out = result.image;
  out.width = width;
  out.height = height;
  out.bits_per_component = 8;
  const std::size_t n = planes.size();
  // The conversion reads exactly three planes; sYCC with another count is treated by its number of
  // components.
  const bool sycc = img.color_space == OPJ_CLRSPC_SYCC && n == 3;
  if (img.color_space == OPJ_CLRSPC_GRAY && n == 1) out.color = PixmapColorspace::Gray;
  else if ((img.color_space == OPJ_CLRSPC_SRGB || sycc) && n == 3) out.color = PixmapColorspace::RGB;
  else if (img.color_space == OPJ_CLRSPC_CMYK && n == 4) out.color = PixmapColorspace::CMYK;
  else out.color = colorspace_for_components(n);
  // components is a single byte, so a larger count would be truncated by the cast.
  if (n > 255) return fail(ImageError::decode("JPXDecode", "JPX output size mismatch"));
  out.components = static_cast<std::uint8_t>(n);
  try {
    core::reserve_large(out.samples, static_cast<std::size_t>(pixels) * n);
    out.samples.resize(static_cast<std::size_t>(pixels) * n);
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(pixels * n));
  }
  std::uint8_t* o = out.samples.data();
  // Full-size unsigned 8-bit planes (the common case): interleave directly.
  const bool plain = !sycc && std::all_of(planes.begin(), planes.end(), [&](const Plane& p) {
    return p.comp->dx == 1 && p.comp->dy == 1 && p.comp->w == width && p.comp->h == height && p.comp->prec == 8 &&
           p.comp->sgnd == 0;
  });
  if (plain) {
    // OpenJPEG holds samples as 32-bit integers, so even 8-bit ones are clamped before narrowing.
    for (std::size_t i = 0; i < pixels; ++i)
      for (const Plane& p : planes) *o++ = static_cast<std::uint8_t>(std::clamp(p.comp->data[i], 0, 255));
    return result;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (sycc) {
        const int prec = static_cast<int>(std::min<OPJ_UINT32>(planes[0].comp->prec, 16));
        // raw() has already made signed chroma unsigned, so subtracting half centres it on zero
        // either way. At 8 bits, Y = 100, Cb = 128, Cr = 228 give cb = 0 and cr = 100, hence r =
        // 240, g = 29, b = 100. The clamps are needed because strong chroma pushes results outside
        // 0..max, and to_byte expects that range.
        const int half = 1 << (prec - 1), max = (1 << prec) - 1;
        const int yv = planes[0].raw(x, y), cb = planes[1].raw(x, y) - half, cr = planes[2].raw(x, y) - half;
        const int r = std::clamp(yv + static_cast<int>(1.402 * cr), 0, max);
        const int g = std::clamp(yv - static_cast<int>(0.344 * cb + 0.714 * cr), 0, max);
        const int b = std::clamp(yv + static_cast<int>(1.772 * cb), 0, max);
        *o++ = to_byte(r, prec);
        *o++ = to_byte(g, prec);
        *o++ = to_byte(b, prec);
        continue;
      }
      // Each plane is scaled by its own depth, so components of different precision can be mixed
      // in one pixel.
      for (const Plane& p : planes)
        *o++ = to_byte(p.raw(x, y), static_cast<int>(std::min<OPJ_UINT32>(p.comp->prec, 16)));
    }
  }
  return result;
}

// Uses the default options, so a caller that wants raw indices or the alpha channel has to call
// decode_jpx_planes.
Result<DecodedImage> decode_jpx_stage(core::DocumentStore&, core::BytesView data, const core::Dictionary&) {
  return decode_jpx(data);
}

}  // namespace pagewren::image
