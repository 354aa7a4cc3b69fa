/*
 * Exposes api::Font to Python as a class whose getters and methods mostly forward to the handle.
 * The constructor decides what kind of handle it is: font program bytes, from a buffer or a file,
 * give one with a program, and no bytes give a metrics-only one. Members that need the program
 * itself check has_program() first and raise PdfUnsupportedError without it; the others work on
 * both kinds. The type function at the end ties the functions to their Python names, signatures
 * and doc strings, so a default value or a parameter changed here must be changed there too.
 */
#include "python/font.h"

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/dicts.h"
#include "python/errors.h"
#include "python/font_source.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Object;
using py::Result;
using Self = const api::Font&;

constexpr std::string_view kNotAFont =
    "unsupported font program: not a TrueType (/FontFile2) or OpenType-CFF (/FontFile3) sfnt";
constexpr std::string_view kNoBuffer =
    "Font.buffer: this is a metrics-only Core-14 handle with no embedded /FontFile* program; load a "
    "fontfile=/fontbuffer= or an embedded font to expose program bytes";
constexpr std::string_view kNoGlyphBoxes =
    "Font.glyph_bbox: this is a metrics-only Core-14 handle with no per-glyph outlines (only a font-level "
    "bbox); load a fontfile=/fontbuffer= or an embedded font to get real per-glyph boxes";

// The exception class may have to be created at this point. If that fails, the error from creating
// it stays pending and the text is not used.
py::Fail raise_unsupported(std::string_view text) {
  PyObject* type = exception_type(PdfException::Unsupported);
  if (!type) return py::fail();
  return py::raise(type, text);
}

// A program given as bytes wins over a file; without either the handle is
// metrics-only. `fontname` picks the standard font for the font-level
// metrics in every case and is the name of last resort for a program whose
// name table has neither a family nor a full name. `index` picks the face
// of a collection.
Result<api::Font> construct(std::optional<std::string> fontname, std::optional<FontSource> fontfile,
                            std::optional<py::Bytes> fontbuffer, Given<std::uint32_t> index) {
  // The fallback name applies with a program too, since the name is also passed to
  // font_from_program below.
  const std::string name = fontname.value_or("helv");
  std::string bytes;
  // With both arguments given the file is never opened, so a path that does not exist raises
  // nothing here.
  if (fontbuffer) {
    bytes.assign(fontbuffer->data.begin(), fontbuffer->data.end());
  } else if (fontfile) {
    // The interpreter lock is released for the read, so font_source_bytes must touch no Python
    // object. It works on an owned path or on plain memory, and a view into a bytes argument stays
    // valid because the caller holds that object during the call. The error is converted only
    // after the lock is taken again, as that creates Python objects.
    auto read = py::without_gil([&] { return font_source_bytes(*fontfile); });
    if (!read) return api_error_to_pyerr(std::move(read.error()));
    bytes = std::move(*read);
  } else {
    // The face index is not looked at on this path: Font("helv", index=5) gives no range error.
    return api::standard_font(name);
  }
  const std::uint32_t face = index.value_or(0);
  const auto program = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const std::uint32_t faces = api::Font::face_count(program);
  // A collection with 2 faces accepts 0 and 1; index 2 raises "face index 2 out of range: the font
  // file has 2 faces". A count of 0 skips the test, so such data goes on to font_from_program and,
  // if refused there, gets the message about the font format instead of one about its index.
  if (faces != 0 && face >= faces) {
    return py::raise(PyExc_ValueError, "Font: face index " + std::to_string(face) + " out of range: the font file has " +
                                           std::to_string(faces) + (faces == 1 ? " face" : " faces"));
  }
  auto font = api::font_from_program(core::BytesView(bytes.data(), bytes.size()), name, face);
  if (!font) return py::raise(PyExc_ValueError, kNotAFont);
  return std::move(*font);
}

Result<Object> font_repr(Self self) {
  // The %U format takes a Python str object, so the name is converted first. It is inserted as it
  // is, without escaping quotes.
  Object name = Object::steal(lossy_str(self.name()));
  if (!name) return py::fail();
  return Object::steal(PyUnicode_FromFormat("Font('%U')", name.get()));
}

