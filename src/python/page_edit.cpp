// The Page members that write onto a page: text, textboxes, font resources,
// images and content streams. Arguments are converted with the interpreter lock held; the
// edit runs without it, on the page record and owned copies of the strings
// and bytes (the engine serialises edits of one document itself).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/page_edit.h"
#include "api/page_structure.h"
#include "api/redact.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/font_source.h"
#include "python/geometry.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

// An omitted colour gives a value-initialised Rgb, the black that the method table promises. A
// given triple is passed on without scaling or a range check.
edit::Rgb rgb_of(const Given<std::array<double, 3>>& color) {
  if (!color) return {};
  return {(*color)[0], (*color)[1], (*color)[2]};
}

// Makes an owned copy that can be used once the interpreter lock is released. No argument stays an
// empty optional, while zero bytes become an empty string, so the engine can tell the two apart.
std::optional<std::string> bytes_of(std::optional<py::ByteSeq> seq) {
  if (!seq) return std::nullopt;
  return std::string(seq->data.begin(), seq->data.end());
}

// Gathers what insert_text and insert_textbox have in common. Two fields are left for later: the
// alignment, which only insert_textbox sets, and the font program, which take_font fills in.
edit::TextInsertOptions text_options(Given<std::string> fontname, Given<double> fontsize,
                                     const Given<std::array<double, 3>>& color, Given<std::uint32_t> oc) {
  edit::TextInsertOptions o;
  // Assigned only when given, so an omitted name leaves the default of TextInsertOptions in force.
  if (fontname) o.fontname = std::move(*fontname);
  o.fontsize = fontsize.value_or(11.0);
  o.color = rgb_of(color);
  o.oc = oc.value_or(0);
  return o;
}

// Reads a font file source into the options (without the interpreter lock);
// an error names the file.
api::Result<void> take_font(edit::TextInsertOptions& options, const std::optional<FontSource>& fontfile) {
  // No font file is a success that leaves the options as they were; the font is then looked up by
  // name.
  if (!fontfile) return {};
  auto bytes = font_source_bytes(*fontfile);
  if (!bytes) return api::fail(std::move(bytes.error()));
  options.fontfile = std::move(*bytes);
  return {};
}

// Any alignment but 0..3 counts as left.
edit::TextAlign align_of(Given<std::int32_t> align) {
  // The range is tested before the cast, so 2 becomes right while 7 and -1 become left. The cast
  // relies on TextAlign numbering its values 0 left, 1 center, 2 right, 3 justify, as the method
  // table describes them.
  const std::int32_t a = align.value_or(0);
  return a >= 0 && a <= 3 ? static_cast<edit::TextAlign>(a) : edit::TextAlign::Left;
}

// ---- engine calls without the interpreter lock ----

api::Result<std::uint64_t> page_insert_text_nogil(const api::Page& page, core::Point point, const std::string& text,
                                                  edit::TextInsertOptions& options,
                                                  const std::optional<FontSource>& fontfile) {
  // Nothing inside this lambda may touch a Python object or raise. Errors travel back as
  // api::Result, and the member turns them into exceptions after the lock is held again. The
  // return type is spelled out because the branches return different types.
  return py::without_gil([&]() -> api::Result<std::uint64_t> {
    // The font is read first, and a failure returns before the engine's insert call, so an
    // unreadable font file writes no text. Reading it here also keeps other Python threads running
    // during the file access.
    if (auto ok = take_font(options, fontfile); !ok) return api::fail(std::move(ok.error()));
    auto n = api::insert_text(page, point, text, options);
    // Only with a `fontfile` is there a file to name; otherwise the engine's error is returned
    // untouched.
    if (!n && fontfile) return api::fail(name_font_file(std::move(n.error()), "insert_text", *fontfile));
    return n;
  });
}

