// The Document members that work on numbered objects, the trailer and the
// document information: one facade call each, with the interpreter
// lock held.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/document_objects.h"
#include "api/images.h"
#include "python/document.h"
#include "python/errors.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Handle;
using py::Result;

// Takes the facade result by value and moves the content out, so a long object text is not copied
// on its way to Python. On failure it sets the Python exception that matches the error.
template <class T>
Result<T> checked(api::Result<T> r) {
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return std::move(*r);
}

// Stream bodies become Python bytes, not str, because they may hold arbitrary data. The length is
// passed explicitly so that zero bytes inside the body do not end it.
Result<py::Object> bytes_object(api::Result<core::Bytes> b) {
  if (!b) return api_error_to_pyerr(std::move(b.error()));
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(b->data(), static_cast<Py_ssize_t>(b->size())));
  if (!out) return py::fail();
  return out;
}

std::uint64_t xref_length(const Document& self) { return api::xref_length(self); }

Result<std::string> xref_object(const Document& self, std::uint32_t num) {
  return checked(api::xref_object(self, num));
}

// There are two kinds of "no": a facade error raises, while an empty optional, meaning that the
// key is absent, becomes None.
Result<std::optional<std::string>> xref_get_key(const Document& self, std::uint32_t num, std::string key) {
  return checked(api::xref_get_key(self, num, key));
}

Result<std::vector<std::string>> xref_get_keys(const Document& self, std::uint32_t num) {
  return checked(api::xref_get_keys(self, num));
}

// Serves two entries of the method table, xref_is_stream and is_stream, so a change here affects
// both names.
Result<bool> xref_is_stream(const Document& self, std::uint32_t num) { return checked(api::xref_is_stream(self, num)); }

Result<py::Object> xref_stream(const Document& self, std::uint32_t num) {
  return bytes_object(api::xref_stream(self, num));
}

// Differs from xref_stream() only in the facade call: the filters are not applied, so the result
// has to be read together with the stream's own filter entries.
Result<py::Object> xref_stream_raw(const Document& self, std::uint32_t num) {
  return bytes_object(api::xref_stream_raw(self, num));
}

Result<bool> xref_is_xobject(const Document& self, std::uint32_t num) {
  return checked(api::xref_is_xobject(self, num));
}

// Returns a plain bool with no error path, unlike the neighbouring tests that go through
// checked(); the answer for an unsuitable object number is thus a value, not an exception.
bool xref_is_font(const Document& self, std::uint32_t xref) { return api::xref_is_font(self, xref); }

// The eight keys of an extracted image, in order.
Result<py::Object> extract_image(const Document& self, std::uint32_t xref) {
  // The copy holds its own handles. While the lock is released, another thread may call close() on
  // the Python object, which empties self; the extraction goes on working through doc.
  const Document doc = self;
  // Only C++ data is produced without the lock. The dict and its values are built after
  // without_gil() has returned.
  auto image = py::without_gil([&] { return api::extract_image(doc, xref); });
  if (!image) return api_error_to_pyerr(std::move(image.error()));
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  // Takes over the reference it is given and accepts null, so a failed conversion can be passed
  // straight in. PyDict_SetItemString() adds its own reference, and the wrapper releases the
  // original.
  auto put = [&](const char* key, PyObject* value) {
    py::Object v = py::Object::steal(value);
    return v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
  };
  // The || chain stops at the first failure, so no further Python call is made while an exception
  // is pending.
  if (!put("ext", py::to_python(image->ext)) || !put("colorspace", py::to_python(image->colorspace)) ||
      !put("bpc", py::to_python(image->bpc)) || !put("width", py::to_python(image->width)) ||
      !put("height", py::to_python(image->height)) || !put("n", py::to_python(image->n)) ||
      !put("smask", py::to_python(image->smask)) ||
      !put("image", PyBytes_FromStringAndSize(image->image.data(), static_cast<Py_ssize_t>(image->image.size()))))
    return py::fail();
  return dict;
}

Result<bool> xref_is_image(const Document& self, std::uint32_t xref) { return checked(api::xref_is_image(self, xref)); }

Result<py::None> xref_set_key(const Document& self, std::uint32_t xref, std::string key, std::string value) {
  // The value is PDF syntax, not plain text: "(abc)" stores a string, "/abc" stores a name and
  // "null" removes the key.
  return api_status(api::xref_set_key(self, xref, key, value));
}

Result<py::None> xref_copy(const Document& self, std::uint32_t source, std::uint32_t target) {
  // Source comes first and target second. Both are plain numbers, so swapping them compiles and
  // would overwrite the wrong object.
  return api_status(api::xref_copy(self, source, target));
}

std::uint32_t pdf_catalog(const Document& self) { return api::catalog_xref(self); }

std::string pdf_trailer(const Document& self, Given<bool> /*compressed*/, Given<bool> /*ascii*/) {
  return api::pdf_trailer(self);
}

