/*
 * Turns a page, or a recording of one, into a pixmap by sizing a target, drawing the operations on
 * it and converting the result. Contents and annotations are drawn in two passes with a clip reset
 * between them, so a clip left by the contents cannot cut off an annotation. render_page records
 * its operations afresh, while the two recording entries share draw_recording, which borrows the
 * recording's kept draw context when no other render holds it. A replay checks its arguments
 * before any drawing and works over existing samples.
 */
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "content/interp.h"
#include "core/pagetree.h"
#include "render/canvas.h"
#include "render/draw_ops.h"
#include "render/raster_device.h"

namespace pagewren::render {

namespace interp = content::interp;

std::int64_t page_rotation(core::DocumentStore& store, core::ObjectRef page) {
  auto v = core::pagetree::inherited_attribute(store, page, "Rotate");
  if (!v) return 0;
  auto r = v->as_int();
  if (!r || *r % 90 != 0) return 0;
  // The remainder keeps its sign in C++, so 360 is added before reducing again: -90 becomes 270,
  // and 450 becomes 90.
  return ((*r % 360) + 360) % 360;
}

namespace {

// A turn by other than right angles shows the target's corners beyond the
// page: what the content paints there is cut off at the page's edges.
Status clip_to_page(Canvas& canvas, const core::Rect& page) {
  const core::Matrix& t = canvas.transform;
  // Zero b and c mean no turn or a half turn, zero a and d a quarter turn. In these cases the
  // page's edges stay parallel to the target's and no clip is needed.
  const bool upright = (t.b == 0.0 && t.c == 0.0) || (t.a == 0.0 && t.d == 0.0);
  if (upright) return {};
  // The corners are sorted because a page box may be given with its ends swapped.
  const interp::PathItem box{interp::kItemRect, {core::Point{std::min(page.x0, page.x1), std::min(page.y0, page.y1)},
                                                 core::Point{std::max(page.x0, page.x1), std::max(page.y0, page.y1)}}};
  return canvas::clip_path(canvas, std::span(&box, 1), core::Matrix{}, false);
}

}  // namespace

PageOps record_page_ops(const core::StoreHandle& store, core::ObjectRef page) {
  PageOps ops;
  auto dict = core::resolve_dict(*store, page);
  if (!dict) return ops;
  interp::InterpreterState state = interp::new_interpreter(store);
  interp::run_page_content(state, *dict);
  ops.contents = std::move(*state.display_ops);
  // The list was just moved out, so the annotations need a new one; the interpreter state itself
  // carries on.
  state.display_ops.emplace();
  interp::run_annotation_appearances(state, *dict);
  ops.annotations = std::move(*state.display_ops);
  return ops;
}

Result<image::Pixmap> render_page(const core::StoreHandle& store, core::ObjectRef page,
                                  const RenderOptions& options, std::vector<std::string>* notes) {
  const core::Rect crop = core::pagetree::cropbox(*store, page);
  // The target comes before the recording, so a page whose size is refused costs no
  // interpretation.
  auto target = RenderTarget::create(crop, page_rotation(*store, page), options);
  if (!target) return fail(target.error());
  const PageOps ops = record_page_ops(store, page);
  DrawContext context(store);
  const PaintOverride neutral;
  if (auto ok = clip_to_page(target->canvas, crop); !ok) return fail(ok.error());
  if (auto ok = draw_ops(target->canvas, *store, ops.contents, neutral, context); !ok) return fail(ok.error());
  target->canvas.reset_clip();
  // The reset removed the page clip along with the contents' own, so it has to be made again.
  if (auto ok = clip_to_page(target->canvas, crop); !ok) return fail(ok.error());
  if (auto ok = draw_ops(target->canvas, *store, ops.annotations, neutral, context); !ok) return fail(ok.error());
  // Reached only when both passes succeeded; a failed render leaves the caller's notes as they
  // were.
  if (notes != nullptr) *notes = std::move(context.damage_notes);
  return std::move(*target).into_pixmap();
}

namespace {

// The operations at `selection` (all of them when null), those before
// `annotations_at` first; the annotations start from an unclipped state, as
// in a page render.
Status draw_recording(RenderTarget& target, const Recording& list,
                      std::optional<std::span<const std::uint64_t>> selection,
                      std::vector<std::string>* notes = nullptr) {
  std::unique_lock<std::mutex> hold;
  std::optional<DrawContext> own;
  DrawContext* kept_context = nullptr;
  if (list.kept != nullptr) {
    // Trying instead of waiting lets renders of one recording run side by side: the one that gets
    // the lock reuses the kept context until it returns, the others build their own.
    hold = std::unique_lock(list.kept->lock, std::try_to_lock);
    if (hold.owns_lock()) {
      if (!list.kept->context) list.kept->context = std::make_unique<DrawContext>(list.store);
      kept_context = list.kept->context.get();
      kept_context->begin_render();
    }
  }
  if (kept_context == nullptr) own.emplace(list.store);
  DrawContext& context = kept_context != nullptr ? *kept_context : *own;
  // Set on either kind of context, so a render that missed the lock still shares the decoded
  // images. Null clears what an earlier render may have left in a kept context.
  context.kept = list.kept != nullptr ? list.kept->images.get() : nullptr;
  const PaintOverride neutral;
  // A split past the end is pulled back to it, which makes every operation part of the contents.
  const std::size_t split = std::min(list.annotations_at, list.ops.size());
  if (!selection) {
    if (auto ok = clip_to_page(target.canvas, list.rect); !ok) return ok;
    if (auto ok = draw_ops(target.canvas, *list.store, list.ops.first(split), neutral, context); !ok) return ok;
    target.canvas.reset_clip();
    if (auto ok = clip_to_page(target.canvas, list.rect); !ok) return ok;
    auto ok = draw_ops(target.canvas, *list.store, list.ops.subspan(split), neutral, context);
    // Copied, not moved, since the context may belong to the recording and outlive this render.
    // Unlike in render_page, the notes are handed over even if the annotation pass failed.
    if (notes != nullptr) *notes = context.damage_notes;
    return ok;
  }
  // The binary search relies on the strictly increasing order checked by replay_into_target. With
  // a split at 5, the selection 1, 4, 5, 8 gives contents 1, 4 and annotations 5, 8.
  const auto mid = std::lower_bound(selection->begin(), selection->end(), std::uint64_t{split});
  const std::span<const std::uint64_t> contents = selection->first(static_cast<std::size_t>(mid - selection->begin()));
  const std::span<const std::uint64_t> annotations = selection->subspan(contents.size());
  RasterDevice device(target.canvas, *list.store);
  if (auto ok = draw_selected_ops(device, *list.store, list.ops, contents, neutral, context); !ok) return ok;
  if (annotations.empty()) return {};
  target.canvas.reset_clip();
  // A new device starts with Normal blending and no open frames, so no state of the contents'
  // device reaches the annotations.
  RasterDevice fresh(target.canvas, *list.store);
  return draw_selected_ops(fresh, *list.store, list.ops, annotations, neutral, context);
}

bool finite(const core::Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

}  // namespace

Result<image::Pixmap> render_display_list(const Recording& list, const RenderOptions& options,
                                          std::vector<std::string>* notes) {
  auto target = RenderTarget::create(list.rect, list.rotation, options);
  if (!target) return fail(target.error());
  // Without a store nothing can be drawn, and the target is converted just as it was created.
  if (list.store) {
    if (auto ok = draw_recording(*target, list, std::nullopt, notes); !ok) return fail(ok.error());
  }
  return std::move(*target).into_pixmap();
}

Result<image::Pixmap> replay_into_target(const Recording& list, const image::Pixmap& target,
                                         const core::Matrix& transform, std::span<const std::uint64_t> selection) {
  if (!finite(transform)) return fail(RenderError::invalid_argument("nonfinite replay target transform"));
  if (auto ok = check_replay_target(target); !ok) return fail(ok.error());
  for (std::size_t i = 0; i < selection.size(); ++i) {
    // Comparing each index with the one before refuses duplicates as well as descending order: 2,
    // 2 fails at the second entry. An empty selection passes and draws nothing.
    if (selection[i] >= list.ops.size() || (i > 0 && selection[i] <= selection[i - 1])) {
      return fail(RenderError::invalid_argument("invalid replay selection order"));
    }
  }
  if (target.width == 0 || target.height == 0) return target;
  auto canvas = RenderTarget::from_replay_target(target, transform);
  if (!canvas) return fail(canvas.error());
  if (list.store && !selection.empty()) {
    if (auto ok = draw_recording(*canvas, list, selection); !ok) return fail(ok.error());
  }
  // The original target is passed along for the conversion back, and the samples are then compared
  // with it.
  auto drawn = std::move(*canvas).into_pixmap(&target);
  if (!drawn) return drawn;
  // Nothing changed: the target's own samples, no second buffer.
  if (std::ranges::equal(drawn->bytes(), target.bytes())) return target;
  return drawn;
}

}  // namespace pagewren::render
