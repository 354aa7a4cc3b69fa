// The Pixmap operations: quad warp, fills, colour changes, shrinking and the
// colour inspections. None releases the interpreter lock.
#include <cmath>
#include <string>

#include "python/errors.h"
#include "python/geometry.h"
#include "python/pixmap.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Self = py::Shared<PyPixmap>;
using Mut = py::Exclusive<PyPixmap>;

// Shared ending of the operations that only report success: the error is moved into the raised
// exception, and success becomes None.
Result<py::None> done(api::Status s) {
  if (!s) return api_error_to_pyerr(std::move(s.error()));
  return py::None{};
}

// Warp errors: an invalid argument (Unsupported in the facade) is raised as
// ValueError with its own "invalid argument: ..." text; the rest as usual.
py::Fail warp_error_to_pyerr(api::ApiError e) {
  if (e.kind == api::ApiErrorKind::Unsupported) return py::raise(PyExc_ValueError, e.text);
  return api_error_to_pyerr(std::move(e));
}

// quad.<corner>.x and .y as floats; a missing corner is the TypeError of
// quads, a missing coordinate or a non-number keeps its own error.
Result<core::Point> corner(PyObject* quad, const char* name) {
  // The stolen reference is owned by `point`, so every return below releases it.
  py::Object point = py::Object::steal(PyObject_GetAttrString(quad, name));
  if (!point) {
    // The lookup's own error is dropped first, so that only the TypeError about the quad reaches
    // the caller.
    PyErr_Clear();
    return py::raise(PyExc_TypeError, "quad must expose ul, ur, ll, lr points");
  }
  core::Point p;
  // Each attribute name is paired with the address of the field it fills, so x and y share one
  // body and x is read first.
  for (auto [attr, out] : {std::pair{"x", &p.x}, std::pair{"y", &p.y}}) {
    py::Object v = py::Object::steal(PyObject_GetAttrString(point.get(), attr));
    if (!v) return py::fail();
    const double d = PyFloat_AsDouble(v.get());
    // PyFloat_AsDouble returns -1.0 for a failure and also for a real -1.0. The error indicator
    // tells them apart, so a corner at x = -1.0 is accepted.
    if (d == -1.0 && PyErr_Occurred()) return py::fail();
    *out = d;
  }
  return p;
}

// Reads the quad before it checks the sizes, so a bad corner is reported ahead of a bad width. A
// shared borrow is enough, because the pixels go into a new pixmap and this one is only read.
Result<py::Object> warp(Self self, py::Handle quad, std::int64_t width, std::int64_t height) {
  core::Quad q;
  for (auto [name, out] : {std::pair{"ul", &q.ul}, std::pair{"ur", &q.ur}, std::pair{"ll", &q.ll},
                           std::pair{"lr", &q.lr}}) {
    auto p = corner(quad.get(), name);
    if (!p) return py::fail();
    *out = *p;
  }
  // The limit is 2^32 and exclusive: 4294967295 passes and 4294967296 does not. The casts to 32
  // bits below depend on these checks; unchecked, -1 would turn into 4294967295. Zero passes here
  // and goes on to the facade.
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  if (width < 0 || width >= kLimit) return py::raise(PyExc_ValueError, "invalid warp width");
  if (height < 0 || height >= kLimit) return py::raise(PyExc_ValueError, "invalid warp height");
  auto out = api::warp_pixmap(self->raster, q, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!out) return warp_error_to_pyerr(std::move(out.error()));
  return wrap_pixmap(std::move(*out));
}

// Mut is an exclusive borrow, needed because the raster is changed in place. The inspections
// further down take Self, a shared borrow, since they only read.
Result<py::None> set_alpha(Mut self, std::uint8_t value) { return done(api::pixmap_set_alpha(self->raster, value)); }

Result<py::None> clear_with(Mut self, Given<std::uint8_t> value) {
  return done(api::pixmap_clear_with(self->raster, value.value_or(0)));
}