// Attributes.

Result<Object> name(Self self) {
  Object s = Object::steal(lossy_str(self.name()));
  if (!s) return py::fail();
  return s;
}
double ascender(Self self) { return self.ascender(); }
double descender(Self self) { return self.descender(); }
std::array<double, 4> bbox(Self self) { return self.bbox(); }
std::uint32_t glyph_count(Self self) { return self.glyph_count(); }
// The four style getters return int, so Python code gets 1 or 0, while is_writable returns a bool.
int is_bold(Self self) { return self.bold() ? 1 : 0; }
int is_italic(Self self) { return self.italic() ? 1 : 0; }
int is_serif(Self self) { return self.serif() ? 1 : 0; }
int is_monospaced(Self self) { return self.monospaced() ? 1 : 0; }
bool is_writable(Self) { return true; }

// The four style flags of the standard font, then ten constants.
Result<Object> flags(Self self) {
  Object dict = Object::steal(PyDict_New());
  if (!dict) return py::fail();
  PyObject* d = dict.get();
  const auto flag = [](bool on) { return PyLong_FromLong(on ? 1 : 0); };
  // The chain stops at the first put that fails, so no further value is created while an error is
  // pending, and the partly filled dict is released on return. The order here is also the order in
  // which Python iterates over the keys. Of the constants only "embed" is 1.
  const bool ok = put<"mono">(d, flag(self.monospaced())) && put<"serif">(d, flag(self.serif())) &&
                  put<"bold">(d, flag(self.bold())) && put<"italic">(d, flag(self.italic())) &&
                  put<"substitute">(d, flag(false)) && put<"stretch">(d, flag(false)) &&
                  put<"fake-bold">(d, flag(false)) && put<"fake-italic">(d, flag(false)) &&
                  put<"opentype">(d, flag(false)) && put<"invalid-bbox">(d, flag(false)) &&
                  put<"cjk">(d, flag(false)) && put<"cjk-lang">(d, flag(false)) && put<"embed">(d, flag(true)) &&
                  put<"never-embed">(d, flag(false));
  if (!ok) return py::fail();
  return dict;
}

Result<py::Bytes> buffer(Self self) {
  if (!self.has_program()) return raise_unsupported(kNoBuffer);
  auto program = self.program();
  // Each read of the attribute copies the whole program, so a caller that needs it repeatedly
  // should keep the result.
  return py::Bytes{std::vector<std::uint8_t>(program.begin(), program.end())};
}

// Methods.

double glyph_advance(Self self, std::uint32_t chr) { return self.glyph_advance(chr); }

// The result is 64 bits wide and signed so that -1 cannot collide with a 32-bit input: 65 comes
// back as 65, and 4294967295 would stay positive. A glyph for code point 0 returns 0, which is
// false in Python, so callers must compare with -1.
std::int64_t has_glyph(Self self, std::uint32_t chr) { return self.has_glyph(chr) ? std::int64_t{chr} : -1; }

double text_length(Self self, std::string text, Given<double> fontsize) {
  // The default size is written again in the signature strings of text_length and char_lengths in
  // the method table; all of them must stay equal.
  return self.text_length(text, fontsize.value_or(11.0));
}

std::vector<double> char_lengths(Self self, std::string text, Given<double> fontsize) {
  return self.char_lengths(text, fontsize.value_or(11.0));
}

// The handle is not used here or in unicode_to_glyph_name: the result depends on the argument
// alone, so every Font gives the same answer.
std::uint32_t glyph_name_to_unicode(Self, std::string name) { return api::glyph_name_to_unicode(name); }

std::string unicode_to_glyph_name(Self, std::uint32_t ch) { return api::unicode_to_glyph_name(ch); }

std::vector<std::uint32_t> valid_codepoints(Self self) { return self.valid_codepoints(); }

