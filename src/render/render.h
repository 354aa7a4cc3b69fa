#pragma once
// Page rendering: a page of a document drawn into a new Pixmap. A render
// is "target, draw, convert": a RenderTarget sized for the page's crop box
// and /Rotate, the page's recorded operations (its contents, then its
// annotations' appearances, each starting from an unclipped state) drawn on
// it, and the target converted into the pixmap asked for.
//
// Interpretation never fails a render (whatever was recorded is drawn);
// only target sizing, the clip-mask budget and the output allocation
// report errors. Runs on the caller's thread; the store is read through
// its own locks, so renders of pages of one document may run at once.
#include <vector>

#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "render/error.h"
#include "render/target.h"

namespace pagewren::render {

// A page's recorded operations: its contents, then its annotations'
// appearances (each output draws the second list from an unclipped state).
// Empty lists when the page dictionary cannot be resolved.
struct PageOps {
  std::vector<content::interp::DisplayOp> contents;
  std::vector<content::interp::DisplayOp> annotations;
};
PageOps record_page_ops(const core::StoreHandle& store, core::ObjectRef page);

Result<image::Pixmap> render_page(const core::StoreHandle& store, core::ObjectRef page,
                                  const RenderOptions& options);

// The page's /Rotate as rendering uses it: an inherited integer that is a
// multiple of 90, reduced into 0, 90, 180 or 270; anything else is 0.
std::int64_t page_rotation(core::DocumentStore& store, core::ObjectRef page);

}  // namespace pagewren::render
