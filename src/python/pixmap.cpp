// The Pixmap object: constructor, geometry, samples (bytes, memoryview,
// buffer protocol, raw address), copy and single pixels.
#include "python/pixmap.h"

#include <string>

#include "python/display_list.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/render_args.h"

namespace pagewren::pyapi {

// Payloads should be made here: the default constructor leaves replay_busy null, and this is where
// each gets a flag of its own. Two pixmaps that share samples therefore still have separate flags.
// Origin and resolution keep their member defaults.
PyPixmap PyPixmap::make(api::ApiPixmap raster) {
  PyPixmap p;
  p.replay_busy = std::make_shared<std::atomic<bool>>(false);
  p.raster = std::move(raster);
  return p;
}

// The origin is set before create, because the payload is moved into the Python object and the
// move constructor carries x and y along.
py::Result<py::Object> wrap_pixmap(api::ApiPixmap raster, std::int64_t x, std::int64_t y) {
  PyPixmap p = PyPixmap::make(std::move(raster));
  p.x = x;
  p.y = y;
  return py::create<PyPixmap>(std::move(p));
}

namespace {

using py::Given;
using py::Result;
using Self = py::Shared<PyPixmap>;
using Mut = py::Exclusive<PyPixmap>;

// This is 4294967296, one more than a 32-bit unsigned value can hold, so the largest accepted
// extent is 4294967295.
constexpr std::int64_t kIrectExtentLimit = std::int64_t{1} << 32;

// x1 - x0 without signed overflow: negative extents count as 0, and an
// extent of 2^32 or more is reported as too large.
std::optional<std::uint32_t> extent(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return 0u;
  // Unsigned subtraction wraps instead of overflowing, and as hi is greater than lo the result is
  // the true distance. From -10 to 20 it gives 30; from the lowest to the highest 64-bit value it
  // gives 2^64 - 1, which the next check rejects.
  const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  if (span >= static_cast<std::uint64_t>(kIrectExtentLimit)) return std::nullopt;
  return static_cast<std::uint32_t>(span);
}

// Only the size of irect is used; its position is not kept. (10, 20, 110, 70) gives a 100 x 50
// pixmap with origin (0, 0). Reversed or equal edges pass as extent 0 and are left to new_pixmap.
Result<PyPixmap> construct(py::Handle colorspace, core::IRect irect, Given<bool> alpha) {
  auto cs = parse_colorspace_arg(colorspace.get());
  if (!cs) return py::fail();
  auto width = extent(irect.x0, irect.x1);
  if (!width) return py::raise(PyExc_ValueError, "invalid irect width");
  auto height = extent(irect.y0, irect.y1);
  if (!height) return py::raise(PyExc_ValueError, "invalid irect height");
  auto raster = api::new_pixmap(*width, *height, *cs, alpha.value_or(false));
  if (!raster) return api_error_to_pyerr(std::move(raster.error()));
  return PyPixmap::make(std::move(*raster));
}

// Gives, for example, "Pixmap(DeviceRGB, 100x50, alpha=false)"; note the lower-case true and
// false, which differ from Python's own spelling.
std::string pixmap_repr(Self self) {
  const api::ApiPixmap& r = self->raster;
  return "Pixmap(" + std::string(api::colorspace_name(r.colorspace)) + ", " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + ", alpha=" + (r.alpha ? "true" : "false") + ")";
}

// Counts bytes, not pixels, and so agrees with the size attribute and the length of a buffer view:
// 100 x 50 in RGB without alpha is 15000.
std::size_t pixmap_len(Self self) { return self->raster.bytes().size(); }

std::uint32_t width(Self self) { return self->raster.width; }
std::uint32_t height(Self self) { return self->raster.height; }
std::uint8_t n(Self self) { return self->raster.n; }
bool alpha(Self self) { return self->raster.alpha; }
std::uint64_t stride(Self self) { return self->raster.stride; }
// Starts at (0, 0) whatever the origin is; set_origin does not move it.
std::array<std::uint32_t, 4> irect(Self self) { return {0, 0, self->raster.width, self->raster.height}; }
std::string_view colorspace(Self self) { return api::colorspace_name(self->raster.colorspace); }
std::uint64_t size(Self self) { return self->raster.bytes().size(); }
std::int64_t x(Self self) { return self->x; }
std::int64_t y(Self self) { return self->y; }
std::int32_t xres(Self self) { return self->xres; }
std::int32_t yres(Self self) { return self->yres; }

// Copied straight into the bytes object. The extra hold on the sample
// buffer keeps the bytes alive and unchanged while the copy runs without
// the interpreter lock: a change made meanwhile through another reference
// unshares the buffer first.
Result<py::Object> samples(Self self) {
  const image::SampleBuffer hold = self->raster.samples;
  PyObject* b = py::bytes_copy(hold.data(), hold.size());
  if (!b) return py::fail();
  return py::Object::steal(b);
}

Result<py::Object> samples_mv(Self self) {
  // This calls back into get_buffer, which takes a second shared borrow beside the one held here.
  // An exclusive borrow in this function would make that call fail.
  PyObject* view = PyMemoryView_FromObject(self.object());
  if (!view) return py::fail();
  return py::Object::steal(view);
}

// The first sample's address; it stays valid only while this pixmap keeps
// the buffer (until a change unshares it or shrink replaces it).
std::uintptr_t samples_address(const api::ApiPixmap& r) { return reinterpret_cast<std::uintptr_t>(r.bytes().data()); }

std::uintptr_t samples_ptr(Self self) { return samples_address(self->raster); }

// The shape runs rows, columns, bytes, so 100 x 50 in RGB is (50, 100, 3). "|u1" means unsigned
// single bytes, for which byte order has no meaning, and the true beside the address marks the
// data read-only. Leaving out strides declares the rows contiguous, which holds while stride
// equals n times width.
Result<py::Object> array_interface(Self self) {
  const api::ApiPixmap& r = self->raster;
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  // Takes over the value's reference. PyDict_SetItemString adds its own and does not steal, so
  // releasing v afterwards leaves the dict as the sole owner. A null value means its conversion
  // failed with the error set.
  auto put = [&](const char* key, PyObject* value) {
    py::Object v = py::Object::steal(value);
    return v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
  };
  if (!put("shape", py::to_python(std::make_tuple(r.height, r.width, r.n))) ||
      !put("typestr", py::to_python(std::string_view("|u1"))) ||
      !put("data", py::to_python(std::make_tuple(samples_address(r), true))) ||
      !put("version", py::to_python(3)))
    return py::fail();
  return dict;
}

// Copies the raster record, not the sample bytes: the samples stay shared until one side changes
// them.
Result<py::Object> copy(Self self) { return wrap_pixmap(self->raster); }

Result<py::Object> pixel(Self self, std::uint32_t px, std::uint32_t py_) {
  const api::ApiPixmap& r = self->raster;
  // The coordinates are unsigned, so only the upper bounds need testing. A pixmap with no columns
  // or no rows rejects each coordinate pair here, before any address is computed.
  if (px >= r.width || py_ >= r.height) return py::raise(PyExc_ValueError, "pixel coordinate out of range");
  // Widening to size_t before multiplying keeps the offset from wrapping at 32 bits. In an RGB
  // raster of width 100 with stride 300, pixel (2, 1) starts at 1 * 300 + 2 * 3 = 306.
  const std::uint8_t* at = r.bytes().data() + std::size_t{py_} * r.stride + std::size_t{px} * r.n;
  py::Object tuple = py::Object::steal(PyTuple_New(r.n));
  if (!tuple) return py::fail();
  for (unsigned k = 0; k < r.n; ++k) {
    PyObject* v = PyLong_FromLong(at[k]);
    // PyTuple_SetItem steals v even when it fails, so v must not be released here. On an early
    // return the Object frees the partly filled tuple, and unset slots do no harm.
    if (!v || PyTuple_SetItem(tuple.get(), k, v) < 0) return py::fail();
  }
  return tuple;
}

// Unlike pixel, this does no range check of its own; a refusal comes back from pixmap_set_pixel as
// an error and is raised here.
Result<py::None> set_pixel(Mut self, std::uint32_t px, std::uint32_t py_, py::ByteSeq value) {
  auto done = api::pixmap_set_pixel(self->raster, px, py_, value.data);
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

// Changes only the position stored with this pixmap. The samples are not touched, so they stay
// shared with copies and views.
void set_origin(Mut self, std::int64_t ox, std::int64_t oy) {
  self->x = ox;
  self->y = oy;
}

// Sets the recorded resolution only; nothing is resampled and the width and height stay as they
// are.
void set_dpi(Mut self, std::int32_t xr, std::int32_t yr) {
  self->xres = xr;
  self->yres = yr;
}

// Buffer export: read-only, one dimension of unsigned bytes. The view keeps
// its own hold on the sample buffer, so its bytes outlive any later change
// of the pixmap and the pixmap itself.
Result<py::None> get_buffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) return py::raise(PyExc_ValueError, "null buffer view");
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE)
    return py::raise(PyExc_BufferError, "Pixmap samples are read-only");
  // This slot receives the bare object, so it takes the shared borrow itself. During an exclusive
  // borrow the export fails with the error that acquire has set.
  auto borrow = Self::acquire(self);
  if (!borrow) return py::fail();
  const api::ApiPixmap& r = (*borrow)->raster;
  // Stands in for the data of an empty raster, whose pointer may be null: the view then has a
  // valid address and length 0. Both arrays are static because the view uses them after this
  // function returns.
  static char empty[1] = {0};
  static char format[] = "B";
  // The hold is taken after the last exit that can fail, so no error path has to give it back.
  // release_buffer undoes it through view->internal.
  view->internal = api::retain_samples(r);
  (*borrow)->export_count.fetch_add(1, std::memory_order_relaxed);
  // The cast only fits the type of Py_buffer's buf field; the readonly field set below tells
  // consumers not to write.
  view->buf = r.bytes().empty() ? static_cast<void*>(empty) : const_cast<std::uint8_t*>(r.bytes().data());
  // The view owns this reference, and PyBuffer_Release drops it after calling release_buffer, so
  // the pixmap outlives the view's release.
  view->obj = Py_NewRef(self);
  view->len = static_cast<Py_ssize_t>(r.bytes().size());
  view->itemsize = 1;
  view->readonly = 1;
  view->ndim = 1;
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? format : nullptr;
  // Shape and strides point at fields of the view itself. That works only for one dimension of
  // single bytes, where the element count equals len and the step equals itemsize.
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &view->len : nullptr;
  // The whole mask must match because PyBUF_STRIDES contains PyBUF_ND. A request for PyBUF_ND
  // alone is 0x08, and 0x08 & 0x18 is non-zero although no strides were asked for.
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &view->itemsize : nullptr;
  view->suboffsets = nullptr;
  return py::None{};
}

