#pragma once
// A page as a standalone SVG document. The page's recorded operations (its
// contents, then its annotations' appearances, each from an unclipped
// state) go through the SVG writer (svg_writer.h) in page space, inside one
// group whose transform maps the crop box, turned by /Rotate, into the
// document's view box and then applies the caller's matrix.
//
// Width and height are the crop box's (exchanged for /Rotate 90 and 270)
// times the caller's scale, to two decimals; degenerate sizes become 1.
// Translations of the caller's matrix move the content inside an unchanged
// view box.
//
// Nothing fails: an unresolvable page gives an empty page group, content
// the interpreter cannot finish gives what was recorded before it. Runs on
// the caller's thread and only reads the store.
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "render/error.h"

namespace pagewren::render::svg {

// With `notes`, the images that decoded only in part are told there
// (image::damage_warning texts).
Result<std::string> get_svg_image(const core::StoreHandle& store, core::ObjectRef page, const core::Matrix& matrix,
                                  std::vector<std::string>* notes = nullptr);

// The document's size and the page group's transform.
struct PageFrame {
  double width = 1.0;
  double height = 1.0;
  core::Matrix transform;
};
PageFrame page_frame(const core::Rect& crop, std::int64_t rotation, const core::Matrix& matrix);

}  // namespace pagewren::render::svg
