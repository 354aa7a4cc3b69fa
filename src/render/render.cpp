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

PageOps record_page_ops(const core::StoreHandle& store, core::ObjectRef page) {
  PageOps ops;
  auto dict = core::resolve_dict(*store, page);
  if (!dict) return ops;
  interp::InterpreterState state = interp::new_interpreter(store);
  interp::run_page_content(state, *dict);
  ops.contents = std::move(*state.display_ops);
  state.display_ops.emplace();
  interp::run_annotation_appearances(state, *dict);
  ops.annotations = std::move(*state.display_ops);
  return ops;
}

Result<image::Pixmap> render_page(const core::StoreHandle& store, core::ObjectRef page,
                                  const RenderOptions& options) {
  const core::Rect crop = core::pagetree::cropbox(*store, page);
  auto target = RenderTarget::create(crop, page_rotation(*store, page), options);
  if (!target) return fail(target.error());
  const PageOps ops = record_page_ops(store, page);
  DrawContext context(store);
  const PaintOverride neutral;
  if (auto ok = draw_ops(target->canvas, *store, ops.contents, neutral, context); !ok) return fail(ok.error());
  target->canvas.reset_clip();
  if (auto ok = draw_ops(target->canvas, *store, ops.annotations, neutral, context); !ok) return fail(ok.error());
  return std::move(*target).into_pixmap();
}

}  // namespace pagewren::render
