// BMP files: the file header, the core (12-byte) and Windows (40 to
// 124-byte) info headers, palettes of 1, 4 and 8-bit images, 16, 24 and
// 32-bit pixels, uncompressed or with bit-field masks, bottom-up or top-down;
// run-length compressed 8-bit and 4-bit images (always bottom-up). Every
// offset and length is checked against the data before it is used.
//
// Run-length data are read leniently, as viewers do: a run that passes the
// end of its row is cut at the edge, and data that stop early (cut off, a
// delta or an end of line past the last row, no end-of-bitmap mark) end the
// picture where they stop. Pixels the data never reach keep palette entry 0.
#include <bit>

#include "image/imagedoc_decode.h"

namespace pagewren::image::imagedoc {

namespace {

std::uint32_t le16(core::BytesView d, std::size_t pos) {
  return std::uint32_t{static_cast<unsigned char>(d[pos])} | (std::uint32_t{static_cast<unsigned char>(d[pos + 1])} << 8);
}
std::uint32_t le32(core::BytesView d, std::size_t pos) { return le16(d, pos) | (le16(d, pos + 2) << 16); }

// A bit-field channel: the masked value scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t operator()(std::uint32_t v) const {
    if (max == 0) return 0;
    return static_cast<std::uint8_t>((std::uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
  }
};

constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

// Run-length data of 8 or 4-bit palette indices into RGB rows (already
// filled with palette entry 0). Rows are stored bottom-up. The data are
// pairs: a count and an index byte (a run; 4-bit runs alternate the two
// nibbles), or 0 and an escape: 0 ends the line, 1 ends the picture, 2 moves
// right and up by the next two bytes, 3..255 start an absolute run of that
// many indices, padded to an even number of bytes.
void decode_rle(core::BytesView d, std::uint32_t bpp, std::uint32_t w, std::uint32_t h,
                const std::vector<std::uint8_t>& palette, std::uint8_t* out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.data());
  const std::size_t n = d.size();
  const std::size_t entries = palette.size() / 3;
  std::uint64_t x = 0;  // may run past the row; pixels there are dropped
  std::uint32_t y = 0;  // stored row, counted from the bottom
  auto put = [&](unsigned index) {
    if (x < w) {
      const std::uint8_t* c = palette.data() + 3 * std::min<std::size_t>(index, entries - 1);
      std::uint8_t* o = out + (std::size_t{h - 1 - y} * w + x) * 3;
      o[0] = c[0], o[1] = c[1], o[2] = c[2];
    }
    ++x;
  };
  std::size_t i = 0;
  while (i + 2 <= n) {
    const unsigned count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {
      // Only the part of the run inside the row is drawn.
      const unsigned drawn = x < w ? static_cast<unsigned>(std::min<std::uint64_t>(count, w - x)) : 0;
      for (unsigned k = 0; k < drawn; ++k) put(bpp == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 15));
      x += count - drawn;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        if (++y >= h) return;
        break;
      case 1:  // end of picture
        return;
      case 2:  // delta
        if (i + 2 > n) return;
        x += p[i];
        y += p[i + 1];
        i += 2;
        if (y >= h) return;
        break;
      default: {  // absolute run
        const std::size_t bytes = bpp == 8 ? value : (value + 1) / 2;
        const std::size_t have = std::min(bytes, n - i);
        const unsigned pixels = bpp == 8 ? static_cast<unsigned>(have)
                                         : static_cast<unsigned>(std::min<std::size_t>(value, 2 * have));
        for (unsigned k = 0; k < pixels; ++k) {
          if (x >= w) {
            x += pixels - k;
            break;
          }
          put(bpp == 8 ? p[i + k] : (k % 2 == 0 ? p[i + k / 2] >> 4 : p[i + k / 2] & 15));
        }
        if (have < bytes) return;  // cut off inside the run
        i += bytes + (bytes & 1);
        break;
      }
    }
  }
}

}  // namespace