// Despite its name this is an edit: a call allocates another number. The object holds null until
// update_object() or a similar call fills it.
Result<std::uint32_t> get_new_xref(const Document& self) { return checked(api::new_xref(self)); }

Result<py::None> update_object(const Document& self, std::uint32_t xref, std::string text, Handle /*page*/) {
  return api_status(api::update_object(self, xref, text));
}

// Takes bytes or str. The Python keyword is `new`, which is reserved in C++, hence the parameter
// name is_new.
Result<py::None> update_stream(const Document& self, std::uint32_t xref, Handle stream, Given<bool> is_new,
                               Given<bool> compress) {
  core::Bytes data;
  if (PyBytes_Check(stream.get())) {
    char* start = nullptr;
    Py_ssize_t size = 0;
    // The explicit size keeps zero bytes, which are normal in binary stream data. The content is
    // copied because the buffer belongs to the Python object.
    if (PyBytes_AsStringAndSize(stream.get(), &start, &size) < 0) return py::fail();
    data.assign(start, static_cast<std::size_t>(size));
  } else {
    // Its conversion error carries no argument note.
    auto text = py::ArgConv<std::string>::convert(stream.get());
    if (!text) return py::fail();
    data = std::move(*text);
  }
  // Both flags count as true when left out, matching the defaults shown in the method's signature.
  return api_status(api::update_stream(self, xref, std::move(data), is_new.value_or(true), compress.value_or(true)));
}

Result<py::Object> metadata(const Document& self) {
  if (api::lacks_file_key(self)) return py::Object::borrow(Py_None);
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  // The dict keeps the order of to_pairs(), since Python dicts keep insertion order.
  for (const auto& [key, value] : api::metadata(self).to_pairs()) {
    // The value must be valid UTF-8, or this call fails and the whole request raises instead of
    // returning a partial dict.
    py::Object v = py::Object::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    if (!v) return py::fail();
    if (PyDict_SetItemString(dict.get(), key.c_str(), v.get()) < 0) return py::fail();
  }
  return dict;
}

Result<py::None> set_metadata(const Document& self, Handle meta) {
  // Tested by hand because PyDict_Next() below works only on real dicts; other mappings are
  // refused with a note that names the argument.
  if (!PyDict_Check(meta.get())) {
    py::raise_not_instance(meta.get(), "dict");
    return py::detail::note_argument("meta");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next() lends its references and the dict must not change during the loop. The texts are
  // therefore copied into C++ strings, and no reference is kept or released here.
  while (PyDict_Next(meta.get(), &pos, &key, &value)) {
    // A key that is no str raises its own type error, without a note.
    auto k = py::ArgConv<std::string>::convert(key);
    if (!k) return py::fail();
    // Stays empty for a value that is no str, and an empty value means removal: {"title": None}
    // reaches the facade as the pair "title" and "".
    std::string v;
    if (PyUnicode_Check(value)) {
      auto text = py::ArgConv<std::string>::convert(value);
      if (!text) return py::fail();
      v = std::move(*text);
    }
    pairs.emplace_back(std::move(*k), std::move(v));
  }
  // The document is touched only after the whole dict has been converted, so a bad key in the
  // middle leaves the metadata as it was.
  return api_status(api::set_metadata(self, pairs));
}

std::optional<std::string> language(const Document& self) { return api::language(self); }

Result<py::None> set_language(const Document& self, std::string lang) {
  return api_status(api::set_language(self, lang));
}

// The last argument is the answer when the catalog has no such entry. The key is written without a
// slash and must match the one in set_pagelayout().
std::string pagelayout(const Document& self) { return api::catalog_name(self, "PageLayout", "SinglePage"); }

Result<py::None> set_pagelayout(const Document& self, std::string layout) {
  return api_status(api::set_catalog_name(self, "PageLayout", layout));
}

std::string pagemode(const Document& self) { return api::catalog_name(self, "PageMode", "UseNone"); }

Result<py::None> set_pagemode(const Document& self, std::string mode) {
  // Uses the same key as pagemode(), so a name written here is what that member reads back. The
  // name itself is not tested at this level.
  return api_status(api::set_catalog_name(self, "PageMode", mode));
}

std::optional<std::tuple<bool, bool, bool>> markinfo(const Document& self) {
  auto m = api::markinfo(self);
  // None says that there is no mark information to read, which differs from a tuple of three false
  // flags.
  if (!m) return std::nullopt;
  // The order is that of set_markinfo()'s parameters, so a tuple that is not None can be unpacked
  // straight into that call.
  return std::tuple<bool, bool, bool>{m->marked, m->user_properties, m->suspects};
}

Result<py::None> set_markinfo(const Document& self, bool marked, bool user_properties, bool suspects) {
  // The three flags are written together. To change one of them, read the others with markinfo()
  // first and pass them along.
  return api_status(api::set_markinfo(self, api::MarkInfo{marked, user_properties, suspects}));
}

std::uint32_t xref_xml_metadata(const Document& self) { return api::xref_xml_metadata(self); }

std::string get_xml_metadata(const Document& self) { return api::get_xml_metadata(self); }

Result<py::None> set_xml_metadata(const Document& self, std::string xml) {
  return api_status(api::set_xml_metadata(self, std::move(xml)));
}

Result<py::None> del_xml_metadata(const Document& self) { return api_status(api::del_xml_metadata(self)); }

}  // namespace