api::Result<double> page_insert_textbox_nogil(const api::Page& page, core::Rect rect, const std::string& text,
                                              edit::TextInsertOptions& options,
                                              const std::optional<FontSource>& fontfile) {
  return py::without_gil([&]() -> api::Result<double> {
    if (auto ok = take_font(options, fontfile); !ok) return api::fail(std::move(ok.error()));
    // `free` is a Result holding a height. Tests such as !free ask whether the call failed, not
    // whether the number is zero, so a box filled exactly, with 0.0 left, is still a success.
    auto free = api::insert_textbox(page, rect, text, options);
    if (!free && fontfile) return api::fail(name_font_file(std::move(free.error()), "insert_textbox", *fontfile));
    return free;
  });
}

api::Result<std::uint32_t> page_insert_font_nogil(const api::Page& page, const std::string& name,
                                                  const std::optional<FontSource>& fontfile,
                                                  std::optional<std::string> fontbuffer, bool set_simple,
                                                  std::int32_t wmode, std::int32_t encoding) {
  return py::without_gil([&]() -> api::Result<std::uint32_t> {
    // Bytes given as `fontfile` count as a buffer, and win as a file does.
    std::optional<std::string> path;
    // A path is only handed on here; the engine opens it, whereas the text members read the file
    // through take_font. A `fontbuffer` given as well is still passed along with the path.
    if (fontfile && fontfile->path) path = fontfile->path;
    else if (fontfile) fontbuffer = fontfile->bytes;
    // By now the font source is settled: a path, a buffer, or neither, in which case `name` alone
    // decides. Bytes given as `fontfile` have replaced any `fontbuffer`.
    auto xref = api::insert_font(page, name, path, std::move(fontbuffer), set_simple, wmode, encoding);
    if (!xref && fontfile) return api::fail(name_font_file(std::move(xref.error()), "insert_font", *fontfile));
    return xref;
  });
}

// There are three outcomes: an error, success with an object number, and success with an empty
// optional when the page has no such font. It belongs with the edits because the lookup can move a
// directly stored font into its own object.
api::Result<std::optional<std::uint32_t>> page_existing_font_nogil(const api::Page& page, const std::string& name) {
  return py::without_gil([&] { return api::existing_font(page, name); });
}

// ---- members ----

Result<std::uint64_t> insert_text(const api::Page& self, std::array<double, 2> point, std::string text,
                                  Given<std::string> fontname, Given<double> fontsize,
                                  Given<std::array<double, 3>> color, std::optional<FontSource> fontfile,
                                  Given<std::uint32_t> oc) {
  edit::TextInsertOptions options = text_options(std::move(fontname), fontsize, color, oc);
  // `options` is passed by mutable reference because the font bytes are moved into it during the
  // call. `text` is this function's own copy and stays alive until the call is over.
  auto n = page_insert_text_nogil(self, {point[0], point[1]}, text, options, fontfile);
  // The lock is held again here, which building a Python exception requires.
  if (!n) return api_error_to_pyerr(std::move(n.error()));
  return *n;
}

Result<double> insert_textbox(const api::Page& self, std::array<double, 4> rect, std::string text,
                              Given<std::string> fontname, Given<double> fontsize, Given<std::array<double, 3>> color,
                              Given<std::int32_t> align, std::optional<FontSource> fontfile,
                              Given<std::uint32_t> oc) {
  edit::TextInsertOptions options = text_options(std::move(fontname), fontsize, color, oc);
  // Set separately because text_options does not know the alignment; it has to happen before the
  // call below, which lays out the lines.
  options.align = align_of(align);
  auto free = page_insert_textbox_nogil(self, {rect[0], rect[1], rect[2], rect[3]}, text, options, fontfile);
  if (!free) return api_error_to_pyerr(std::move(free.error()));
  // A negative height is a normal return value, not an error. For a box 50 high at font size 11
  // without a font file, each line takes 13.2: three lines leave 10.4, and four give -2.8, which
  // tells the caller that text was left out.
  return *free;
}

