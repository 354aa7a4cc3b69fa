/*
 * Turns decoded samples into a Pixmap by one of two routes, and adds an alpha channel from a mask.
 * Device images stay at one byte per component and go through small /Decode tables. Other spaces
 * are first widened to raw 16-bit values by unpack_raw and then written as RGB through a palette,
 * a per-value table or a cache of recent tuples. All routes end in from_samples8, which checks the
 * byte count against the dimensions. No state outlives a call.
 */
#include "image/pixmap_colorspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pagewren::image::pixmap {

namespace {

using core::colorspace::ColorSpace;

ImageError pixmap_decode(std::string_view message) { return ImageError::decode("Pixmap", message); }

// A float colour value to a byte: clamp to 0..1, times 255, plus 0.5,
// truncated.
std::uint8_t unit_to_byte(float v) {
  // Written as a negated test so that NaN also becomes 0; converting NaN to an integer is
  // undefined.
  if (!(v > 0.0f)) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// Samples as unscaled 16-bit values, with the checks of unpack_samples.
Result<std::vector<std::uint16_t>> unpack_raw(const DecodedImage& image, std::uint64_t total) {
  const unsigned bits = image.bits_per_component;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return fail(pixmap_decode("unsupported bit depth"));
  const std::uint8_t* in = image.samples.data();
  const std::size_t size = image.samples.size();
  std::vector<std::uint16_t> out;
  try {
    out.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(total * 2));
  }
  if (bits == 8) {
    if (size < total) return fail(pixmap_decode("8-bit sample buffer too short"));
    for (std::uint64_t i = 0; i < total; ++i) out[i] = in[i];
    return out;
  }
  if (bits == 16) {
    // Guards the doubling on the next line: a wrapped 2 * total would be small and let a short
    // buffer pass.
    if (total > UINT64_MAX / 2) return fail(ImageError::limit(kSampleOverflowText));
    if (size < 2 * total) return fail(pixmap_decode("16-bit sample buffer too short"));
    for (std::uint64_t i = 0; i < total; ++i) out[i] = static_cast<std::uint16_t>((in[2 * i] << 8) | in[2 * i + 1]);
    return out;
  }
  // Sub-byte rows start on a byte boundary: 3 gray values of 4 bits are 12 bits, so a row takes 2
  // bytes and its last 4 bits are skipped.
  const std::uint64_t row_values = std::uint64_t{image.width} * image.components;
  const std::uint64_t row_bytes = (row_values * bits + 7) / 8;
  if (size < row_bytes * image.height) return fail(pixmap_decode("sub-byte sample buffer too short"));
  const unsigned mask = (1u << bits) - 1;
  std::size_t o = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = in + y * row_bytes;
    for (std::uint64_t i = 0; i < row_values; ++i) {
      const std::uint64_t bit = i * bits;
      // Samples run from the high bits down and never straddle a byte, as 1, 2 and 4 divide 8.
      // With 2 bits, i = 2 gives bit 4, a shift of 8 - 2 - 4 = 2 and mask 3.
      out[o++] = static_cast<std::uint16_t>((row[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
    }
  }
  return out;
}

// Works on the 0..255 bytes of unpack_samples, so a 16-bit image is mapped by its high byte.
// Components without a /Decode pair keep their bytes, and surplus pairs are ignored.
Result<Pixmap> device_pixmap(const DecodedImage& image, const DecodePairs& decode) {
  auto bytes = unpack_samples(image.samples, image.width, image.height, image.components, image.bits_per_component);
  if (!bytes) return fail(std::move(bytes.error()));
  const unsigned n = image.components;
  const std::size_t pairs = std::min<std::size_t>(decode.size(), n);
  if (pairs > 0 && n > 0) {
    // One table per mapped component.
    std::vector<std::array<std::uint8_t, 256>> tables(pairs);
    for (std::size_t c = 0; c < pairs; ++c) {
      const float d0 = decode[c].first, d1 = decode[c].second;
      // The byte is taken as a fraction of 255, so the same formula serves every bit depth. The
      // pair (1, 0) inverts: v = 51 gives 1 - 0.2 = 0.8, stored as 204.
      for (int v = 0; v < 256; ++v) tables[c][v] = unit_to_byte(d0 + (d1 - d0) * (static_cast<float>(v) / 255.0f));
    }
    std::uint8_t* d = bytes->data();
    for (std::size_t i = 0; i + n <= bytes->size(); i += n)
      for (std::size_t c = 0; c < pairs; ++c) d[i + c] = tables[c][d[i + c]];
  }
  auto cs = colorspace_for_components(n);
  if (!cs) return fail(pixmap_decode("unsupported component count"));
  return from_samples8(image.width, image.height, *cs, false, std::move(*bytes));
}

}  // namespace

bool is_device(const std::optional<ColorSpace>& cs) {
  return !cs || cs->is<core::colorspace::DeviceGray>() || cs->is<core::colorspace::DeviceRGB>() ||
         cs->is<core::colorspace::DeviceCMYK>();
}

Result<Pixmap> from_decoded_in_colorspace(const DecodedImage& image, const std::optional<ColorSpace>& space,
                                          const DecodePairs& decode) {
  if (is_device(space)) return device_pixmap(image, decode);
  const unsigned n = image.components;
  if (n == 0) return fail(pixmap_decode("unsupported component count"));
  std::uint64_t total = 0, pixels = std::uint64_t{image.width} * image.height;
  if (__builtin_mul_overflow(pixels, std::uint64_t{n}, &total)) return fail(ImageError::limit(kSampleOverflowText));
  // Raw values are needed because unpack_samples would scale a 4-bit index 3 to 51. This call also
  // rejects unsupported bit depths before they reach the shifts below.
  auto values = unpack_raw(image, total);
  if (!values) return fail(std::move(values.error()));
  const unsigned bits = image.bits_per_component;
  const float max = static_cast<float>((1u << bits) - 1);
  auto rgb = try_make_bytes(static_cast<std::size_t>(pixels) * 3);
  if (!rgb) return fail(std::move(rgb.error()));
  std::uint8_t* out = rgb->data();
  const std::uint16_t* v = values->data();

  if (const auto* indexed = space->get<core::colorspace::Indexed>()) {
    // Palette entries are converted when first used: the base may be a
    // space with a costly tint transform, and a 16-bit index names far more
    // entries than any image uses.
    const core::colorspace::ColorSpace& base = *indexed->base;
    const std::uint64_t hival = indexed->hival;
    // Only indexes that both the palette and the bit depth can reach get a slot: 4 bits with hival
    // 200 gives min(200, 15) + 1 = 16.
    const std::uint64_t entries = std::min<std::uint64_t>(hival, (std::uint64_t{1} << bits) - 1) + 1;
    std::vector<core::colorspace::Rgb8> palette(static_cast<std::size_t>(entries));
    std::vector<bool> known(static_cast<std::size_t>(entries), false);
    const bool mapped = !decode.empty();
    auto colour = [&](std::uint64_t index) -> core::colorspace::Rgb8 {
      index = std::min(index, hival);
      // Reached only when /Decode stretches an index past what the bits can hold: with hival 255,
      // 1-bit samples mapped by (0, 255) turn 1 into 255 while entries is 2. Such colours are
      // converted anew each time.
      if (index >= entries) return core::colorspace::pixel_to_rgb8(base, hival, indexed->lookup, index);
      if (!known[index]) {
        palette[index] = core::colorspace::pixel_to_rgb8(base, hival, indexed->lookup, index);
        known[index] = true;
      }
      return palette[index];
    };
    for (std::uint64_t p = 0; p < pixels; ++p) {
      std::uint64_t index = v[p * n];
      if (mapped) {
        const float d0 = decode[0].first, d1 = decode[0].second;
        // Maps the index linearly from 0..max onto the pair: 4-bit sample 3 with (15, 0) gives 3 /
        // 15 * -15 + 15 = 12.
        const float f = static_cast<float>(index) / max * (d1 - d0) + d0;
        const float r = std::round(f);
        // Negative and NaN results become index 0, and large ones are capped before the cast,
        // which is undefined for values out of range.
        index = r > 0 ? static_cast<std::uint64_t>(std::min(r, 4294967295.0f)) : 0;
      }
      const auto c = colour(index);
      std::memcpy(out + 3 * p, c.data(), 3);
    }
    return from_samples8(image.width, image.height, PixmapColorspace::RGB, false, std::move(*rgb));
  }

  // Lab, Separation, DeviceN: the components as v / max, mapped by /Decode.
  std::vector<float> comps(n);
  auto evaluate = [&](const std::uint16_t* px) {
    for (unsigned c = 0; c < n; ++c) {
      float f = static_cast<float>(px[c]) / max;
      if (c < decode.size()) f = f * (decode[c].second - decode[c].first) + decode[c].first;
      comps[c] = f;
    }
    // Without /Decode, Lab samples span L 0..100 and the space's range.
    if (const auto* lab = space->get<core::colorspace::Lab>(); lab != nullptr && decode.empty()) {
      // With a /Decode array the loop above has already applied the ranges, so this scaling is
      // left out then.
      core::colorspace::lab_from_unit(*lab, comps);
    }
    return core::colorspace::to_rgb8(*space, comps);
  };
  if (n == 1 && bits <= 8) {
    // Every possible sample evaluated once.
    std::vector<core::colorspace::Rgb8> table(std::size_t{1} << bits);
    for (std::uint16_t s = 0; s < table.size(); ++s) table[s] = evaluate(&s);
    for (std::uint64_t p = 0; p < pixels; ++p) std::memcpy(out + 3 * p, table[v[p]].data(), 3);
  } else {
    // A tint transform may cost microseconds a pixel, while images repeat
    // their colours: each sample tuple is converted once while it stays in
    // a direct-mapped cache.
    constexpr std::size_t kSlots = std::size_t{1} << 12;
    // Slot s keeps its tuple at keys[s * n]. A different tuple that hashes to the same slot
    // replaces it, which costs a new conversion but never a wrong colour.
    std::vector<std::uint16_t> keys(kSlots * n);
    std::vector<core::colorspace::Rgb8> colours(kSlots);
    std::vector<bool> used(kSlots, false);
    for (std::uint64_t p = 0; p < pixels; ++p) {
      const std::uint16_t* px = v + p * n;
      std::uint64_t h = 14695981039346656037ull;
      for (unsigned c = 0; c < n; ++c) h = (h ^ px[c]) * 1099511628211ull;
      const std::size_t slot = static_cast<std::size_t>(h ^ (h >> 32)) & (kSlots - 1);
      std::uint16_t* key = keys.data() + slot * n;
      // The used flag is needed because fresh keys are all zero and would match a pixel of zeros
      // whose colour was never computed.
      if (!used[slot] || !std::equal(px, px + n, key)) {
        colours[slot] = evaluate(px);
        std::copy(px, px + n, key);
        used[slot] = true;
      }
      std::memcpy(out + 3 * p, colours[slot].data(), 3);
    }
  }
  return from_samples8(image.width, image.height, PixmapColorspace::RGB, false, std::move(*rgb));
}

Result<Pixmap> apply_soft_mask(Pixmap&& pixmap, std::span<const std::uint8_t> mask, std::uint32_t mask_width,
                               std::uint32_t mask_height) {
  // The caller's sample buffer is taken over here, so it is gone from the argument even when a
  // check below fails.
  Pixmap p = std::move(pixmap);
  if (p.alpha) return fail(ImageError::invalid_argument("pixmap already has alpha"));
  if (mask_width == 0 || mask_height == 0 || mask.empty()) return fail(ImageError::invalid_argument("empty soft-mask"));
  const unsigned c = p.n, n = c + 1;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t{p.width} * p.height, std::uint64_t{n}, &size))
    return fail(ImageError::limit(kSampleOverflowText));
  auto out = try_make_bytes(static_cast<std::size_t>(size));
  if (!out) return fail(std::move(out.error()));
  const std::uint8_t* src = p.bytes().data();
  std::uint8_t* o = out->data();
  const std::uint64_t last = mask.size() - 1;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    // Scaling rounds down: 4 pixmap rows over a 2-row mask read mask rows 0, 0, 1, 1. The product
    // of two 32-bit values fits in 64 bits.
    const std::uint64_t my = std::uint64_t{y} * mask_height / p.height;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint64_t mx = std::uint64_t{x} * mask_width / p.width;
      std::memcpy(o, src, c);
      o[c] = mask[std::min(std::uint64_t{mask_width} * my + mx, last)];
      o += n;
      src += c;
    }
  }
  return from_samples8(p.width, p.height, p.colorspace, true, std::move(*out));
}

}  // namespace pagewren::image::pixmap
