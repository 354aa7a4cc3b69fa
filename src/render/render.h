#pragma once
// Page rendering: a page of a document drawn into a new Pixmap. A render
// is "target, draw, convert": a RenderTarget sized for the page's crop box
// and /Rotate, the page's recorded operations (its contents, then its
// annotations' appearances, each starting from an unclipped state) drawn on
// it, and the target converted into the pixmap asked for. A recording made
// earlier (a display list) renders the same way, into a new pixmap or, for
// a chosen subset of its operations, over an existing RGB pixmap.
//
// Interpretation never fails a render (whatever was recorded is drawn);
// only target sizing, the clip-mask budget and the output allocation
// report errors. Runs on the caller's thread; the store is read through
// its own locks, so renders of pages of one document may run at once.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "render/draw_context.h"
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

// With `notes`, the images that decoded only in part are told there
// (image::damage_warning texts, each image once).
Result<image::Pixmap> render_page(const core::StoreHandle& store, core::ObjectRef page,
                                  const RenderOptions& options, std::vector<std::string>* notes = nullptr);

struct Kept;

// A recorded page as the display-list entries draw it: its operations (the
// contents, then from `annotations_at` on the annotations' appearances),
// the crop box and rotation it was recorded with, and the store the
// operations refer to (fonts, images and shadings are read from it).
struct Recording {
  std::span<const content::interp::DisplayOp> ops;
  std::size_t annotations_at = 0;
  core::Rect rect;
  std::int64_t rotation = 0;
  core::StoreHandle store;
  // What renders of the recording keep for later ones (none: each render
  // starts afresh).
  Kept* kept = nullptr;
};

// What the renders of one recording keep for the next: the recording's
// images (decoded images and device-ready samples, shared by renders on any
// thread and by the recording's other uses; none: each render decodes its
// own), and the draw context of the last render (fonts, outlines, glyph
// masks, Type 3 procedures, tiling cells), which one render at a time takes
// over; a render that finds it taken loads its own.
struct Kept {
  std::shared_ptr<KeptImages> images;
  std::mutex lock;
  std::unique_ptr<DrawContext> context;
};

// The recording drawn like render_page draws a page: the target sized for
// its rect and rotation (any rotation other than 90, 180 or 270 counts as
// 0) and the options, every operation drawn in order.
Result<image::Pixmap> render_display_list(const Recording& list, const RenderOptions& options,
                                          std::vector<std::string>* notes = nullptr);

// The operations at `selection` drawn over a copy of `target`, mapped from
// page space by `transform`. Refused, in this order: a non-finite transform
// (InvalidArgument "nonfinite replay target transform"); a target that is
// not RGB with 3 or 4 bytes a pixel (Unsupported "replay target must be RGB
// or RGBA"); a sample count past 64 bits (LimitExceeded "replay target
// storage overflow"); a stride or sample length that does not match the
// geometry (InvalidArgument "invalid replay target sample storage"); a
// selection that is not strictly increasing or names an index past the
// operations (InvalidArgument "invalid replay selection order"). A target
// with no pixels comes back as it is; one above the render pixel cap is
// LimitExceeded "replay target too large". The result has the target's
// geometry; when the drawing changed no byte it shares the target's
// samples. The target itself is never written.
Result<image::Pixmap> replay_into_target(const Recording& list, const image::Pixmap& target,
                                         const core::Matrix& transform, std::span<const std::uint64_t> selection);

// The page's /Rotate as rendering uses it: an inherited integer that is a
// multiple of 90, reduced into 0, 90, 180 or 270; anything else is 0.
std::int64_t page_rotation(core::DocumentStore& store, core::ObjectRef page);

}  // namespace pagewren::render
