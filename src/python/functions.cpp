// Module functions that need no document.
#include <array>

#include "api/image_files.h"
#include "api/markdown.h"
#include "python/errors.h"
#include "python/font_source.h"
#include "python/frame.h"
#include "python/module.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

const char* version() { return kVersion; }

std::array<double, 6> identity_matrix() { return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

// Hands the caller's bytes to the engine as a view, without copying them first. The conversion
// runs without the interpreter lock; what follows touches Python objects and so waits until
// `without_gil` has returned with the lock held again.
Result<py::Object> image_to_pdf(py::BytesRef data) {
  auto pdf = py::without_gil([&] { return api::image_to_pdf(core::BytesView(data.data, data.size)); });
  // Setting a Python exception needs the interpreter lock, so the engine's error is carried out of
  // the lambda as a value and translated here.
  if (!pdf) return api_error_to_pyerr(std::move(pdf.error()));
  // PyBytes_FromStringAndSize copies the buffer and returns a new reference, which `steal` takes
  // over without adding one. A null result means Python has already set the exception, so `fail()`
  // has no message of its own to give.
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(pdf->data(), static_cast<Py_ssize_t>(pdf->size())));
  if (!out) return py::fail();
  return out;
}

// The second parameter is left unnamed because its value has no effect; it stays in the signature
// so that calls passing it still parse.
Result<py::Object> image_profile(py::Bytes stream, Given<long> /*keep_image*/) { return image_profile_dict(stream); }


// Runs in three stages: the arguments are copied into an option record with the lock held, fonts
// are loaded and the text converted without it, and warnings and the result are handed to Python
// once it is back.
Result<py::Object> markdown_to_pdf(std::string md, std::optional<double> page_width, std::optional<double> page_height,
                                   std::optional<double> margin_top, std::optional<double> margin_right,
                                   std::optional<double> margin_bottom, std::optional<double> margin_left,
                                   std::optional<double> body_font_size, std::optional<FontSource> font,
                                   std::optional<FontSource> cjk_font, std::optional<py::Path> base_dir,
                                   Given<bool> links, Given<bool> toc) {
  // A fresh record already holds the converter's defaults, and each `value_or` falls back to the
  // field it is about to set. With margin_top=36 and the other margins None, only the top margin
  // changes; no default number is repeated here.
  api::MarkdownOptions options;
  options.page_width = page_width.value_or(options.page_width);
  options.page_height = page_height.value_or(options.page_height);
  options.margin_top = margin_top.value_or(options.margin_top);
  options.margin_right = margin_right.value_or(options.margin_right);
  options.margin_bottom = margin_bottom.value_or(options.margin_bottom);
  options.margin_left = margin_left.value_or(options.margin_left);
  options.body_font_size = body_font_size.value_or(options.body_font_size);
  if (base_dir) options.base_dir = std::move(base_dir->bytes);
  // Unlike the sizes above, these two fall back to a literal true, which must agree with the
  // `links=True, toc=True` of the signature text below.
  options.links = links.value_or(true);
  options.toc = toc.value_or(true);
  // The text and the option record are owned here and freed before the
  // interpreter lock is taken back.
  std::vector<std::string> warnings;
  // Nothing in this lambda may call the Python API, since the lock is not held. The return type is
  // spelled out because the `api::fail` returns and the final `result` would otherwise have to
  // deduce to one type.
  auto pdf = py::without_gil([&]() -> api::Result<core::Bytes> {
    // The pairs hold pointers, so the assignment through `slot` reaches `options` even though the
    // pair itself is a copy. `font` is loaded before `cjk_font`; if both would fail, the error
    // reported is the one for `font`.
    for (auto [source, slot] : {std::pair{&font, &options.font}, std::pair{&cjk_font, &options.cjk_font}}) {
      if (!*source) continue;
      // A font that cannot be loaded ends the call here, before the Markdown is converted.
      auto bytes = font_source_bytes(**source);
      if (!bytes) return api::fail(std::move(bytes.error()));
      *slot = std::move(*bytes);
    }
    // Warnings are gathered as plain strings, because issuing a Python warning needs the lock.
    auto result = api::markdown_to_pdf(md, options, &warnings);
    // The error is passed through `name_font_file` only when `font` was given as a path; with font
    // bytes, or no font, it is returned as the converter made it.
    if (!result && font && font->path) result = api::fail(name_font_file(std::move(result.error()), "markdown_to_pdf", *font));
    // Swapping with an empty temporary releases the text's buffer, whereas `clear()` could keep
    // the capacity. Assigning a default record likewise drops the loaded font bytes. Both must
    // come after the conversion, which reads them.
    std::string().swap(md);
    options = api::MarkdownOptions{};
    return result;
  });
  // Checked before the warnings, so a failed conversion raises its error alone and the warnings
  // gathered up to then are dropped.
  if (!pdf) return api_error_to_pyerr(std::move(pdf.error()));
  for (const std::string& w : warnings) {
    // A nonzero return means a warning filter turned the warning into an exception. The finished
    // PDF is then discarded and that exception goes to the caller. Stack level 1 attributes the
    // warning to the Python code making the call.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) != 0) return py::fail();
  }
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(pdf->data(), static_cast<Py_ssize_t>(pdf->size())));
  if (!out) return py::fail();
  return out;
}

}  // namespace

