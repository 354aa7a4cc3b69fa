// Text showing: where the text-showing operators meet fonts.
//
// Glyph placement is not wired in yet: strings change no state here (a
// string whose font cannot be used does not move the text matrix either),
// while TJ's numeric adjustments move the text matrix as they always do.
#include "text/interp.h"

namespace pagewren::text::interp {

struct FontCache {};

void FontCacheDeleter::operator()(FontCache* cache) const { delete cache; }

void show_text(InterpreterState& /*state*/, core::BytesView /*bytes*/, const GraphicsState& /*gs*/,
               Matrix& /*text_matrix*/, const RunContext& /*ctx*/, FontCachePtr& /*run_fonts*/) {}

void show_text_array(InterpreterState& state, const core::Array& elements, const GraphicsState& gs,
                     Matrix& text_matrix, const RunContext& ctx, FontCachePtr& run_fonts) {
  const TextState& ts = gs.text_state;
  for (const core::PdfObject& e : elements) {
    if (const core::PdfString* s = e.as_string()) {
      show_text(state, s->bytes, gs, text_matrix, ctx, run_fonts);
    } else if (auto n = e.as_number()) {
      const double d = -*n / 1000.0 * ts.size;
      text_matrix = concat_matrix(Matrix{1, 0, 0, 1, d * ts.horizontal_scaling, 0}, text_matrix);
    }
  }
}

}  // namespace pagewren::text::interp