Result<std::uint32_t> insert_font(const api::Page& self, std::string name, std::optional<FontSource> fontfile,
                                  std::optional<py::ByteSeq> fontbuffer, Given<bool> set_simple,
                                  Given<std::int32_t> wmode, Given<std::int32_t> encoding) {
  // bytes_of copies the buffer while the lock is still held, as arguments are evaluated before the
  // call releases it.
  auto xref = page_insert_font_nogil(self, name, fontfile, bytes_of(std::move(fontbuffer)), set_simple.value_or(false),
                                     wmode.value_or(0), encoding.value_or(0));
  if (!xref) return api_error_to_pyerr(std::move(xref.error()));
  return *xref;
}

Result<std::optional<std::uint32_t>> existing_font(const api::Page& self, std::string name) {
  auto xref = page_existing_font_nogil(self, name);
  if (!xref) return api_error_to_pyerr(std::move(xref.error()));
  // The inner optional is returned as it is, so a font that is not there reaches Python as None
  // and raises nothing.
  return *xref;
}

// ---- images and content streams ----

Result<py::None> status(api::Result<void> r) {
  // Ends the members that have nothing to return. Their without_gil call is evaluated as the
  // argument, so the lock is back before an exception is built here.
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return py::None{};
}

Result<py::None> insert_image(const api::Page& self, std::array<double, 4> rect, py::ByteSeq stream,
                              std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                              Given<std::uint32_t> oc) {
  // Copied with the lock held and then moved into the engine call, so the edit works on bytes that
  // no Python object owns.
  std::string bytes(stream.data.begin(), stream.data.end());
  stream.data = {};
  auto name = py::without_gil([&] {
    // An omitted width or height stays unset instead of becoming 0, because their presence selects
    // the format: with both given the stream is raw RGB, so 4 by 2 pixels need 4 * 2 * 3 = 24
    // bytes; otherwise it is taken as JPEG.
    return api::insert_image(self, {rect[0], rect[1], rect[2], rect[3]}, std::move(bytes), width, height,
                             oc.value_or(0));
  });
  if (!name) return api_error_to_pyerr(std::move(name.error()));
  // The engine's result is used only to detect failure; its value is dropped, while show_pdf_page
  // returns the resource name.
  return py::None{};
}

Result<std::string> show_pdf_page(const api::Page& self, std::array<double, 4> rect, api::Document* src,
                                  Given<std::uint64_t> pno, Given<std::uint32_t> oc) {
  // `src` points into a Python object that another thread may drop once the lock is released, so
  // the call works on a Document value of its own. The source may be the same document that `self`
  // belongs to.
  const api::Document source = *src;
  auto name = py::without_gil([&] {
    return api::show_pdf_page(self, {rect[0], rect[1], rect[2], rect[3]}, source, pno.value_or(0), oc.value_or(0));
  });
  if (!name) return api_error_to_pyerr(std::move(name.error()));
  return std::move(*name);
}

Result<py::None> replace_image(const api::Page& self, std::string name_or_xref, py::Bytes stream) {
  std::string jpeg(stream.data.begin(), stream.data.end());
  stream.data = {};
  // The lambda captures by reference, which is sound because without_gil finishes before this
  // function returns. It moves `jpeg` away, so it can run only once.
  return status(py::without_gil([&] { return api::replace_image(self, name_or_xref, std::move(jpeg)); }));
}

Result<py::None> delete_image(const api::Page& self, std::string name_or_xref) {
  return status(py::without_gil([&] { return api::delete_image(self, name_or_xref); }));
}

// Takes no parameter for the extra arguments that its Python signature accepts, so none of them
// can affect the result.
Result<py::None> clean_contents(const api::Page& self) {
  return status(py::without_gil([&] { return api::clean_contents(self); }));
}

Result<py::None> wrap_contents(const api::Page& self) {
  // In PDF, q saves the graphics state and Q restores it, so whatever the old content changed,
  // such as the transformation matrix, does not carry over into streams added after it.
  return status(py::without_gil([&] { return api::wrap_contents(self); }));
}

Result<py::None> set_contents(const api::Page& self, std::uint32_t xref) {
  return status(py::without_gil([&] { return api::set_contents(self, xref); }));
}

// Runs with the interpreter lock held and has no error to translate, unlike the edits around it.
// For the data of the streams rather than their numbers there is read_contents.
std::vector<std::uint32_t> get_contents(const api::Page& self) { return api::get_contents(self); }

