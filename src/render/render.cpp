#include "render/render.h"

#include "content/interp.h"
#include "core/pagetree.h"
#include "render/draw_ops.h"

namespace pagewren::render {

namespace interp = content::interp;

std::int64_t page_rotation(core::DocumentStore& store, core::ObjectRef page) {
  auto v = core::pagetree::inherited_attribute(store, page, "Rotate");
  if (!v) return 0;
  auto r = v->as_int();
  if (!r || *r % 90 != 0) return 0;
  return ((*r % 360) + 360) % 360;
}

Result<image::Pixmap> render_page(const core::StoreHandle& store, core::ObjectRef page,
                                  const RenderOptions& options) {
  const core::Rect crop = core::pagetree::cropbox(*store, page);
  auto target = RenderTarget::create(crop, page_rotation(*store, page), options);
  if (!target) return fail(target.error());
  if (auto dict = core::resolve_dict(*store, page)) {
    interp::InterpreterState state = interp::new_interpreter(store);
    interp::run_page_content(state, *dict);
    std::vector<interp::DisplayOp> contents = std::move(*state.display_ops);
    state.display_ops.emplace();
    interp::run_annotation_appearances(state, *dict);
    std::vector<interp::DisplayOp> annotations = std::move(*state.display_ops);
    state = interp::InterpreterState{};

    DrawContext context(store);
    const PaintOverride neutral;
    if (auto ok = draw_ops(target->canvas, *store, contents, neutral, context); !ok) return fail(ok.error());
    target->canvas.reset_clip();
    if (auto ok = draw_ops(target->canvas, *store, annotations, neutral, context); !ok) return fail(ok.error());
  }
  return std::move(*target).into_pixmap();
}

}  // namespace pagewren::render
