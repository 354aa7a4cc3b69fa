#pragma once
// Drawing recorded operations: walks a page's display operations in order
// and hands each one to a Device, with its paint chosen (the override's
// colour inside uncoloured Type 3 glyphs and tiling cells), its matrix
// followed by the override's, images decoded and shadings parsed. A fill
// or stroke with a pattern draws the pattern clipped to its area
// (pattern_draw.h); a soft-mask change goes to the device.
//
// Saves and restores need not balance: restores beyond the saves do
// nothing. An operation that cannot be drawn is skipped; the walk ends only
// when the device reports an error that ends the render, and the output
// keeps what was drawn before it.
#include <cstdint>
#include <span>

#include "content/interp.h"
#include "core/geometry.h"
#include "core/store.h"
#include "render/canvas.h"
#include "render/canvas_state.h"
#include "render/device.h"
#include "render/draw_context.h"
#include "render/error.h"

namespace pagewren::render {

using content::interp::DisplayOp;

struct PaintOverride {
  bool uncoloured = false;  // fills, strokes, stencils and text take `colour`
  std::uint32_t colour = 0;
  core::Matrix matrix;      // applied to page space before the output's transform
  std::uint32_t depth = 0;  // Type 3 glyph procedures this walk is nested in
};

Status draw_ops(Device& device, core::DocumentStore& store, std::span<const DisplayOp> ops,
                const PaintOverride& override, DrawContext& context);
// The operations at the selected indices, in selection order; the caller
// has checked the indices.
Status draw_selected_ops(Device& device, core::DocumentStore& store, std::span<const DisplayOp> ops,
                         std::span<const std::uint64_t> selection, const PaintOverride& override,
                         DrawContext& context);

// The same onto a canvas, through the raster device.
Status draw_ops(Canvas& canvas, core::DocumentStore& store, std::span<const DisplayOp> ops,
                const PaintOverride& override, DrawContext& context);

// The operations of a content stream (a tiling cell, a mask group, a Type
// 3 glyph procedure) run as a page of its own with these resources, in
// the stream's own space, starting with the given fill and stroke colours
// (0xRRGGBB; a coloured glyph procedure inherits its text's); empty
// without a store.
std::vector<DisplayOp> record_content(const core::StoreHandle& store, core::Bytes content,
                                      const core::Dictionary& resources, std::uint32_t fill_colour = 0,
                                      std::uint32_t stroke_colour = 0);

// A recorded stroke's style in device pixels at scale `scale`: the dash
// array between the first "[" and the first "]" of the dash text and the
// phase after it, both times the scale; a width of 0 or less is one pixel.
canvas::StrokeStyle stroke_style(std::string_view dashes, double width, float scale);

}  // namespace pagewren::render
