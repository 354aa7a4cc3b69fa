#pragma once
// Drawing text runs on a canvas. Glyph outlines, font programs and the
// glyph cache are not part of the renderer yet: a run draws nothing, and
// the page around it renders as usual.
#include "content/interp.h"
#include "core/store.h"
#include "render/canvas_state.h"
#include "render/draw_ops.h"

namespace pagewren::render {

Status draw_text_op(Canvas& canvas, core::DocumentStore& store, const content::interp::display::Text& op,
                    DrawContext& context, const PaintOverride& override);

}  // namespace pagewren::render
