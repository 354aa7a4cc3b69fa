#pragma once
// Page recognition: a page rendered at a resolution, handed to an OCR engine,
// and the engine's words turned into a text page in points.
//
// The raster is the page's crop box after its /Rotate, at dpi / 72 pixels
// per point, RGB without alpha on white; a pixel position divided by
// dpi / 72 is a point of the displayed page measured from its top-left
// corner, which is the text page's space. The words' lines (word_lines.h:
// a word the engine gives no line is a line of its own) become lines of one
// span each, and their blocks blocks; a line's characters run in the
// direction its text reads, share each word's box evenly (or take the
// columns of their character boxes when the engine placed them), and a
// space stands between two words.
//
// Hostile pages are bounded by the renderer's target limits (a page too
// large for the resolution fails as the render error "render target too
// large" before anything big is allocated). No state, no locks of its own:
// the store is read through its locks and the engine belongs to the caller.
#include <cstdint>
#include <span>

#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "ocr/engine.h"
#include "ocr/error.h"
#include "text/textpage.h"

namespace pagewren::ocr {

// The raster an engine reads of a page, also the image of a searchable
// page: the page rendered, or, for a scanned page whose image has exactly
// the raster's size, that image as it is (the same pixels, without drawing
// it). InvalidArgument "dpi must be positive" for 0, before anything is
// drawn; the renderer's errors as Render.
Result<image::Pixmap> render_page_at_dpi(const core::StoreHandle& store, core::ObjectRef page, std::uint32_t dpi);

// The page's size as displayed: the crop box's width and height, exchanged
// when /Rotate is 90 or 270.
struct DisplayedSize {
  double width = 0.0;
  double height = 0.0;
};
DisplayedSize displayed_size(core::DocumentStore& store, core::ObjectRef page);

// The words (boxes in pixels at `scale` pixels per point) as a text page of
// the given size: their blocks (numbered from 0) of their lines, in the
// engine's order; no block at all without words.
text::TextPage words_to_text_page(std::span<const OcrWord> words, double scale, DisplayedSize size);

// The page rendered at options.dpi, recognised in options.language, and
// turned into a text page. The engine's errors come back unchanged.
Result<text::TextPage> recognize_page(const core::StoreHandle& store, core::ObjectRef page, OcrEngine& engine,
                                      const OcrPageOptions& options);

}  // namespace pagewren::ocr
