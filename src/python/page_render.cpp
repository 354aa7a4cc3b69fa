// The Page members that render: get_pixmap, get_svg_image and
// get_displaylist. The arguments are converted
// with the interpreter lock held; the render runs without it.
#include "api/display_list.h"
#include "api/page_render.h"
#include "python/allocator.h"
#include "python/display_list.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"
#include "python/pixmap.h"
#include "python/render_args.h"

namespace pagewren::pyapi {

namespace {

using py::Result;

// Images that decoded only in part are told as RuntimeWarnings.
Result<api::ApiPixmap> page_get_pixmap_nogil(const api::Page& page, const api::RenderOptions& options) {
  // Filled by the engine while the lock is released, which is possible because it holds plain C++
  // strings and no Python objects. They become warnings only after the lock is held again.
  std::vector<std::string> notes;
  auto pm = py::without_gil([&] {
    prime_thread_heap();
    return api::page_get_pixmap(page, options, &notes);
  });
  if (!pm) return api_error_to_pyerr(std::move(pm.error()));
  // A warning filter set to "error" turns a RuntimeWarning into an exception. The call then fails
  // and the finished pixmap is dropped.
  if (!warn_runtime(notes)) return py::fail();
  return std::move(*pm);
}

// The arguments are settled first, because `colorspace` is a Python object and needs the lock. The
// render and the origin below then use the same options, so x and y fit the pixels.
Result<py::Object> get_pixmap(const api::Page& self, std::optional<core::Matrix> matrix, std::optional<double> dpi,
                              py::Handle colorspace, py::Given<bool> alpha, std::optional<core::Rect> clip) {
  // With dpi=144 the scale is 144/72 = 2, and a matrix given along with it has no effect.
  auto options = parse_render_options(matrix, dpi, colorspace.get(), alpha.value_or(false), clip);
  if (!options) return py::fail();
  auto pm = page_get_pixmap_nogil(self, *options);
  if (!pm) return py::fail();
  // For a clip whose top-left corner is (50, 30) in page space, dpi=144 gives x=100 and y=60, the
  // place of its first pixel in the whole page's render.
  const api::PixmapOrigin origin = api::pixmap_origin(self, *options);
  return wrap_pixmap(std::move(*pm), origin.x, origin.y);
}

// Follows the same order as the pixmap helper: write without the lock, then translate the error or
// issue the notes with it held.
Result<std::string> page_get_svg_image_nogil(const api::Page& page, const core::Matrix& matrix) {
  std::vector<std::string> notes;
  auto svg = py::without_gil([&] { return api::page_get_svg_image(page, matrix, &notes); });
  if (!svg) return api_error_to_pyerr(std::move(svg.error()));
  if (!warn_runtime(notes)) return py::fail();
  return std::move(*svg);
}

// The missing matrix is filled in here because the engine call takes a plain Matrix. get_pixmap
// passes the optional on instead, since there `dpi` can take its place.
Result<std::string> get_svg_image(const api::Page& self, std::optional<core::Matrix> matrix) {
  return page_get_svg_image_nogil(self, matrix.value_or(core::Matrix{}));
}

// Collects no notes, unlike the two helpers above, so recording issues no RuntimeWarnings of its
// own.
Result<api::SharedDisplayList> page_get_displaylist_nogil(const api::Page& page, bool annots) {
  auto list = py::without_gil([&] { return api::get_displaylist(page, annots); });
  if (!list) return api_error_to_pyerr(std::move(list.error()));
  return std::move(*list);
}

// Annotations are included unless the caller passes annots=False. The recorded list is moved into
// the Python object without being copied.
Result<PyDisplayList> get_displaylist(const api::Page& self, py::Given<bool> annots) {
  auto list = page_get_displaylist_nogil(self, annots.value_or(true));
  if (!list) return py::fail();
  return PyDisplayList{std::move(*list)};
}

}  // namespace

// The `*` in the first two signatures makes their options keyword-only, while `annots` may also be
// given by position.
std::vector<PyMethodDef> page_render_methods() {
  using py::def;
  return {
      def<&get_pixmap, "get_pixmap($self, *, matrix=None, dpi=None, colorspace=None, alpha=False, clip=None)",
          "The page rendered into a new Pixmap (xres and yres 96). `dpi` (positive) sets the scale "
          "(dpi/72) and then the matrix is ignored; `colorspace` is 1, 3, 4, a device name or an object "
          "with `n`; `alpha` gives a transparent background and an alpha channel; `clip` is a rectangle "
          "of page space (as rect() and search_for give them) at any dpi: the pixmap covers the pixels "
          "it touches on the page, and its `x`, `y` are where its top-left pixel sits in the whole "
          "page's render. A clip that is empty, inverted or off the page raises PdfSyntaxError (a "
          "ValueError). Rendering releases the interpreter lock.">(),
      def<&get_svg_image, "get_svg_image($self, *, matrix=None)",
          "The page as an SVG document (str): vector paths, glyph outlines of embedded TrueType, "
          "OpenType and CFF fonts (other text as text elements), images as embedded PNG and axial "
          "and radial shadings as gradients. `matrix` is applied after the page transform. Writing "
          "releases the interpreter lock.">(),
      def<&get_displaylist, "get_displaylist($self, annots=True)",
          "The page's drawing calls recorded into a DisplayList (with the annotations' appearances when "
          "`annots`), over a detached snapshot of the document: later edits do not change it. Recording "
          "releases the interpreter lock.">(),
  };
}

}  // namespace pagewren::pyapi
