#pragma once
// Compositing of premultiplied RGBA rows with the blend modes: a source row
// laid over a backdrop row with a blend mode and an opacity, the knockout
// variant (each element replaces what earlier elements of its group left
// where it covers them) and the fade of a group drawn on a copy of its
// backdrop. Pixels where the source is fully transparent stay as they are.
//
// Pure functions over caller-owned rows; nothing here allocates or fails.
#include <cstdint>

#include "content/interp.h"

namespace pagewren::render {

using content::interp::BlendMode;

// dst = src blended over dst, for `n` pixels; the source's colour and
// alpha are first scaled by `alpha` (255: as they are).
void blend_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, BlendMode mode, std::uint8_t alpha);

// Knockout: src painted with constant opacity `paint_alpha` covers a
// share f = src alpha / paint_alpha of each pixel; that share of dst is
// replaced by src, the rest kept: dst = src + (1 - f) x dst.
void knockout_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint8_t paint_alpha);

// A group drawn on a copy of its backdrop, faded to opacity `alpha`:
// dst (the backdrop) moves towards src (backdrop plus group) by alpha.
void fade_row(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n, std::uint8_t alpha);

// One colour (0..1 components, not premultiplied) of a mode: the blend
// function B(backdrop, source).
void blend_color(BlendMode mode, const float backdrop[3], const float source[3], float out[3]);

}  // namespace pagewren::render
