/*
 * Decodes JPEG data through the C shim and then adjusts the samples. decode_dct fetches the
 * image's decode array and hands over to decode_jpeg, which checks the header, reserves the full
 * raster, and lets the shim write rows into it through the RowSink callback. Only after all rows
 * have arrived are the decode array or the CMYK inversion applied, in place. Checking the header
 * first matters, since the sizes for the reservation and the row callback come from it.
 */
#include "image/dct.h"

#include <cmath>
#include <new>

#include "core/memory.h"
#include "image/codecs.h"
#include "image/jpeg_shim.h"

namespace pagewren::image::dct {

namespace {

// libjpeg's working memory (progressive coefficients, buffers) at most.
constexpr std::size_t kMaxDecoderMemory = std::size_t{512} << 20;

ImageError dct_error(std::string_view message) { return ImageError::decode("DCTDecode", message); }

// Output rows stored straight into the samples, which grow as rows arrive;
// the full size is reserved up front (untouched pages cost nothing).
struct RowSink {
  std::vector<std::uint8_t>* samples;
  std::size_t row_bytes;

  // Callback giving the decoder room for count rows starting at row first. With 300-byte rows,
  // first 8 and count 8, the vector grows to 4800 bytes and the result points at byte 2400. It is
  // noexcept and reports a failed allocation as null because an exception must not unwind through
  // C frames.
  static unsigned char* rows(void* ctx, std::uint32_t first, std::uint32_t count) noexcept {
    auto* self = static_cast<RowSink*>(ctx);
    const std::size_t end = (std::size_t{first} + count) * self->row_bytes;
    try {
      // Grows only, so asking again for earlier rows does not cut off later ones.
      if (self->samples->size() < end) self->samples->resize(end);
    } catch (...) {
      return nullptr;
    }
    return self->samples->data() + std::size_t{first} * self->row_bytes;
  }
};

const unsigned char* bytes_of(core::BytesView data) { return reinterpret_cast<const unsigned char*>(data.data()); }

}  // namespace

std::optional<std::vector<double>> read_decode_array(core::DocumentStore& store, const core::Dictionary& image) {
  const core::PdfObject* raw = image.get("Decode");
  if (raw == nullptr) raw = image.get("D");
  if (raw == nullptr) return std::nullopt;
  auto value = codecs::resolve_object(store, *raw);
  if (!value) return std::nullopt;
  const core::Array* a = value->as_array();
  if (a == nullptr || a->empty()) return std::nullopt;
  std::vector<double> numbers;
  numbers.reserve(a->size());
  for (const core::PdfObject& el : *a) {
    auto n = el.as_number();
    // One non-numeric element discards the whole array; skipping it would shift the remaining
    // pairs onto the wrong components.
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  return numbers;
}

// Works through a 256-entry table per component, so the floating-point mapping runs once per byte
// value rather than once per sample. Numbers beyond the first 2n are ignored.
void apply_decode_array(std::span<std::uint8_t> samples, unsigned n, std::span<const double> numbers) {
  if (n == 0 || numbers.size() < 2 * std::size_t{n}) return;
  bool identity = true;
  for (unsigned c = 0; c < n; ++c)
    if (std::fabs(numbers[2 * c]) > 1e-9 || std::fabs(numbers[2 * c + 1] - 1.0) > 1e-9) identity = false;
  if (identity) return;
  // One table per component.
  std::vector<std::array<std::uint8_t, 256>> tables(n);
  for (unsigned c = 0; c < n; ++c) {
    const double lo = numbers[2 * c], hi = numbers[2 * c + 1];
    for (int b = 0; b < 256; ++b) {
      // Maps a byte linearly onto lo..hi. The pair (1, 0) turns 0 into 255 and 255 into 0; the
      // pair (0, 0.5) turns 255 into 127.5, rounded to 128.
      double v = std::round(((hi - lo) * (b / 255.0) + lo) * 255.0);
      // Written as a negated comparison so that NaN also becomes 0; converting NaN or an
      // out-of-range double to an integer type is undefined.
      if (!(v > 0)) v = 0;
      tables[c][b] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
  // Samples are interleaved, so i % n is the component; this relies on the span starting at a
  // pixel boundary.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = tables[i % n][samples[i]];
}

void apply_cmyk_decode(std::span<std::uint8_t> samples, const std::optional<std::vector<double>>& numbers,
                       bool invert) {
  // The presence of an array alone rules out the inversion, even when the array is the identity
  // and changes nothing.
  if (numbers) {
    apply_decode_array(samples, 4, *numbers);
    return;
  }
  if (!invert) return;
  for (std::uint8_t& b : samples) b = static_cast<std::uint8_t>(255 - b);
}

// Walks the marker segments without decoding. Lengths come from the file, so the loop condition
// guards the four header bytes and end is clamped to the data.
bool has_adobe_app14(core::BytesView data) {
  const auto* d = bytes_of(data);
  // Skips the two-byte start-of-image marker.
  std::size_t pos = 2;
  while (pos + 4 <= data.size()) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const unsigned marker = d[pos + 1];
    // Restart, start-of-image and end-of-image markers stand alone and have no length field to
    // jump over.
    if (marker >= 0xD0 && marker <= 0xD9) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA) return false;
    const std::size_t length = (std::size_t{d[pos + 2]} << 8) | d[pos + 3];
    // The length counts its own two bytes, so anything below 2 is malformed. A length of 14 moves
    // pos by 16.
    if (length < 2) return false;
    const std::size_t end = std::min(pos + 2 + length, data.size());
    // Marker, length and the five letters take 9 bytes, which must lie inside the segment.
    if (marker == 0xEE && end >= pos + 9 && data.substr(pos + 4, 5) == "Adobe") return true;
    pos += 2 + length;
  }
  return false;
}

Result<DecodedImage> decode_dct(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image) {
  return decode_jpeg(data, read_decode_array(store, image));
}

Result<DecodedImage> decode_jpeg(core::BytesView data, const std::optional<std::vector<double>>& numbers) {
  pw_jpeg_header header{};
  const int header_rc = pw_jpeg_read_header(bytes_of(data), data.size(), kMaxJpegSide, &header);
  // Kept apart from a bad header so that the message tells an unavailable library from a damaged
  // file.
  if (header_rc == PW_JPEG_NO_LIBRARY) return fail(dct_error(pw_jpeg_unavailable()));
  if (header_rc != 0) return fail(dct_error("invalid JPEG header"));
  const int n = header.components;
  if (n != 1 && n != 3 && n != 4) return fail(dct_error("unsupported JPEG component count"));
  if (header.transform == PW_JPEG_UNKNOWN) return fail(dct_error("unknown JPEG colorspace"));
  if (header.width == 0 || header.height == 0) return fail(dct_error("zero image dimension"));
  if (std::uint64_t{header.width} * header.height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));

  DecodedImage out;
  const std::size_t row_bytes = std::size_t{header.width} * static_cast<std::size_t>(n);
  const std::size_t total = row_bytes * header.height;
  try {
    core::reserve_large(out.samples, total);
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(total));
  }
  // Holds a pointer to out.samples, so the vector must stay in place until the decode call
  // returns.
  RowSink sink{&out.samples, row_bytes};
  if (pw_jpeg_decode(bytes_of(data), data.size(), kMaxJpegSide, n, kMaxDecoderMemory, &RowSink::rows, &sink) != 0)
    return fail(dct_error("JPEG decode failed"));
  // Guards the post-processing and consumers against a raster with fewer rows than the header
  // promised.
  if (out.samples.size() != total) return fail(dct_error("JPEG output size mismatch"));

  if (n == 4) {
    // Adobe applications store CMYK inverted and mark the file with an APP14 segment, so the file
    // is scanned only for four-component transforms.
    const bool adobe_transform = header.transform == PW_JPEG_YCCK || header.transform == PW_JPEG_CMYK;
    apply_cmyk_decode(out.samples, numbers, adobe_transform && has_adobe_app14(data));
  } else if (numbers) {
    apply_decode_array(out.samples, static_cast<unsigned>(n), *numbers);
  }
  out.width = header.width;
  out.height = header.height;
  out.components = static_cast<std::uint8_t>(n);
  out.bits_per_component = 8;
  out.color = n == 1 ? PixmapColorspace::Gray : n == 3 ? PixmapColorspace::RGB : PixmapColorspace::CMYK;
  return out;
}

}  // namespace pagewren::image::dct
