// Module functions that need no document.
#include <array>

#include "api/image_files.h"
#include "api/markdown.h"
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

std::string bytes_of(const py::ByteSeq& seq) { return std::string(seq.data.begin(), seq.data.end()); }

Result<py::Object> markdown_to_pdf(std::string md, std::optional<double> page_width, std::optional<double> page_height,
                                   std::optional<double> margin_top, std::optional<double> margin_right,
                                   std::optional<double> margin_bottom, std::optional<double> margin_left,
                                   std::optional<double> body_font_size, std::optional<py::ByteSeq> font,
                                   std::optional<py::ByteSeq> cjk_font, std::optional<py::Path> base_dir,
                                   Given<bool> links, Given<bool> toc) {
  api::MarkdownOptions options;
  options.page_width = page_width.value_or(options.page_width);
  options.page_height = page_height.value_or(options.page_height);
  options.margin_top = margin_top.value_or(options.margin_top);
  options.margin_right = margin_right.value_or(options.margin_right);
  options.margin_bottom = margin_bottom.value_or(options.margin_bottom);
  options.margin_left = margin_left.value_or(options.margin_left);
  options.body_font_size = body_font_size.value_or(options.body_font_size);
  if (font) options.font = bytes_of(*font);
  if (cjk_font) options.cjk_font = bytes_of(*cjk_font);
  if (base_dir) options.base_dir = std::move(base_dir->bytes);
  options.links = links.value_or(true);
  options.toc = toc.value_or(true);
  // The text and the option record are owned here and freed before the
  // interpreter lock is taken back.
  auto pdf = py::without_gil([&] {
    auto result = api::markdown_to_pdf(md, options);
    std::string().swap(md);
    options = api::MarkdownOptions{};
    return result;
  });
  if (!pdf) return api_error_to_pyerr(std::move(pdf.error()));
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(pdf->data(), static_cast<Py_ssize_t>(pdf->size())));
  if (!out) return py::fail();
  return out;
}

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

PyMethodDef fn_markdown_to_pdf = py::def<
    &markdown_to_pdf,
    "markdown_to_pdf(md, *, page_width=None, page_height=None, margin_top=None, margin_right=None, "
    "margin_bottom=None, margin_left=None, body_font_size=None, font=None, cjk_font=None, base_dir=None, "
    "links=True, toc=True)",
    "Renders Markdown (CommonMark with GFM tables, strikethrough and task lists) into PDF bytes. Each "
    "keyword given as None keeps the converter's default: A4 pages (595.32 x 841.92 points), 72-point "
    "margins, 11-point body text. `font` (bytes of a TrueType or OpenType font, or of a collection, whose "
    "first face is used) replaces the standard body and heading faces; `cjk_font` is a per-character "
    "fallback font of the same kinds; images come from paths relative to `base_dir`, absolute paths and "
    "data: URIs only, never from the network; with `base_dir` given, an image path must stay inside that "
    "folder (no \"..\", absolute path or symbolic link out of it). A missing image raises "
    "FileNotFoundError with its file as `filename`. `links` writes link annotations for Markdown links "
    "(URI actions, none for javascript: targets, and go-to destinations at the heading for links to an "
    "anchor of the document); `toc` writes the heading hierarchy as the document outline. Runs with the interpreter lock "
    "released.">();

PyMethodDef fn_image_profile =
    py::def<&image_profile, "image_profile(stream, keep_image=0)",
            "The basic header properties of a raster image as a dict (width, height, orientation, "
            "transform, xres, yres, colorspace, bpc, ext, cs-name), or None when the bytes are not an image "
            "read here. `keep_image` is accepted for compatibility and not used.">();

}  // namespace pagewren::pyapi
