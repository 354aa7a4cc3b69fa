/*
 * Writes a pixmap as PNG, PNM or PAM bytes; tobytes picks the encoder from a format name. PNG is
 * produced by pw_png_encode, which pulls rows through PngRows::next and pushes output through
 * append_to_vector, so the file grows in the caller's vector. PNM and PAM build a text header,
 * reserve the full size and append the samples. The resolution variant encodes a plain PNG first
 * and then splices one chunk into the finished bytes.
 */
#include "image/pixmap_encode.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "image/png_shim.h"

namespace pagewren::image::pixmap {

namespace {

constexpr std::string_view kFormatText = "Pixmap::tobytes format";

// Rows of a pixmap for the PNG encoder: in place for Gray and RGB, converted
// to RGB (alpha kept) one row at a time for CMYK, into two buffers used in
// turn so the row above stays readable for the filter choice.
struct PngRows {
  const Pixmap* p;
  std::vector<std::uint8_t> scratch;  // two converted rows

  static const unsigned char* next(void* ctx, std::uint32_t y) noexcept {
    auto* self = static_cast<PngRows*>(ctx);
    const Pixmap& p = *self->p;
    const std::uint8_t* row = p.bytes().data() + std::size_t{y} * p.stride;
    if (p.colorspace != PixmapColorspace::CMYK) return row;
    // Even rows use the first half and odd rows the second: at width 100 without alpha, scratch
    // holds 600 bytes and odd rows start at 300. A returned row is overwritten two rows later.
    std::uint8_t* const out = self->scratch.data() + (y % 2) * (self->scratch.size() / 2);
    std::uint8_t* o = out;
    for (std::uint32_t x = 0; x < p.width; ++x, row += p.n) {
      const auto rgb = cmyk_to_rgb(row[0], row[1], row[2], row[3]);
      o[0] = rgb[0];
      o[1] = rgb[1];
      o[2] = rgb[2];
      o += 3;
      if (p.alpha) *o++ = row[4];
    }
    return out;
  }
};

int append_to_vector(void* ctx, const unsigned char* data, std::size_t size) noexcept {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  try {
    out->insert(out->end(), data, data + size);
  } catch (...) {
    // Allocation failure becomes a return code, since an exception leaving a noexcept function
    // would end the process.
    return 1;
  }
  return 0;
}

ImageError png_failed() { return ImageError::decode("Pixmap", "PNG encode failed"); }

void append_text(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

Result<std::vector<std::uint8_t>> encode_pnm(const Pixmap& p) {
  const bool gray = p.colorspace == PixmapColorspace::Gray;
  const std::string header = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(p.width) + " " +
                             std::to_string(p.height) + "\n255\n";
  // Counts the samples exactly, so the inserts below need no reallocation: a 2 x 3 gray image has
  // an 11-byte header and 6 bytes of body.
  const std::size_t body = std::size_t{p.width} * p.height * (gray ? 1 : 3);
  std::vector<std::uint8_t> out;
  try {
    out.reserve(header.size() + body);
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(header.size() + body));
  }
  append_text(out, header);
  if (p.colorspace == PixmapColorspace::CMYK) {
    const std::uint8_t* d = p.bytes().data();
    for (std::size_t i = 0; i + p.n <= p.bytes().size(); i += p.n) {
      const auto rgb = cmyk_to_rgb(d[i], d[i + 1], d[i + 2], d[i + 3]);
      out.insert(out.end(), rgb.begin(), rgb.end());
    }
    return out;
  }
  if (!p.alpha) {
    out.insert(out.end(), p.bytes().begin(), p.bytes().end());
    return out;
  }
  const std::uint8_t* d = p.bytes().data();
  const unsigned c = p.color_components();
  for (std::size_t i = 0; i + p.n <= p.bytes().size(); i += p.n) out.insert(out.end(), d + i, d + i + c);
  return out;
}

Result<std::vector<std::uint8_t>> encode_pam(const Pixmap& p) {
  // Indexed by the numeric colour space, so the rows must stay in the order of the
  // PixmapColorspace values.
  static constexpr std::string_view kTypes[3][2] = {
      {"GRAYSCALE", "GRAYSCALE_ALPHA"}, {"RGB", "RGB_ALPHA"}, {"CMYK", "CMYK_ALPHA"}};
  const std::string header = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                             "\nDEPTH " + std::to_string(p.n) + "\nMAXVAL 255\nTUPLTYPE " +
                             std::string(kTypes[static_cast<int>(p.colorspace)][p.alpha ? 1 : 0]) + "\nENDHDR\n";
  std::vector<std::uint8_t> out;
  try {
    out.reserve(header.size() + p.bytes().size());
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(header.size() + p.bytes().size()));
  }
  append_text(out, header);
  out.insert(out.end(), p.bytes().begin(), p.bytes().end());
  return out;
}

}  // namespace

