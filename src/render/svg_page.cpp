/*
 * Builds the SVG text of one page. page_frame works out the document size and the single transform
 * from PDF page space to the view box; the recorded operations then go through an SvgWriter, whose
 * two buffers are joined last. Definitions and body grow together while operations are written, so
 * neither can be output before the final one is done.
 */
#include "render/svg_page.h"

#include <cmath>

#include "content/interp.h"
#include "core/pagetree.h"
#include "render/render.h"
#include "render/svg_numbers.h"
#include "render/svg_writer.h"

namespace pagewren::render::svg {

namespace interp = content::interp;
using core::Matrix;

PageFrame page_frame(const core::Rect& crop, std::int64_t rotation, const Matrix& matrix) {
  const double xmin = core::min_num(crop.x0, crop.x1), xmax = core::max_num(crop.x0, crop.x1);
  const double ymin = core::min_num(crop.y0, crop.y1), ymax = core::max_num(crop.y0, crop.y1);
  double w = xmax - xmin, h = ymax - ymin;
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  // The larger entry of each row counts as the scale of that axis; a row of zeros counts as 1.
  double sx = core::max_num(std::fabs(matrix.a), std::fabs(matrix.b));
  double sy = core::max_num(std::fabs(matrix.c), std::fabs(matrix.d));
  if (sx == 0.0) sx = 1.0;
  if (sy == 0.0) sy = 1.0;
  Matrix base;
  // Each case turns page space (y up) into view space (y down): at 90, a 612 by 792 page from the
  // origin becomes 792 by 612 and its corner (612, 0) lands on (0, 612).
  switch (rotation) {
    case 90: base = Matrix{0, 1, 1, 0, -ymin, -xmin}; break;
    case 180: base = Matrix{-1, 0, 0, 1, xmax, -ymin}; break;
    case 270: base = Matrix{0, -1, -1, 0, ymax, xmax}; break;
    default: base = Matrix{1, 0, 0, -1, -xmin, ymax}; break;
  }
  return PageFrame{round_size(w * sx), round_size(h * sy), core::concat(base, matrix)};
}

Result<std::string> get_svg_image(const core::StoreHandle& store, core::ObjectRef page, const Matrix& matrix,
                                  std::vector<std::string>* notes) {
  const PageFrame frame = page_frame(core::pagetree::cropbox(*store, page), page_rotation(*store, page), matrix);
  SvgWriter writer(*store);
  {
    const PageOps ops = record_page_ops(store, page);
    DrawContext context(store);
    // Writing text never ends early; the statuses carry nothing.
    (void)writer.write_ops(ops.contents, context);
    (void)writer.write_ops(ops.annotations, context);
    // Taken after both calls, which share one context; the caller's old list is replaced.
    if (notes != nullptr) *notes = std::move(context.damage_notes);
  }

  std::string out;
  out.reserve(writer.defs.size() + writer.body.size() + 512);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
  out.append(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"");
  append_plain_decimal(out, frame.width);
  out.append("\" height=\"");
  append_plain_decimal(out, frame.height);
  out.append("\" viewBox=\"0 0 ");
  append_plain_decimal(out, frame.width);
  out.push_back(' ');
  append_plain_decimal(out, frame.height);
  out.append("\">\n");
  if (!writer.defs.empty()) out.append("<defs>\n").append(writer.defs).append("</defs>\n");
  out.append("<g transform=\"matrix(");
  append_matrix(out, frame.transform);
  out.append(")\">\n").append(writer.body).append("</g>\n</svg>\n");
  return out;
}

}  // namespace pagewren::render::svg