// Needs no borrow: it touches only the view's own hold and the atomic count,
// and it cannot report a conflict.
void release_buffer(PyObject* self, Py_buffer* view) {
  api::release_samples(view->internal);
  view->internal = nullptr;
  auto& count = py::instance<PyPixmap>(self)->value.export_count;
  std::size_t now = count.load(std::memory_order_relaxed);
  // Decrements but stops at zero, since a plain subtraction there would wrap to the largest
  // size_t. A failed exchange reloads now, so the test is repeated on the current count. Relaxed
  // order is enough as the count guards no other memory.
  while (now > 0 && !count.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
  }
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyPixmap>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyPixmap>([] {
    // CPython keeps pointers to these entries, so the vector is static and must not grow once
    // data() has been handed to the spec.
    static std::vector<PyMethodDef> methods = [] {
      std::vector<PyMethodDef> all = {
          def<&copy, "copy($self)",
              "A new pixmap sharing these samples until either is changed; origin (0, 0), "
              "resolution 96.">(),
          def<&pixel, "pixel($self, x, y)", "The n bytes of pixel (x, y) as a tuple of ints.">(),
          def<&set_pixel, "set_pixel($self, x, y, value)",
              "Sets the n bytes of pixel (x, y), alpha included, from a bytes-like value.">(),
          def<&set_origin, "set_origin($self, x, y)", "Sets the origin.">(),
          def<&set_dpi, "set_dpi($self, xres, yres)", "Sets the resolution.">(),
      };
      // The groups come without a terminator. The zeroed entry may only follow the last of them,
      // because CPython stops at the first one and would miss any methods after it.
      for (auto group : {pixmap_operation_methods(), pixmap_encoding_methods(), pixmap_replay_methods()})
        all.insert(all.end(), group.begin(), group.end());
      all.push_back({});
      return all;
    }();
    static std::vector<PyGetSetDef> getset = [] {
      std::vector<PyGetSetDef> all = {
          attribute<&width, "width", "Pixels per row.">(),
          attribute<&width, "w", "Pixels per row.">(),
          attribute<&height, "height", "Rows.">(),
          attribute<&height, "h", "Rows.">(),
          attribute<&n, "n", "Bytes per pixel: colour components plus one for alpha.">(),
          attribute<&alpha, "alpha", "Whether each pixel ends in an alpha byte.">(),
          attribute<&stride, "stride", "Bytes per row (n times width).">(),
          attribute<&irect, "irect", "(0, 0, width, height).">(),
          attribute<&colorspace, "colorspace", "\"DeviceGray\", \"DeviceRGB\" or \"DeviceCMYK\".">(),
          attribute<&samples, "samples", "A copy of all sample bytes.">(),
          attribute<&size, "size", "The number of sample bytes.">(),
          attribute<&samples_mv, "samples_mv",
                    "A read-only memoryview of the samples; it keeps its bytes alive and unchanged.">(),
          attribute<&samples_ptr, "samples_ptr",
                    "The address of the first sample byte. It holds no reference: it stays valid only "
                    "while this pixmap is alive and unchanged (a change may move the samples).">(),
          attribute<&array_interface, "__array_interface__",
                    "The array interface (version 3) over the samples, read-only, shape (height, width, "
                    "n). Its address holds no reference: keep the pixmap alive and unchanged while it is "
                    "used.">(),
          attribute<&x, "x", "The origin's x.">(),
          attribute<&y, "y", "The origin's y.">(),
          attribute<&xres, "xres", "Horizontal resolution in dpi.">(),
          attribute<&yres, "yres", "Vertical resolution in dpi.">(),
      };
      // The braces make a list of one group, so further attribute groups can join the same loop.
      for (auto group : {pixmap_operation_attributes()}) all.insert(all.end(), group.begin(), group.end());
      all.push_back({});
      return all;
    }();
    return ClassSpec{
        .name = "pagewren._core.Pixmap",
        .doc = "Pixmap(colorspace, irect, alpha=False)\n--\n\n"
               "An 8-bit raster in DeviceGray, DeviceRGB or DeviceCMYK, with or without alpha. "
               "Copies and buffer views share the samples until one of them is changed.",
        .methods = methods.data(),
        .getset = getset.data(),
        .slots = {constructor<PyPixmap, &construct, "Pixmap(colorspace, irect, alpha=False)">(),
                  repr<&pixmap_repr>(), length<&pixmap_len>(), getbuffer<&get_buffer>(),
                  releasebuffer<&release_buffer>(),
                  getattr_fallback<&missing_attribute<PyPixmap, "Pixmap">>()},
    };
  });
}
