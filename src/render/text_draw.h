#pragma once
// Drawing text runs. A run in a Type 3 font runs each character's glyph
// procedure through the content interpreter (once per procedure and
// render, and for a coloured procedure once more for each other pair of
// text colours it starts with) and draws the recorded operations through
// the device, placed by the font matrix and the character's glyph matrix.
// An uncoloured procedure (d1) paints in its text's fill colour; a
// coloured one (d0) starts with its text's fill and stroke colours and
// may set its own. Every other run draws
// glyph outlines from its font program (font_programs.h) on the canvas, by
// text render mode, through the render's glyph cache.
//
// Bounds: glyph procedures nest at most kMaxGlyphProcedureDepth deep and
// at most kMaxGlyphProcedureRuns run per render. Text clip modes (4-7) do
// not clip; modes 3 and 7 paint nothing. Missing fonts, procedures and
// outlines skip the run or the character; only an error of a nested walk
// (a render budget) is returned.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "content/interp.h"
#include "core/store.h"
#include "render/canvas_state.h"
#include "render/device.h"
#include "render/draw_context.h"
#include "render/draw_ops.h"
#include "render/glyph_font.h"

namespace pagewren::render {

inline constexpr std::uint32_t kMaxGlyphProcedureDepth = 7;

// What glyph selection knows of a simple font's encoding.
struct SimpleEncoding {
  // Base encoding plus /Differences (the run's glyph names); may be null.
  const std::array<std::optional<std::string>, 256>* names = nullptr;
  // The font dictionary has an /Encoding entry (without one, a Type 1 or
  // CFF program's own encoding gives the glyph names).
  bool has_encoding = false;
};

// The glyph id of a shown character (0 when nothing matches). Simple
// fonts: the glyph the encoding names for the code (by name, then by the
// name's Unicode value), a TrueType symbol map for the code, then the
// character's Unicode text, its glyph-list name, the Type 1 program's own
// encoding and the code itself. Composite fonts: the CID through a CFF
// CID map, else the code as glyph id, else the Unicode text.
std::uint16_t select_glyph(const GlyphFont& font, std::string_view text,
                           std::uint32_t code, bool composite, const SimpleEncoding& encoding = {});

// Draws a run: Type 3 runs through `device`, outline runs on `canvas`.
Status draw_text_op(Device& device, Canvas& canvas, core::DocumentStore& store,
                    const content::interp::display::Text& op, DrawContext& context, const PaintOverride& override);

// A Type 3 run alone: each glyph procedure's operations drawn through the
// device, placed by the font matrix and the glyph's matrix.
Status draw_type3_run(Device& device, core::DocumentStore& store, const content::interp::display::Text& op,
                      DrawContext& context, const PaintOverride& override);

// Type 3 glyph procedure colouring: the first d0 or d1 token of the
// procedure (d0 coloured; neither also coloured).
bool glyph_procedure_uncoloured(core::BytesView procedure);

// The code-to-glyph-name map of a Type 3 font's /Encoding /Differences.
std::unordered_map<std::uint32_t, std::string> type3_code_map(core::DocumentStore& store,
                                                               const core::Dictionary& font);

}  // namespace pagewren::render