// Bytes for which the engine returns no profile give None, not an exception; an exception comes
// only from building the dict.
Result<py::Object> image_profile_dict(const py::Bytes& stream) {
  auto profile = api::image_profile(
      core::BytesView(reinterpret_cast<const char*>(stream.data.data()), stream.data.size()));
  if (!profile) return py::Object::borrow(Py_None);
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  // Takes over the new reference in `value`. PyDict_SetItemString adds its own reference, so
  // releasing `v` on return leaves the entry owned by the dict. A null value yields false with its
  // exception still set, which lets the calls below pass `to_python` results unchecked.
  auto put = [&](const char* key, PyObject* value) {
    py::Object v = py::Object::steal(value);
    return v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
  };
  // The transform is the identity for each image, just as the orientation entry is 0; neither is
  // read from the profile.
  const std::array<double, 6> transform{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  // The `||` chain stops at the first failure, so no further conversion runs with an exception
  // pending. Its order is also the dict's iteration order, from "width" to "cs-name".
  if (!put("width", py::to_python(profile->width)) || !put("height", py::to_python(profile->height)) ||
      !put("orientation", py::to_python(0)) || !put("transform", py::to_python(transform)) ||
      !put("xres", py::to_python(profile->xres)) || !put("yres", py::to_python(profile->yres)) ||
      !put("colorspace", py::to_python(profile->colorspace)) || !put("bpc", py::to_python(profile->bpc)) ||
      !put("ext", py::to_python(profile->ext)) || !put("cs-name", py::to_python(profile->cs_name)))
    return py::fail();
  return dict;
}

// The definitions from here on have external linkage because module.h declares them for the table
// in module.cpp. They must live as long as the module's functions, since a Python function object
// keeps a pointer to its PyMethodDef and not a copy.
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

// The bare `*` in the signature makes the parameters after `md` keyword-only. The names and their
// order follow the parameters of the C++ function above, so a change to one needs the same change
// in the other.
PyMethodDef fn_markdown_to_pdf = py::def<
    &markdown_to_pdf,
    "markdown_to_pdf(md, *, page_width=None, page_height=None, margin_top=None, margin_right=None, "
    "margin_bottom=None, margin_left=None, body_font_size=None, font=None, cjk_font=None, base_dir=None, "
    "links=True, toc=True)",
    "Renders Markdown (CommonMark with GFM tables, strikethrough and task lists) into PDF bytes. Each "
    "keyword given as None keeps the converter's default: A4 pages (595.32 x 841.92 points), 72-point "
    "margins, 11-point body text. `font` (a TrueType or OpenType font, or a collection, whose face 0 is "
    "used, as a path, str or os.PathLike, or as bytes) replaces the standard body and heading faces; "
    "`cjk_font` is a per-character fallback font of the same kinds. A character a face lacks falls back "
    "to `font`, then `cjk_font`, then DejaVu Sans (DejaVu Sans Mono for code) when the system has it; a "
    "character none of them has is drawn as \"?\" and warned about once (RuntimeWarning). Images come "
    "from paths relative to `base_dir` (\"%XX\" escapes decoded), absolute paths and data: URIs only, "
    "never from the network: a remote image is drawn as its alternative text (a link when the image is "
    "one), with one RuntimeWarning naming each such URL; with `base_dir` given, an image path must stay inside that "
    "folder (no \"..\", absolute path or symbolic link out of it). A missing image raises "
    "FileNotFoundError with its file as `filename`. `links` writes link annotations for Markdown links "
    "(URI actions for http, https, ftp and mailto targets only, non-ASCII bytes percent-encoded, and go-to destinations at the heading for links to an "
    "anchor of the document); `toc` writes the heading hierarchy as the document outline. Runs with the interpreter lock "
    "released.">();

PyMethodDef fn_image_profile =
    py::def<&image_profile, "image_profile(stream, keep_image=0)",
            "The basic header properties of a raster image as a dict (width, height, orientation, "
            "transform, xres, yres, colorspace, bpc, ext, cs-name), or None when the bytes are not an image "
            "read here. `keep_image` is accepted for compatibility and not used.">();

}  // namespace pagewren::pyapi
