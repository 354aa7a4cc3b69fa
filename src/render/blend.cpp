/*
 * Mixes rows of premultiplied RGBA pixels, either with a blend mode, as a knockout or as a fade.
 * For a blend, blend_row divides colours by their alpha, lets blend_color mix the plain
 * components, and weights the result by both alphas before writing bytes. blend_color treats the
 * four hue, saturation and luminosity modes on the whole colour and the others one component at a
 * time. The knockout and fade rows work in integers on the premultiplied bytes directly.
 */
#include "render/blend.h"

#include <algorithm>
#include <cmath>

#include "render/clip_mask.h"

namespace pagewren::render {

namespace {

float separable(BlendMode mode, float b, float s) {
  switch (mode) {
    case BlendMode::Multiply: return b * s;
    case BlendMode::Screen: return b + s - b * s;
    case BlendMode::Darken: return std::min(b, s);
    case BlendMode::Lighten: return std::max(b, s);
    case BlendMode::ColorDodge:
      // The order of the tests matters: a black backdrop stays black even under a full source, and
      // the second test keeps 1 - s from being zero in the division.
      if (b == 0.0f) return 0.0f;
      if (s >= 1.0f) return 1.0f;
      return std::min(1.0f, b / (1.0f - s));
    case BlendMode::ColorBurn:
      if (b >= 1.0f) return 1.0f;
      if (s <= 0.0f) return 0.0f;
      return 1.0f - std::min(1.0f, (1.0f - b) / s);
    case BlendMode::HardLight:
      return s <= 0.5f ? b * 2 * s : b + (2 * s - 1) - b * (2 * s - 1);
    case BlendMode::SoftLight: {
      if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
      const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case BlendMode::Difference: return std::fabs(b - s);
    case BlendMode::Exclusion: return b + s - 2 * b * s;
    default: return s;
  }
}

float lum(const float c[3]) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Pulls components towards the luminosity until they fit 0 to 1, keeping the luminosity itself.
// For (1.2, 0.6, 0.6) it is 0.78, and the result is about (1, 0.69, 0.69).
void clip_color(float c[3]) {
  const float l = lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0.0f && l - n > 0.0f) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1.0f && x - l > 0.0f) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void set_lum(const float c[3], float l, float out[3]) {
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  clip_color(out);
}

float sat(const float c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

void set_sat(const float c[3], float s, float out[3]) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // The indices meet only when all three components are equal; a grey has no saturation to scale,
  // and the division below would be by zero.
  if (mx == mn) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  // The indices sum to 3, which gives the middle one. With (0.2, 0.8, 0.5) and s = 0.3 the result
  // is (0, 0.3, 0.15).
  const int mid = 3 - mx - mn;
  out[mid] = (c[mid] - c[mn]) * s / (c[mx] - c[mn]);
  out[mx] = s;
  out[mn] = 0.0f;
}

inline std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

void blend_color(BlendMode mode, const float b[3], const float s[3], float out[3]) {
  switch (mode) {
    case BlendMode::Hue: {
      float t[3];
      set_sat(s, sat(b), t);
      set_lum(t, lum(b), out);
      return;
    }
    case BlendMode::Saturation: {
      float t[3];
      set_sat(b, sat(s), t);
      set_lum(t, lum(b), out);
      return;
    }
    case BlendMode::Color: set_lum(s, lum(b), out); return;
    case BlendMode::Luminosity: set_lum(b, lum(s), out); return;
    case BlendMode::Overlay:
      // Hard light with backdrop and source exchanged.
      for (int i = 0; i < 3; ++i) out[i] = separable(BlendMode::HardLight, s[i], b[i]);
      return;
    default:
      for (int i = 0; i < 3; ++i) out[i] = separable(mode, b[i], s[i]);
      return;
  }
}

void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, BlendMode mode, std::uint8_t alpha) {
  const float k = alpha / 255.0f;
  for (std::uint32_t i = 0; i < n; ++i, dst += 4, src += 4) {
    if (src[3] == 0) continue;
    const float as = src[3] * k / 255.0f;
    const float ab = dst[3] / 255.0f;
    float cs[3], cb[3], mixed[3];
    for (int c = 0; c < 3; ++c) {
      cs[c] = std::min(1.0f, src[c] / static_cast<float>(src[3]));
      cb[c] = dst[3] == 0 ? 0.0f : std::min(1.0f, dst[c] / static_cast<float>(dst[3]));
    }
    if (mode == BlendMode::Normal || dst[3] == 0) {
      for (int c = 0; c < 3; ++c) mixed[c] = cs[c];
    } else {
      blend_color(mode, cb, cs, mixed);
    }
    // Premultiplied: (1 - as) cb ab + as ((1 - ab) cs + ab B).
    for (int c = 0; c < 3; ++c) {
      const float v = (1 - as) * cb[c] * ab + as * ((1 - ab) * cs[c] + ab * mixed[c]);
      dst[c] = to_byte(v * 255.0f);
    }
    dst[3] = to_byte((as + ab - as * ab) * 255.0f);
    // Rounding can leave a colour byte one above alpha, which premultiplied pixels must not have.
    for (int c = 0; c < 3; ++c) dst[c] = std::min(dst[c], dst[3]);
  }
}

void knockout_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint8_t paint_alpha) {
  // Zero counts as opaque, which avoids dividing by zero.
  const unsigned pa = paint_alpha == 0 ? 255 : paint_alpha;
  for (std::uint32_t i = 0; i < n; ++i, dst += 4, src += 4) {
    if (src[3] == 0) continue;
    // Source alpha 64 painted at 128 gives f = 128, about half the pixel.
    const unsigned f = std::min(255u, (src[3] * 255u + pa / 2) / pa);
    for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(std::min(255u, unsigned{src[c]} + mul_255(dst[c], 255 - f)));
  }
}

void fade_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint8_t alpha) {
  const int a = alpha;
  for (std::uint32_t i = 0; i < n; ++i, dst += 4, src += 4) {
    for (int c = 0; c < 4; ++c) {
      const int d = src[c] - dst[c];
      // Rounds to nearest in both directions: at alpha 128 a difference of 3 moves by 2 and one of
      // -3 by -2.
      if (d != 0) dst[c] = static_cast<std::uint8_t>(dst[c] + (d * a + (d > 0 ? 127 : -127)) / 255);
    }
  }
}

}  // namespace pagewren::render