// Unlocked wraps members that read document content; the edits are registered directly and report
// failure through the facade's status. An alias such as is_stream or setMetadata needs an entry of
// its own that names the same function. The entries are methods, so Python code writes
// doc.language() with parentheses.
std::vector<PyMethodDef> document_object_methods() {
  using py::def;
  return {
      def<&xref_length, "xref_length($self)", "The number of object slots.">(),
      def<&Unlocked<&xref_object>::call, "xref_object($self, num)",
          "The object in PDF syntax; \"null\" for a missing object.">(),
      def<&Unlocked<&xref_get_key>::call, "xref_get_key($self, num, key)",
          "The value under the key (no slash) in PDF syntax, or None.">(),
      def<&Unlocked<&xref_get_keys>::call, "xref_get_keys($self, num)", "The key names of a dictionary or stream.">(),
      def<&xref_is_stream, "xref_is_stream($self, num)", "Whether the object is a stream.">(),
      def<&xref_is_stream, "is_stream($self, num)", "Whether the object is a stream.">(),
      def<&Unlocked<&xref_stream>::call, "xref_stream($self, num)", "The decoded stream body.">(),
      def<&Unlocked<&xref_stream_raw>::call, "xref_stream_raw($self, num)", "The stream body as held, not decoded.">(),
      def<&xref_is_xobject, "xref_is_xobject($self, num)", "Whether /Subtype is /Form.">(),
      def<&xref_is_font, "xref_is_font($self, xref)", "Whether /Type is /Font.">(),
      def<&xref_is_image, "xref_is_image($self, xref)", "Whether the object is an image stream.">(),
      def<&Unlocked<&extract_image>::call, "extract_image($self, xref)",
          "The image XObject as a file: a dict of ext, colorspace, bpc, width, height, n, smask and image "
          "(bytes). JPEG, JPEG 2000, fax and JBIG2 data come as stored (after any general filters); every "
          "other image as PNG.">(),
      def<&xref_set_key, "xref_set_key($self, xref, key, value)",
          "Stores the PDF-syntax value under the key; null removes the key.">(),
      def<&xref_copy, "xref_copy($self, source, target)", "Makes target a copy of source.">(),
      def<&pdf_catalog, "pdf_catalog($self)", "The object number of the catalog, 0 when none.">(),
      def<&pdf_trailer, "pdf_trailer($self, compressed=False, ascii=False)",
          "The trailer dictionary as parsed, in PDF syntax.">(),
      def<&get_new_xref, "get_new_xref($self)", "Allocates a new object number holding null.">(),
      def<&update_object, "update_object($self, xref, text, page=None)",
          "Replaces the object by the PDF-syntax text; a dictionary keeps a stream's body.">(),
      def<&update_stream, "update_stream($self, xref, stream, new=True, compress=True)",
          "Replaces the stream body by bytes or text.">(),
      def<&Unlocked<&metadata>::call, "metadata($self)",
          "The document information as an 11-entry dict; None while the document is locked.">(),
      def<&set_metadata, "set_metadata($self, meta)",
          "Writes the information keys of a dict; an empty or non-str value removes the key.">(),
      def<&set_metadata, "setMetadata($self, meta)", "Alias of set_metadata.">(),
      def<&Unlocked<&language>::call, "language($self)", "The catalog /Lang text, or None.">(),
      def<&set_language, "set_language($self, lang)",
          "Writes the normalised language tag as the catalog /Lang (none removes it).">(),
      def<&Unlocked<&get_xml_metadata>::call, "get_xml_metadata($self)", "The XMP metadata text; \"\" when none.">(),
      def<&set_xml_metadata, "set_xml_metadata($self, xml)", "Creates or replaces the XMP metadata stream.">(),
      def<&del_xml_metadata, "del_xml_metadata($self)", "Removes the XMP metadata stream.">(),
      def<&xref_xml_metadata, "xref_xml_metadata($self)",
          "The object number of the XMP metadata stream, 0 when none.">(),
      def<&pagelayout, "pagelayout($self)", "The catalog /PageLayout name; SinglePage when none.">(),
      def<&set_pagelayout, "set_pagelayout($self, layout)", "Writes the catalog /PageLayout name.">(),
      def<&pagemode, "pagemode($self)", "The catalog /PageMode name; UseNone when none.">(),
      def<&set_pagemode, "set_pagemode($self, mode)", "Writes the catalog /PageMode name.">(),
      def<&markinfo, "markinfo($self)", "(Marked, UserProperties, Suspects), or None.">(),
      def<&set_markinfo, "set_markinfo($self, marked, user_properties, suspects)",
          "Replaces the catalog /MarkInfo by the three flags.">(),
  };
}

}  // namespace pagewren::pyapi