Result<py::None> redact_areas(const api::Page& self, py::Handle rects) {
  // Stricter than the annotation creators: only a list or tuple passes, although the message
  // speaks of a sequence. For these two types the size call below cannot fail, so its result is
  // not tested.
  if (!PyList_Check(rects.get()) && !PyTuple_Check(rects.get())) return py::raise_not_instance(rects.get(), "Sequence");
  std::vector<core::Rect> areas;
  const Py_ssize_t n = PySequence_Size(rects.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::Object item = py::Object::steal(PySequence_GetItem(rects.get(), i));
    // Null is possible even with an index below `n`, when converting an earlier item ran Python
    // code that shortened the list.
    if (!item) return py::fail();
    auto r = py::ArgConv<core::Rect>::convert(item.get());
    // All rectangles are converted before the engine is called, so one bad item fails the call
    // while the page is still untouched.
    if (!r) return py::fail();
    areas.push_back(*r);
  }
  // From here on only the converted `areas` are used; the Python list must not be read without the
  // lock.
  return status(py::without_gil([&] { return api::redact_areas(self, areas); }));
}

// The page record is the call's own copy: other threads may drop the Page
// (and the Document) while the run goes on without the interpreter lock.
Result<std::uint64_t> apply_redactions(const api::Page& self, std::optional<std::int64_t> images) {
  const api::Page page = self;
  // Leaving the argument out and passing None both select the pixel mode. images=0 is a value that
  // is present, so value_or keeps it and images are left alone. The number is not range-checked
  // here.
  const std::int64_t mode = images.value_or(api::kRedactImagePixels);
  auto n = py::without_gil([&] { return api::apply_redactions(page, mode); });
  if (!n) return api_error_to_pyerr(std::move(n.error()));
  // A count of 0 is a valid result: the test above looks at success, not at the number.
  return *n;
}

py::Bytes read_contents(const api::Page& self) {
  // Only the collecting runs without the lock; the result is copied into Bytes afterwards. It is
  // returned as bytes, not str, because content streams may hold data that is not valid text.
  std::string data = py::without_gil([&] { return api::read_contents(self); });
  return py::Bytes{std::vector<std::uint8_t>(data.begin(), data.end())};
}

}  // namespace