Result<ImageFrame> bmp_frame(core::BytesView d, PixelBudget& budget) {
  const ImageError failed = ImageError::decode("BMP", "decode failed");
  if (d.size() < 26) return fail(failed);
  const std::uint32_t pixel_offset = le32(d, 10);
  const std::uint32_t header = le32(d, 14);
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0, colors_used = 0;
  std::size_t entry = 4;  // palette entry size
  if (header == 12) {
    width = le16(d, 18);
    height = le16(d, 20);
    bpp = le16(d, 24);
    entry = 3;
  } else if (header >= 40 && header <= 124) {
    if (d.size() < 14 + std::size_t{header}) return fail(failed);
    width = static_cast<std::int32_t>(le32(d, 18));
    height = static_cast<std::int32_t>(le32(d, 22));
    bpp = le16(d, 28);
    compression = le32(d, 30);
    colors_used = le32(d, 46);
  } else {
    return fail(failed);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width < 0 || width > 0xFFFFFFFFLL || height > 0xFFFFFFFFLL) return fail(failed);
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);

  // Bit fields: in the header from 52 bytes on, else after a 40-byte header.
  Channel red, green, blue, alpha;
  bool fields = false;
  if (compression == 3 || compression == 6) {
    if (bpp != 16 && bpp != 32) return fail(failed);
    const std::size_t at = 14 + 40;
    const std::size_t count = compression == 6 || header >= 56 ? 4 : 3;
    if (d.size() < at + 4 * count) return fail(failed);
    red = Channel(le32(d, at)), green = Channel(le32(d, at + 4)), blue = Channel(le32(d, at + 8));
    if (count == 4) alpha = Channel(le32(d, at + 12));
    fields = true;
  } else if (compression == kRle8 || compression == kRle4) {
    // 8-bit indices for the one, 4-bit for the other, and never top-down.
    if (bpp != (compression == kRle8 ? 8u : 4u) || top_down) return fail(failed);
  } else if (compression != 0) {
    return fail(failed);
  } else if (bpp == 16) {
    red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    fields = true;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return fail(failed);

  std::vector<std::uint8_t> palette;  // RGB
  if (bpp <= 8) {
    const std::size_t max_entries = std::size_t{1} << bpp;
    const std::size_t entries = colors_used == 0 || colors_used > max_entries ? max_entries : colors_used;
    const std::size_t at = 14 + std::size_t{header} + (compression == 3 && header == 40 ? 12 : 0);
    const std::size_t available = at < d.size() ? (d.size() - at) / entry : 0;
    for (std::size_t i = 0; i < std::min(entries, available); ++i) {
      const std::size_t p = at + i * entry;
      palette.insert(palette.end(), {static_cast<std::uint8_t>(d[p + 2]), static_cast<std::uint8_t>(d[p + 1]),
                                     static_cast<std::uint8_t>(d[p])});
    }
    if (palette.empty()) return fail(failed);
  }

  if (auto ok = check_raster(w, h, budget); !ok) return fail(std::move(ok.error()));
  const bool rle = compression == kRle8 || compression == kRle4;
  const std::uint64_t row_bytes = ((std::uint64_t{w} * bpp + 31) / 32) * 4;
  if (pixel_offset > d.size() || (!rle && row_bytes * h > d.size() - pixel_offset)) return fail(failed);
  const bool with_alpha = alpha.mask != 0;
  const int channels = with_alpha ? 4 : 3;
  const std::uint64_t out_bytes = std::uint64_t{w} * h * static_cast<std::uint64_t>(channels);
  if (out_bytes > kMaxDecoderBytes) return fail(failed);
  auto out = try_make_bytes(static_cast<std::size_t>(out_bytes));
  if (!out) return fail(std::move(out.error()));

  if (rle) {
    // Pixels the data never reach keep the first palette colour.
    std::uint8_t* o = out->data();
    for (std::size_t i = 0, pixels = std::size_t{w} * h; i < pixels; ++i, o += 3)
      o[0] = palette[0], o[1] = palette[1], o[2] = palette[2];
    decode_rle(d.substr(pixel_offset), bpp, w, h, palette, out->data());
    return ImageFrame{frame_from_samples(std::move(*out), w, h, channels, std::nullopt)};
  }
  const std::size_t entries = palette.size() / 3;
  std::uint8_t* o = out->data();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t stored = top_down ? y : h - 1 - y;
    const auto* row = reinterpret_cast<const std::uint8_t*>(d.data()) + pixel_offset + row_bytes * stored;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (bpp <= 8) {
        const std::size_t bit = std::size_t{x} * bpp;
        const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        const std::uint8_t* c = palette.data() + 3 * std::min<std::size_t>(index, entries - 1);
        o[0] = c[0], o[1] = c[1], o[2] = c[2];
      } else if (bpp == 24 || (bpp == 32 && !fields)) {
        const std::uint8_t* p = row + std::size_t{x} * (bpp / 8);
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      } else {
        const std::uint8_t* p = row + std::size_t{x} * (bpp / 8);
        const std::uint32_t v = bpp == 16 ? le16(core::BytesView(reinterpret_cast<const char*>(p), 2), 0)
                                          : le32(core::BytesView(reinterpret_cast<const char*>(p), 4), 0);
        o[0] = red(v), o[1] = green(v), o[2] = blue(v);
        if (with_alpha) o[3] = alpha(v);
      }
      o += channels;
    }
  }
  return ImageFrame{frame_from_samples(std::move(*out), w, h, channels, std::nullopt)};
}

}  // namespace pagewren::image::imagedoc
