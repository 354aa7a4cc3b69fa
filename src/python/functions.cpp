// Module functions that need no document.
#include <array>

#include "api/image_files.h"
#include "python/errors.h"
#include "python/frame.h"
#include "python/module.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

const char* version() { return kVersion; }

std::array<double, 6> identity_matrix() { return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

Result<py::Object> image_to_pdf(py::BytesRef data) {
  auto pdf = py::without_gil([&] { return api::image_to_pdf(core::BytesView(data.data, data.size)); });
  if (!pdf) return api_error_to_pyerr(std::move(pdf.error()));
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(pdf->data(), static_cast<Py_ssize_t>(pdf->size())));
  if (!out) return py::fail();
  return out;
}

Result<py::Object> image_profile(py::Bytes stream, Given<long> /*keep_image*/) { return image_profile_dict(stream); }

}  // namespace

Result<py::Object> image_profile_dict(const py::Bytes& stream) {
  auto profile = api::image_profile(
      core::BytesView(reinterpret_cast<const char*>(stream.data.data()), stream.data.size()));
  if (!profile) return py::Object::borrow(Py_None);
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  auto put = [&](const char* key, PyObject* value) {
    py::Object v = py::Object::steal(value);
    return v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
  };
  const std::array<double, 6> transform{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  if (!put("width", py::to_python(profile->width)) || !put("height", py::to_python(profile->height)) ||
      !put("orientation", py::to_python(0)) || !put("transform", py::to_python(transform)) ||
      !put("xres", py::to_python(profile->xres)) || !put("yres", py::to_python(profile->yres)) ||
      !put("colorspace", py::to_python(profile->colorspace)) || !put("bpc", py::to_python(profile->bpc)) ||
      !put("ext", py::to_python(profile->ext)) || !put("cs-name", py::to_python(profile->cs_name)))
    return py::fail();
  return dict;
}

PyMethodDef fn_version =
    py::def<&version, "version()", "Returns the version string of pagewren.">();

PyMethodDef fn_identity_matrix =
    py::def<&identity_matrix, "identity_matrix()",
            "Returns the identity matrix as the 6-tuple `(a, b, c, d, e, f)`.">();

PyMethodDef fn_image_to_pdf =
    py::def<&image_to_pdf, "image_to_pdf(data)",
            "Converts PNG, JPEG, BMP, GIF, WEBP or TIFF bytes into a PDF of one page per image, page or "
            "frame, each page the image's size at its resolution (72 dpi when it states none). The format is "
            "recognised from the data; other data raises PdfUnsupportedError. Runs with the interpreter "
            "lock released.">();

PyMethodDef fn_image_profile =
    py::def<&image_profile, "image_profile(stream, keep_image=0)",
            "The basic header properties of a raster image as a dict (width, height, orientation, "
            "transform, xres, yres, colorspace, bpc, ext, cs-name), or None when the bytes are not an image "
            "read here. `keep_image` is accepted for compatibility and not used.">();

}  // namespace pagewren::pyapi