std::vector<PyMethodDef> page_edit_methods() {
  using py::def;
  // Apart from clean_contents, each signature lists its parameters in the order of the C++
  // function, so adding or moving one means changing both. The defaults shown, such as 11.0 and 0,
  // likewise repeat the value_or calls above.
  return {
      def<&insert_text,
          "insert_text($self, point, text, *, fontname=\"helv\", fontsize=11.0, color=..., fontfile=None, oc=0)",
          "Writes lines of text (cut at line feeds) from `point`, the start of the first baseline in "
          "page space, as a new content stream on top of the page; the text reads upright as the page "
          "is displayed. The font is a font resource "
          "of the page named `fontname` (a leading \"/\" ignored), else the TrueType or OpenType program "
          "`fontfile` (a path, str or os.PathLike, or the program's bytes; CFF outlines and collections "
          "included, whose face 0 is used; one font per file and document, cut down to the characters "
          "drawn when the document is saved), else the standard font of that name or alias (Helvetica when "
          "unknown). `color` is an RGB triple, black when omitted. A non-zero `oc` (an OCG or OCMD object "
          "number) wraps the text in a marked-content sequence /OC /MCn BDC ... EMC. Returns the number "
          "of lines written.">(),
      def<&insert_textbox,
          "insert_textbox($self, rect, text, *, fontname=\"helv\", fontsize=11.0, color=..., align=0, "
          "fontfile=None, oc=0)",
          "Wraps the text into `rect` (page space) and writes the lines that fit, fonts and `oc` as in "
          "insert_text. Lines break at spaces and where the Unicode line-breaking rules allow (after "
          "hyphens and slashes, between ideographs), inside a word only when nothing else fits. "
          "`align`: 0=left, 1=center, 2=right, 3=justify (the lines of a paragraph but its last are set "
          "out to the width). Returns free height: the height of `rect` less 1.2 x fontsize per "
          "wrapped line (and, with `fontfile`, less the room its glyphs need above and below the lines), "
          "negative when text was left out.">(),
      def<&insert_font, "insert_font($self, name, fontfile=None, fontbuffer=None, set_simple=False, wmode=0, encoding=0)",
          "Registers an exact-name Core14 or embedded font resource and returns its object "
          "number: the existing font of that name, a standard font for a standard name or alias, or "
          "the TrueType or OpenType program (face 0 of a collection) read from the file `fontfile` "
          "(a path, str or os.PathLike, or bytes; it wins) or given in `fontbuffer`, embedded whole as a "
          "composite font that writes every character of the font's character map.">(),
      def<&existing_font, "existing_font($self, name)",
          "Existing exact-name resource lookup before Python reads a font source: the object number of "
          "the page's font resource `name`, or None. A font stored directly in the page's font "
          "dictionary is first moved into an object of its own.">(),
      def<&insert_image, "insert_image($self, rect, *, stream, width=None, height=None, oc=0)",
          "Paints an image into `rect` (page space), upright as the page is displayed, as a new image XObject ImgN. JPEG is "
          "passthrough, otherwise raw RGB requires width and height: with both given, `stream` is "
          "width*height*3 bytes of 8-bit RGB samples (deflated); else it is a JPEG file embedded "
          "unchanged. A non-zero `oc` becomes the /OC of the image XObject.">(),
      def<&show_pdf_page, "show_pdf_page($self, rect, src, pno=0, oc=0)",
          "Places another PDF's page onto this page as a Form XObject: page `pno` of `src` (which "
          "may be this document) is stretched into `rect` (page space), turned as its "
          "/Rotate shows it and upright as this page is displayed. A non-zero `oc` becomes the /OC of the form XObject. Returns the chosen "
          "XObject resource name (Fm0, Fm1, ...).">(),
      def<&replace_image, "replace_image($self, name_or_xref, *, stream)",
          "Rewrites the image XObject named by resource name or object number (decimal text) in place "
          "from the JPEG bytes `stream`; every placement of it keeps working.">(),
      def<&delete_image, "delete_image($self, name_or_xref)",
          "Replaces the image XObject in place by one white pixel; the placement stays intact. An "
          "image shared by several pages turns white on all of them.">(),
      def<&clean_contents, "clean_contents($self, *_args, **_kwargs)",
          "Consolidates `/Contents` into one stream (the decoded streams joined by line feeds). "
          "Arguments are ignored. A stream that cannot be read fails the call; the page is unchanged.">(),
      def<&wrap_contents, "wrap_contents($self)",
          "Wraps the content in a balanced `q … Q`, as one new stream.">(),
      def<&set_contents, "set_contents($self, xref)",
          "Points the page's `/Contents` at the stream object `xref`.">(),
      def<&get_contents, "get_contents($self)",
          "The object numbers of the page's content streams (/Contents as written, unresolved).">(),
      def<&redact_areas, "_redact_areas($self, rects)",
          "Internal: removes what the page's content shows under the rectangles (PDF user space) as the "
          "redaction run does, without painting them or touching annotations.">(),
      def<&apply_redactions, "apply_redactions($self, images=2)",
          "Applies the page's redaction annotations destructively: what the page shows under each "
          "one (text glyph by glyph, what lies wholly inside it, image pixels) is removed from the "
          "document, what crosses it is clipped out of it, the area is painted with the annotation's "
          "interior colour (black without one) and overlay text, and the annotation is deleted. "
          "`images`: 0 leaves images, 1 removes every image an area meets, 2 blanks the pixels under "
          "the areas. Content that cannot be redacted safely raises PdfRedactionError and changes "
          "nothing. Afterwards the document can only be saved whole. Returns the number of redactions "
          "applied.">(),
      def<&read_contents, "read_contents($self)",
          "The decoded content streams joined by line feeds; unreadable ones are left out.">(),
  };
}

}  // namespace pagewren::pyapi
