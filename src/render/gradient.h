#pragma once
// Shadings drawn on a canvas. Function-based and mesh shadings are drawn by
// shading_fill.h; axial and radial ones here: every device pixel of the
// shading's area (its
// /BBox, or the whole canvas) inside the clip takes the colour of the
// shading parameter found for its centre. Axial shadings project onto the
// axis; radial shadings solve for the largest parameter whose circle passes
// through the pixel (both radii count). Beyond the ends the end colours
// continue only where /Extend asks for it; elsewhere nothing is painted.
//
// Colours come from a table of 256 samples of the shading's function.
// Degenerate geometry (a zero-length axis, a singular or non-finite
// transform) draws nothing; nothing here fails.
#include "render/canvas_state.h"
#include "render/shading.h"

namespace pagewren::render {

void draw_shading(Canvas& canvas, const Shading& shading);

}  // namespace pagewren::render