Result<ColorSamples> color_only_samples(const Pixmap& p) {
  ColorSamples out;
  if (!p.alpha) {
    // A view into the pixmap's buffer, valid only while that buffer lives.
    out.bytes = p.bytes();
    return out;
  }
  const unsigned c = p.color_components(), n = p.n;
  auto owned = try_make_bytes(std::size_t{p.width} * p.height * c);
  if (!owned) return fail(std::move(owned.error()));
  const std::uint8_t* d = p.bytes().data();
  std::uint8_t* o = owned->data();
  for (std::size_t i = 0; i + n <= p.bytes().size(); i += n, o += c) std::memcpy(o, d + i, c);
  out.owned = std::move(*owned);
  // Set after the move, so it points at the storage that out.owned now holds. A copy of the struct
  // would still point into the original's vector.
  out.bytes = out.owned;
  return out;
}

Status encode_png(const Pixmap& p, std::vector<std::uint8_t>& out) {
  // PngRows::next indexes rows by stride without bounds checks, so a buffer of another length must
  // stop here.
  if (p.width == 0 || p.height == 0 || p.bytes().size() != p.stride * p.height) return fail(png_failed());
  int type = PW_PNG_GRAY;
  if (p.colorspace == PixmapColorspace::Gray) type = p.alpha ? PW_PNG_GRAY_ALPHA : PW_PNG_GRAY;
  else type = p.alpha ? PW_PNG_RGB_ALPHA : PW_PNG_RGB;
  PngRows rows{&p, {}};
  if (p.colorspace == PixmapColorspace::CMYK) {
    auto scratch = try_make_bytes(2 * std::size_t{p.width} * (p.alpha ? 4 : 3));
    if (!scratch) return fail(std::move(scratch.error()));
    rows.scratch = std::move(*scratch);
  }
  char error[256];
  // Output arrives while encoding runs, so after a failure the vector may hold the start of a
  // file.
  const int rc =
      pw_png_encode(p.width, p.height, type, 1, &PngRows::next, &rows, &append_to_vector, &out, error, sizeof error);
  if (rc == PW_PNG_NO_LIBRARY) return fail(ImageError::decode("Pixmap", error));
  if (rc != 0) return fail(png_failed());
  return {};
}

Result<std::vector<std::uint8_t>> encode_png_vec(const Pixmap& p) {
  std::vector<std::uint8_t> out;
  // Room for a well-compressed page up front saves most regrowth copies.
  try {
    // Only a hint: when it fails the vector is still usable and grows as bytes arrive.
    out.reserve(p.bytes().size() / 8 + 1024);
  } catch (const std::bad_alloc&) {
  }
  auto done = encode_png(p, out);
  if (!done) return fail(std::move(done.error()));
  return out;
}

namespace {

// The CRC of PNG chunks (ISO 3309), over a few bytes.
std::uint32_t png_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) {
    c ^= b;
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_vec(const Pixmap& p, double dpi) {
  auto png = encode_png_vec(p);
  if (!png) return png;
  // The chunk stores whole pixels per metre: 72 dpi is 72 / 0.0254 = 2834.6, stored as 2835.
  const double per_metre = std::round(dpi / 0.0254);
  // The signature (8 bytes) and IHDR (4 + 4 + 13 + 4 bytes) come first.
  constexpr std::size_t kAfterHeader = 8 + 25;
  // The negated range test also catches NaN, and a dpi so small that it rounds to 0 per metre. The
  // PNG is then returned as it is.
  if (!(per_metre >= 1.0 && per_metre <= 2147483647.0) || png->size() < kAfterHeader) return png;
  std::array<std::uint8_t, 21> chunk{};
  // The length field counts the 9 data bytes only; 4 length, 4 type, 9 data and 4 CRC bytes make
  // up the 21.
  put_be32(chunk.data(), 9);
  std::memcpy(chunk.data() + 4, "pHYs", 4);
  put_be32(chunk.data() + 8, static_cast<std::uint32_t>(per_metre));
  put_be32(chunk.data() + 12, static_cast<std::uint32_t>(per_metre));
  chunk[16] = 1;  // the unit is the metre
  // The CRC covers type and data, bytes 4 to 16, and not the length, so it must be computed after
  // both are filled in.
  put_be32(chunk.data() + 17, png_crc(std::span(chunk).subspan(4, 13)));
  png->insert(png->begin() + kAfterHeader, chunk.begin(), chunk.end());
  return png;
}

Result<std::vector<std::uint8_t>> tobytes(const Pixmap& p, std::string_view format) {
  if (format.size() != 3) return fail(ImageError::unsupported(kFormatText));
  std::string name(format);
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (name == "png") return encode_png_vec(p);
  if (name == "pnm" || name == "ppm" || name == "pgm") return encode_pnm(p);
  if (name == "pam") return encode_pam(p);
  return fail(ImageError::unsupported(kFormatText));
}

}  // namespace pagewren::image::pixmap
