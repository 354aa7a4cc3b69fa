// Arguments shared by the entry points that make pixmaps: the colour-space
// argument of the Pixmap constructor (and, with rendering, of get_pixmap).
// Runs with the interpreter lock held, since it reads Python objects.
#pragma once

#include <Python.h>

#include "api/pixmap.h"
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

}  // namespace pagewren::pyapi
