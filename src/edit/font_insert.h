#pragma once
// Font resources of a page under exact names: registering a standard 14 font
// or an embedded TrueType or OpenType program under a caller's name (reusing what the
// page has), reporting the object a name refers to, and turning a font the
// page already has into a mapping that text insertion encodes and measures
// with.
//
// Usable page fonts: a Type1 font that classifies as one of the standard 14
// with no encoding or WinAnsi (text encoded as Windows-1252 for WinAnsi and
// through StandardEncoding without /Encoding; Symbol and ZapfDingbats keep
// one byte per Latin-1 character), and a Type0 Identity-H font over a
// CIDFontType2 (/FontFile2) or CIDFontType0 (/FontFile3 /OpenType)
// descendant that carries its program and a ToUnicode map.
// Every other kind is refused with an Unsupported "insert_text: ..." error.
//
// Errors are CoreError Unsupported values with the texts below. Mutating
// operations (insert_font, existing_font) hold the store's edit mutex.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit {

struct InsertFontOptions {
  std::optional<std::string> fontbuffer;  // a TrueType or OpenType program (face 0 of a collection)
  bool set_simple = false;
  std::int32_t wmode = 0;
  std::int32_t encoding = 0;
};

// How single-byte codes are chosen for a simple page font.
enum class SimpleEncoding : std::uint8_t {
  WinAnsi,     // Windows-1252
  Standard,    // the standard Latin encoding of a Type1 font without /Encoding
  Latin1Only,  // U+0020..U+007E and U+00A0..U+00FF as themselves (symbolic fonts)
};

// Encodes UTF-8 text as single-byte codes, "?" for characters without one.
std::string encode_simple(SimpleEncoding encoding, std::string_view text);

// How text is encoded and measured in a font the page already has.
struct NamedFontMapping {
  struct Simple {
    std::array<double, 256> widths{};  // per code, thousandths of an em
    SimpleEncoding encoding = SimpleEncoding::WinAnsi;
  };
  struct Composite {
    // character -> (two-byte code, its width in thousandths of an em)
    std::map<char32_t, std::pair<std::uint16_t, double>> chars;
  };
  bool composite = false;
  Simple simple;
  Composite cids;
  std::string font;  // the resource name, for messages

  // The PDF string of one line: a literal string of codes, or a hexadecimal
  // string of two-byte codes. Unsupported "insert_text: character is absent
  // from registered font mapping: U+XXXX in font /<name>" for a character a
  // composite font lacks.
  core::Result<std::string> encode(std::string_view line) const;
  // Width of the text in points at `size`; the same error.
  core::Result<double> text_width(std::string_view text, double size) const;
  core::Result<double> composite_width(std::string_view text, double size) const;
};

namespace font_insert {

// Unsupported "insert_font: invalid resource name" for an empty name or one
// with a control character (below U+0020, U+007F..U+009F) or one of
// space ( ) < > [ ] { } / % #.
core::Status check_resource_name(std::string_view name);

// The value of the page's (inherited) font dictionary entry `name`, not
// resolved; nothing when absent.
core::Result<std::optional<core::PdfObject>> page_font_entry(core::DocumentStore& store, core::ObjectRef page,
                                                             std::string_view name);

// A dictionary (a reference resolved, a stream's dictionary copied);
// Unsupported "insert_font: font resource is not a dictionary" otherwise.
core::Result<core::Dictionary> font_dict_of(core::DocumentStore& store, const core::PdfObject& value);

// Sets /Resources /Font /<name> of the page to the font; inherited resources
// become the page's own.
core::Status set_font_resource(core::DocumentStore& store, core::ObjectRef page, std::string_view name,
                               core::ObjectRef font);

// Whether a Type1 /Encoding value is one the writer cannot encode for:
// anything but absent, null and /WinAnsiEncoding.
bool is_custom_encoding(const core::PdfObject* encoding);

// The object number of the font registered under `name` on the page; a
// direct font dictionary is first moved into an object of its own. None when
// the page has no font of that name.
core::Result<std::optional<std::uint32_t>> existing_font(core::DocumentStore& store, std::uint64_t page_index,
                                                         std::string_view name);

// Registers a font under `name` and returns its object number: the existing
// one, a standard 14 Type1 dictionary (reusing an equal one the page
// references), or face 0 of the TrueType or OpenType program (or collection)
// of `options.fontbuffer` embedded whole.
core::Result<std::uint32_t> insert_font(core::DocumentStore& store, std::uint64_t page_index, std::string_view name,
                                        const InsertFontOptions& options);

// The mapping of the page font `name`; nothing when the page has none.
core::Result<std::optional<NamedFontMapping>> named_font_mapping(core::DocumentStore& store, core::ObjectRef page,
                                                                 std::string_view name);

// NamedFontMapping::encode of each line, stopping at the first error.
core::Result<std::vector<std::string>> encode_lines(const NamedFontMapping& mapping,
                                                    const std::vector<std::string_view>& lines);

}  // namespace font_insert

}  // namespace pagewren::edit
