#pragma once
// Pattern paint: what a fill or stroke in a /Pattern colour space draws
// inside the clip its caller has narrowed to the painted area. A shading
// pattern draws its shading through the device's shading_op (each output
// draws gradients its own way); a tiling pattern draws its cell's recorded
// operations once for every cell that meets the area, each cell clipped to
// the cell box, an uncoloured cell in the pattern's colour.
//
// Bounds on hostile patterns: patterns nest (a cell that paints with a
// pattern) at most kMaxPatternDepth deep; a paint that needs more than
// kMaxPatternCells cells, or whose cells would take the operations drawn
// for patterns in one render past kMaxRenderPatternOps (a cell counts as
// its clip and the operations it records), draws nothing, as does a tiling pattern with a
// zero or non-finite step or a singular matrix. Cells are interpreted
// once per render (DrawContext). Only an error of a nested walk (a render
// budget) is returned.
#include <cstdint>

#include "content/interp.h"
#include "core/geometry.h"
#include "core/store.h"
#include "render/device.h"
#include "render/draw_context.h"
#include "render/draw_ops.h"

namespace pagewren::render {

inline constexpr std::uint32_t kMaxPatternDepth = 4;
inline constexpr std::uint64_t kMaxPatternCells = 65536;
inline constexpr std::uint64_t kMaxRenderPatternOps = 1u << 17;

// Draws the pattern over `area` (page space, before the override's
// matrix) at opacity `alpha`.
Status paint_pattern(Device& device, core::DocumentStore& store, const content::interp::PatternPaint& pattern,
                     std::uint8_t alpha, const core::Rect& area, const PaintOverride& override,
                     DrawContext& context);

}  // namespace pagewren::render