Result<py::None> invert_irect(Mut self, std::optional<core::IRect> irect) {
  // The default rectangle starts at (0, 0) and uses the raster's own size; the pixmap's x and y
  // are not added. A 200 by 100 raster gives (0, 0, 200, 100).
  const core::IRect whole{0, 0, self->raster.width, self->raster.height};
  return done(api::pixmap_invert_rect(self->raster, irect.value_or(whole)));
}

Result<bool> set_rect(Mut self, core::IRect irect, py::ByteSeq color) {
  // The result has two layers: a failure is raised, while a successful call still carries the bool
  // that Python receives.
  auto set = api::pixmap_set_rect(self->raster, irect, color.data);
  if (!set) return api_error_to_pyerr(std::move(set.error()));
  return *set;
}

Result<py::None> shrink(Mut self, std::uint8_t factor) { return done(api::pixmap_shrink(self->raster, factor)); }

Result<py::None> tint_with(Mut self, Given<std::uint32_t> black, Given<std::uint32_t> white) {
  // An omitted white is 16777215, which is 0xFFFFFF, and an omitted black is 0.
  return done(api::pixmap_tint_with(self->raster, black.value_or(0), white.value_or(16777215)));
}

Result<py::None> gamma_with(Mut self, double gamma) { return done(api::pixmap_gamma_with(self->raster, gamma)); }

std::uint64_t color_count(Self self) { return api::pixmap_color_count(self->raster); }

std::tuple<double, py::Bytes> color_topusage(Self self) {
  auto [ratio, color] = api::pixmap_color_topusage(self->raster);
  return {ratio, py::Bytes{std::move(color)}};
}

bool is_monochrome(Self self) { return api::pixmap_is_monochrome(self->raster); }
bool is_unicolor(Self self) { return api::pixmap_is_unicolor(self->raster); }

py::Bytes digest(Self self) {
  auto d = api::pixmap_digest(self->raster);
  // The digest is copied into a vector because that is what py::Bytes is built from here.
  return py::Bytes{std::vector<std::uint8_t>(d.begin(), d.end())};
}

}  // namespace

// The defaults written in these signatures repeat the value_or defaults of the functions above (0
// for value and black, 16777215 for white), so a change to one needs the same change in the other.
std::vector<PyMethodDef> pixmap_operation_methods() {
  using namespace py;
  return {
      def<&warp, "warp($self, quad, width, height)",
          "Resamples a finite convex Quad into independent, alpha-bearing pixels. `quad` exposes the "
          "corners ul, ur, ll, lr (each with x and y) in this pixmap's pixel coordinates.">(),
      def<&set_alpha, "set_alpha($self, value)", "Sets every alpha byte; no effect without alpha.">(),
      def<&clear_with, "clear_with($self, value=0)", "Sets every sample byte, alpha included.">(),
      def<&invert_irect, "invert_irect($self, irect=None)",
          "Inverts the colour bytes inside the rectangle (the whole pixmap by default).">(),
      def<&set_rect, "set_rect($self, irect, color)",
          "Sets the colour bytes inside the rectangle; False when it misses the pixmap.">(),
      def<&shrink, "shrink($self, factor)", "Halves width and height up to `factor` times (2 x 2 means).">(),
      def<&tint_with, "tint_with($self, black=0, white=16777215)",
          "Maps colour bytes between the packed colours black and white; CMYK is unchanged.">(),
      def<&gamma_with, "gamma_with($self, gamma)", "Applies a gamma to the colour bytes.">(),
      def<&color_count, "color_count($self)", "The number of distinct colours, alpha ignored.">(),
      def<&color_topusage, "color_topusage($self)",
          "(share, colour bytes) of the most frequent colour.">(),
      def<&digest, "digest($self)", "A 16-byte fingerprint of the size, n and samples.">(),
  };
}

std::vector<PyGetSetDef> pixmap_operation_attributes() {
  using namespace py;
  // These are attributes, not methods, yet each read calls the facade again; no result is kept
  // here.
  return {
      attribute<&is_monochrome, "is_monochrome", "Every pixel black or white (alpha ignored).">(),
      attribute<&is_unicolor, "is_unicolor", "Every pixel of one colour (alpha ignored).">(),
  };
}

}  // namespace pagewren::pyapi