Result<std::array<double, 4>> glyph_bbox(Self self, std::uint32_t chr) {
  // Checked before the lookup so that a metrics-only handle raises an error instead of returning a
  // box that describes no single glyph.
  if (!self.has_program()) return raise_unsupported(kNoGlyphBoxes);
  return self.glyph_bbox(chr);
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::Font>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::Font>([] {
    // Both tables are static because CPython keeps pointers into them for as long as the type
    // exists. The empty last entry marks the end, so new entries go before it.
    static PyMethodDef methods[] = {
        def<&glyph_advance, "glyph_advance($self, chr, *_args, **_kwargs)",
            "The advance width of a character at font size 1: the font program's own advance (of its "
            "missing glyph for a character it lacks), or the standard font's width without a program.">(),
        def<&has_glyph, "has_glyph($self, chr, *_args, **_kwargs)",
            "`chr` when the font has a glyph for it, else -1.">(),
        def<&text_length, "text_length($self, text, fontsize=11.0, *_args, **_kwargs)",
            "The width of the text at the font size.">(),
        def<&char_lengths, "char_lengths($self, text, fontsize=11.0, *_args, **_kwargs)",
            "The width of each character of the text at the font size.">(),
        def<&glyph_name_to_unicode, "glyph_name_to_unicode($self, name)",
            "The code point of a glyph name; 65533 when it names none.">(),
        def<&unicode_to_glyph_name, "unicode_to_glyph_name($self, ch)",
            "The glyph name of a code point; \"\" for a value that is not a Unicode scalar value.">(),
        def<&valid_codepoints, "valid_codepoints($self, *_args, **_kwargs)",
            "The code points the font covers, ascending.">(),
        def<&glyph_bbox, "glyph_bbox($self, chr, *_args, **_kwargs)",
            "The box of a character's glyph outline at font size 1; needs a font program.">(),
        {},
    };
    static PyGetSetDef getset[] = {
        attribute<&name, "name", "The program's family and style, or the standard font's name.">(),
        attribute<&ascender, "ascender", "The ascender at font size 1.">(),
        attribute<&descender, "descender", "The descender at font size 1 (negative).">(),
        attribute<&bbox, "bbox", "The font box at font size 1.">(),
        attribute<&glyph_count, "glyph_count", "The number of glyphs.">(),
        attribute<&flags, "flags", "The font's flags as a dict of ints.">(),
        attribute<&is_bold, "is_bold", "1 for a bold font, else 0.">(),
        attribute<&is_italic, "is_italic", "1 for an italic font, else 0.">(),
        attribute<&is_serif, "is_serif", "1 for a serif font, else 0.">(),
        attribute<&is_monospaced, "is_monospaced", "1 for a monospaced font, else 0.">(),
        attribute<&buffer, "buffer", "A copy of the font program's bytes; needs a font program.">(),
        attribute<&is_writable, "is_writable", "Always True.">(),
        {},
    };
    // The first line of the doc string, up to the "--" line, is what CPython reads as the text
    // signature. It repeats the signature given to the constructor slot, and the two should change
    // together.
    return ClassSpec{
        .name = "pagewren._core.Font",
        .doc = "Font(fontname=None, fontfile=None, fontbuffer=None, *_args, index=0, **_kwargs)\n--\n\n"
               "A standalone font handle: name, vertical metrics, glyph advances, glyph-name and "
               "Unicode conversions. Without a program it is the standard-14 font `fontname` names. "
               "With a TrueType or OpenType program (`fontfile` as a path, str or os.PathLike, or as "
               "bytes; `fontbuffer` as bytes) its name, coverage, glyph boxes and widths come from face "
               "`index` of the program (face 0 unless given; out of range: ValueError); ascender, "
               "descender, bbox and the style flags stay those of the standard font `fontname` names.",
        .methods = methods,
        .getset = getset,
        .slots = {constructor<api::Font, &construct,
                              "Font(fontname=None, fontfile=None, fontbuffer=None, *_args, index=0, **_kwargs)">(),
                  repr<&font_repr>()},
    };
  });
}
