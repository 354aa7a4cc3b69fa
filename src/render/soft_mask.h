#pragma once
// Soft masks on a canvas: the mask's transparency group drawn on a canvas
// of its own over the pixels the clip leaves visible (on its /BC backdrop
// for a luminosity mask, on transparency for an alpha mask), read back as
// one coverage byte a pixel (luminosity, or alpha), passed through /TR
// when it gives one, and multiplied into the clip the way clip paths
// narrow it. Outside the group's /BBox the backdrop decides. The clip
// without the mask is kept beside it, so that a later mask replaces this
// one and a removal restores the clip paths alone.
//
// Bounds: the group canvas is at most the visible box of the target; mask
// groups nest at most kMaxSoftMaskDepth deep (deeper ones are ignored).
// Fails only with the canvas's clip-mask budget; a group canvas that cannot
// be had leaves the mask out.
#include <cstdint>

#include "content/interp.h"
#include "core/store.h"
#include "render/canvas_state.h"
#include "render/draw_context.h"
#include "render/draw_ops.h"
#include "render/error.h"

namespace pagewren::render {

inline constexpr std::uint32_t kMaxSoftMaskDepth = 4;

// Puts `mask` in force on the canvas (null: removes the mask in force).
Status apply_soft_mask(Canvas& canvas, core::DocumentStore& store, const content::interp::SoftMask* mask,
                       const PaintOverride& override, DrawContext& context);

}  // namespace pagewren::render
