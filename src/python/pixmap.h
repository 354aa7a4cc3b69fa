// The Pixmap class: an 8-bit raster in Gray, RGB or CMYK, with or without
// alpha, over the facade's pixmap record.
//
// The samples are one shared, reference-counted buffer: copies of the pixmap
// and every live buffer view hold a count on it, so a view keeps its bytes
// alive and never sees a later change, and every changing method first makes
// the buffer private. Reading members take a shared borrow, changing ones an
// exclusive borrow (RuntimeError "Already borrowed" / "Already mutably
// borrowed" on conflict). Only the encoders release the interpreter lock,
// keeping their shared borrow meanwhile.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/pixmap.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// The payload of a Python Pixmap. Every pixmap the binding makes starts with
// resolution 96 x 96, no buffer views and a clear replay flag, whatever it
// was made from; its origin is (0, 0) but for a clipped render, where it is
// the clip's top-left pixel in the whole page's render.
struct PyPixmap {
  std::int64_t x = 0;
  std::int64_t y = 0;
  mutable std::atomic<std::size_t> export_count{0};  // live buffer views; bookkeeping only
  std::int32_t xres = 96;
  std::int32_t yres = 96;
  // Claimed while a replay draws into this pixmap without the interpreter
  // lock; shared so the replay can hold it past the object.
  std::shared_ptr<std::atomic<bool>> replay_busy;
  api::ApiPixmap raster;

  // A fresh payload around a raster (the replay flag is allocated here).
  static PyPixmap make(api::ApiPixmap raster);

  PyPixmap() = default;
  PyPixmap(PyPixmap&& o) noexcept
      : x(o.x),
        y(o.y),
        export_count(o.export_count.load(std::memory_order_relaxed)),
        xres(o.xres),
        yres(o.yres),
        replay_busy(std::move(o.replay_busy)),
        raster(std::move(o.raster)) {}
  PyPixmap& operator=(PyPixmap&&) = delete;
};

// A new Python Pixmap around a raster, with its origin.
py::Result<py::Object> wrap_pixmap(api::ApiPixmap raster, std::int64_t x = 0, std::int64_t y = 0);

// The Pixmap members, one group per file; each returns its entries without
// the terminating zeroed entry.
std::vector<PyMethodDef> pixmap_operation_methods();  // warp, fills, colours, digest
std::vector<PyGetSetDef> pixmap_operation_attributes();  // is_monochrome, is_unicolor
std::vector<PyMethodDef> pixmap_encoding_methods();  // tobytes, save and the pil_ pair

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyPixmap, true);
