#include "render/text_draw.h"

namespace pagewren::render {

Status draw_text_op(Canvas&, core::DocumentStore&, const content::interp::display::Text&, DrawContext&,
                    const PaintOverride&) {
  return {};
}

}  // namespace pagewren::render
