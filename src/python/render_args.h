// Arguments shared by the entry points that make pixmaps: the colour-space
// argument of the Pixmap constructor and get_pixmap, and the render options
// of get_pixmap.
// Runs with the interpreter lock held, since it reads Python objects.
#pragma once

#include <Python.h>

#include <optional>

#include "api/page_render.h"
#include "api/pixmap.h"
#include "core/geometry.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// The colour space of a Python argument, first rule that applies:
// an integer (int, bool, __index__) 1, 3 or 4, else ValueError "unsupported
// colorspace component count"; an object whose attribute `n` is an integer
// 1, 3 or 4, else ValueError "unsupported colorspace"; a str naming a device
// space in any ASCII letter case ("g", "gray", "grey", "csgray",
// "devicegray", "rgb", "csrgb", "devicergb", "cmyk", "cscmyk",
// "devicecmyk"), else ValueError "unrecognized colorspace name"; anything
// else ValueError "colorspace must be an int, name string, or colorspace
// object".
py::Result<api::PixmapColorspace> parse_colorspace_arg(PyObject* obj);

// The render request of get_pixmap's keyword arguments, converted by the
// caller: the matrix (identity when absent); the dpi rounded half away from
// zero, at least 1, clamped to 32 bits; the colour space parsed from the
// object (RGB when it is null or None; its error is raised as is); the clip,
// a rectangle of page space. A dpi that is not positive (NaN too) and a clip
// that is not finite, empty or inverted are invalid arguments
// (PdfSyntaxError, a ValueError).
py::Result<api::RenderOptions> parse_render_options(const std::optional<core::Matrix>& matrix,
                                                    std::optional<double> dpi, PyObject* colorspace, bool alpha,
                                                    const std::optional<core::Rect>& clip);

}  // namespace pagewren::pyapi
