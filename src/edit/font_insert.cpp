/*
 * Registers fonts under resource names of a page, and turns text into string operands for a font
 * already named there. insert_font returns the font that holds the name, or else shares or adds a
 * standard font, or else embeds the given program, and writes the changed /Resources into the page
 * itself. For writing, named_font_mapping reads a font dictionary into a NamedFontMapping, whose
 * encode and width methods then work from its tables without the store. The registering functions
 * take the store's edit lock and call each other while holding it, so that lock has to allow
 * nesting on one thread.
 */
#include "edit/font_insert.h"

#include <cstdio>
#include <utility>

#include "core/pagetree.h"
#include "edit/edit_util.h"
#include "edit/fontfile.h"
#include "edit/resources.h"
#include "edit/text_insert.h"
#include "fonts/cmap.h"
#include "core/utf8.h"
#include "fonts/mapper.h"
#include "fonts/sfnt.h"
#include "fonts/simple_encode.h"
#include "fonts/standard_fonts.h"

namespace pagewren::edit {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

core::CoreError unsupported(std::string_view text) { return CoreError::unsupported(text); }

constexpr std::string_view kAbsent = "insert_text: character is absent from registered font mapping";

// The refusal of a character a composite page font cannot write, naming
// the character and the font.
core::CoreError absent(char32_t c, const std::string& font) {
  // Room for "U+", up to eight hex digits and the terminator. The code is padded to four digits
  // but never cut: U+0041, U+1F600.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string text(kAbsent);
  text += ": ";
  text += code;
  // named_font_mapping fills in the font name as its last step; a mapping without one gives the
  // shorter message.
  if (!font.empty()) text += " in font /" + font;
  return unsupported(text);
}

// Always four digits, as each code in the hex string must be two bytes: 0x41 becomes "0041". The
// mask keeps the output within `buf`.
void hex4(std::string& out, std::uint32_t v) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out.append(buf, 4);
}

}  // namespace

// Both encode and text_width convert through here, so the bytes measured are the bytes written.
std::string encode_simple(SimpleEncoding encoding, std::string_view text) {
  switch (encoding) {
    case SimpleEncoding::WinAnsi: return fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, text);
    case SimpleEncoding::Standard: return fonts::encode_text(fonts::EncodingId::StandardEncoding, text);
    case SimpleEncoding::Latin1Only: break;
  }
  return edit_util::collect_chars(text);
}

// Returns the whole string operand with its delimiters, "(...)" for a simple font and "<...>" for
// a composite one. A composite font fails at the first character it has no code for, and nothing
// of the line is returned.
core::Result<std::string> NamedFontMapping::encode(std::string_view line) const {
  std::string out;
  if (!composite) {
    // Escaping comes after encoding, because it is the encoded bytes that may turn out to be
    // parentheses or backslashes.
    out.push_back('(');
    resources::append_escaped(out, encode_simple(simple.encoding, line));
    out.push_back(')');
    return out;
  }
  // An upper bound: a code point takes at least one byte of UTF-8 and writes four digits. "AB"
  // reserves 10, the length of "<00410042>".
  out.reserve(2 + line.size() * 4);
  out.push_back('<');
  std::size_t i = 0;
  while (i < line.size()) {
    // next_code_point moves `i` past the character it reads, which is what ends the loop.
    const char32_t c = core::next_code_point(line, i);
    const auto it = cids.chars.find(c);
    if (it == cids.chars.end()) return core::fail(absent(c, font));
    hex4(out, it->second.first);
  }
  out.push_back('>');
  return out;
}

// Looks characters up and refuses them just as encode does, so a text that can be measured can
// also be written. Widths are in thousandths of the size: 500 at size 12 adds 6.
core::Result<double> NamedFontMapping::composite_width(std::string_view text, double size) const {
  double w = 0.0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = core::next_code_point(text, i);
    const auto it = cids.chars.find(c);
    if (it == cids.chars.end()) return core::fail(absent(c, font));
    w += it->second.second * size / 1000.0;
  }
  return w;
}

core::Result<double> NamedFontMapping::text_width(std::string_view text, double size) const {
  if (composite) return composite_width(text, size);
  double w = 0.0;
  // Without the cast, a code from 0x80 up could be a negative char and index outside the table.
  for (char b : encode_simple(simple.encoding, text)) w += simple.widths[static_cast<unsigned char>(b)] * size / 1000.0;
  return w;
}

namespace font_insert {

// Accepts non-ASCII names, but refuses the empty name, control characters, the space, PDF
// delimiters and '#', which starts an escape inside a PDF name.
core::Status check_resource_name(std::string_view name) {
  const CoreError bad = unsupported("insert_font: invalid resource name");
  if (name.empty()) return core::fail(bad);
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t c = core::next_code_point(name, i);
    // The first test covers the tab, line ends and null, which would end a name; the second covers
    // DEL and the C1 controls.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return core::fail(bad);
    // The bound must come before the cast to char: U+0128 cut to its low byte is 0x28, an opening
    // parenthesis, and would be refused by mistake.
    if (c < 0x80 && std::string_view(" ()<>[]{}/%#").find(static_cast<char>(c)) != std::string_view::npos)
      return core::fail(bad);
  }
  return {};
}

namespace {

// The page's (inherited) font dictionary in place; null when there is none.
core::Result<resources::SharedDict> page_fonts(core::DocumentStore& store, core::ObjectRef page) {
  return resources::dict_entry(store, resources::inherited_resources(store, page), "Font");
}

}  // namespace

// Returns a copy of the entry, unresolved, so that existing_font can tell an indirect font, which
// has an object number, from a direct one. No font dictionary and no such name both give none, not
// an error.
core::Result<std::optional<PdfObject>> page_font_entry(core::DocumentStore& store, core::ObjectRef page,
                                                       std::string_view name) {
  auto fonts = page_fonts(store, page);
  if (!fonts) return core::fail(std::move(fonts.error()));
  if (fonts->dict == nullptr) return std::optional<PdfObject>();
  const PdfObject* v = fonts->dict->get(name);
  if (v == nullptr) return std::optional<PdfObject>();
  return std::optional<PdfObject>(*v);
}

// Accepts a direct dictionary or a reference to one and returns a copy the caller may change. It
// also serves for the page object in set_font_resource and the descendant font in
// composite_mapping.
core::Result<Dictionary> font_dict_of(core::DocumentStore& store, const PdfObject& value) {
  const PdfObject* obj = &value;
  // Declared outside the branch because `obj` and `d` point into the resolved object, which has to
  // live until the copy is made.
  core::SharedObject resolved;
  if (auto r = value.as_ref()) {
    auto got = store.resolve(*r);
    if (!got) return core::fail(std::move(got.error()));
    resolved = std::move(*got);
    obj = resolved.get();
  }
  const Dictionary* d = obj != nullptr ? obj->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return core::fail(unsupported("insert_font: font resource is not a dictionary"));
  return *d;
}

// Builds new /Font and /Resources dictionaries and stores them directly in the page. An entry
// already under `name` is replaced. The lock spans the read and the write, so no edit made in
// between is overwritten with the old page.
core::Status set_font_resource(core::DocumentStore& store, core::ObjectRef page, std::string_view name,
                               core::ObjectRef font) {
  auto edits = store.lock_edits();
  auto page_dict = font_dict_of(store, PdfObject(page));
  if (!page_dict) return core::fail(std::move(page_dict.error()));
  Dictionary res = core::pagetree::resources(store, page).value_or(Dictionary());
  auto fonts_value = store.dict_get(res, "Font");
  if (!fonts_value) return core::fail(std::move(fonts_value.error()));
  // A /Font held by reference is copied here and written back as a direct dictionary, so other
  // pages that refer to the same object do not gain the new name.
  const Dictionary* existing = *fonts_value ? (*fonts_value)->dict_or_stream_dict() : nullptr;
  Dictionary fonts = existing != nullptr ? *existing : Dictionary();
  fonts.set(name, PdfObject(font));
  res.set("Font", PdfObject(std::move(fonts)));
  page_dict->set("Resources", PdfObject(std::move(res)));
  return store.update_object(page.num, PdfObject(std::move(*page_dict)));
}

// An absent or null encoding means the font's built-in one and is not custom. Every name but
// WinAnsiEncoding is, and so is a dictionary, even one based on WinAnsi.
bool is_custom_encoding(const PdfObject* encoding) {
  if (encoding == nullptr || encoding->is_null()) return false;
  const core::Name* n = encoding->as_name();
  return n == nullptr || *n != "WinAnsiEncoding";
}

// Gives the object number of the font already under `name`, or none when the name is free. The
// name is checked before the store is read, so insert_font relies on this call for that check.
core::Result<std::optional<std::uint32_t>> existing_font(core::DocumentStore& store, std::uint64_t page_index,
                                                         std::string_view name) {
  using Found = std::optional<std::uint32_t>;
  if (auto ok = check_resource_name(name); !ok) return core::fail(std::move(ok.error()));
  auto edits = store.lock_edits();
  auto page = resources::page_at(store, page_index);
  if (!page) return core::fail(std::move(page.error()));
  auto entry = page_font_entry(store, *page, name);
  if (!entry) return core::fail(std::move(entry.error()));
  if (!*entry) return Found();
  // The entry must prove to be a dictionary before its number is handed out, so a name taken by
  // something else is an error, not a font to reuse.
  auto dict = font_dict_of(store, **entry);
  if (!dict) return core::fail(std::move(dict.error()));
  if (auto r = (*entry)->as_ref()) return Found(r->num);
  // A direct font has no number to return, so it becomes an object of its own and the page's entry
  // is pointed at it; the next call finds a reference and returns the same number.
  auto added = store.add_object(PdfObject(std::move(*dict)));
  if (!added) return core::fail(std::move(added.error()));
  if (auto ok = set_font_resource(store, *page, name, *added); !ok) return core::fail(std::move(ok.error()));
  return Found(added->num);
}

// The sources are tried in a fixed order: the font already under the name, a standard font, then
// the caller's program. The outer lock keeps the page unchanged between the lookup and the
// registration.
core::Result<std::uint32_t> insert_font(core::DocumentStore& store, std::uint64_t page_index, std::string_view name,
                                        const InsertFontOptions& options) {
  auto edits = store.lock_edits();
  auto existing = existing_font(store, page_index, name);
  if (!existing) return core::fail(std::move(existing.error()));
  // A name in use ends the call before the options are looked at, so repeating a call returns the
  // same number and ignores any font buffer passed with it.
  if (*existing) return **existing;
  if (options.set_simple || options.wmode != 0 || options.encoding != 0)
    return core::fail(unsupported("insert_font: only default horizontal composite registration is supported"));
  auto page = resources::page_at(store, page_index);
  if (!page) return core::fail(std::move(page.error()));

  // A standard name takes precedence over a font buffer, which is then not read.
  if (const auto standard = text_insert::base14_name(name)) {
    const PdfObject wanted = text_insert::base14_font_dict(*standard);
    std::optional<core::ObjectRef> font;
    auto fonts = page_fonts(store, *page);
    if (!fonts) return core::fail(std::move(fonts.error()));
    if (fonts->dict != nullptr) {
      // Shares a font object the page already has under another name, provided its dictionary
      // equals the wanted one entry for entry. Direct entries are passed over, since there is no
      // object to share.
      for (const auto& [key, value] : *fonts->dict) {
        auto r = value.as_ref();
        if (!r) continue;
        auto obj = store.resolve(*r);
        if (!obj) return core::fail(std::move(obj.error()));
        if (*obj && **obj == wanted) {
          font = *r;
          break;
        }
      }
    }
    if (!font) {
      auto added = store.add_object(wanted);
      if (!added) return core::fail(std::move(added.error()));
      font = *added;
    }
    // Needed for a shared font as well: it was found under a different key, and `name` has yet to
    // be added.
    if (auto ok = set_font_resource(store, *page, name, *font); !ok) return core::fail(std::move(ok.error()));
    return font->num;
  }

  if (!options.fontbuffer) return core::fail(unsupported("insert_font: need font file or buffer"));
  // The program is checked, mapped and embedded before the page is touched, so a failure in these
  // steps leaves the page's resources as they were.
  auto file = fontfile::check_font_program(*options.fontbuffer);
  if (!file) return core::fail(std::move(file.error()));
  auto map = fontfile::build_cid_map(*file);
  if (!map) return core::fail(std::move(map.error()));
  auto font = fontfile::embed_full(*file, store, *map);
  if (!font) return core::fail(std::move(font.error()));
  if (auto ok = set_font_resource(store, *page, name, *font); !ok) return core::fail(std::move(ok.error()));
  return font->num;
}

namespace {

// Accepts only a /BaseFont that stands for a standard font, with no encoding of its own or with
// WinAnsiEncoding.
core::Result<NamedFontMapping> simple_mapping(core::DocumentStore& store, const Dictionary& d) {
  const PdfObject* base = d.get("BaseFont");
  const core::Name* base_name = base != nullptr ? base->as_name() : nullptr;
  const auto standard = base_name != nullptr ? fonts::fontsubst::standard_font_for(*base_name) : std::nullopt;
  if (!standard) return core::fail(unsupported("insert_text: named Type1 font is not supported"));
  auto encoding = store.dict_get(d, "Encoding");
  if (!encoding) return core::fail(std::move(encoding.error()));
  const PdfObject* enc = encoding->get();
  if (enc != nullptr && is_custom_encoding(enc))
    return core::fail(unsupported("insert_text: named custom encoding is not supported"));
  NamedFontMapping m;
  const fonts::FontMapper mapper = fonts::FontMapper::from_font_dict(d, store);
  // All 256 widths are read now, so that text_width can index the table by byte without the mapper
  // or the store.
  for (std::uint32_t code = 0; code < 256; ++code) m.simple.widths[code] = mapper.width(code);
  const bool symbolic = *standard == "Symbol" || *standard == "ZapfDingbats";
  // An encoding that got this far is WinAnsiEncoding, and it applies to Symbol and ZapfDingbats
  // too. Without one, those two have built-in codes of their own and other fonts use
  // StandardEncoding.
  if (enc != nullptr && !enc->is_null()) m.simple.encoding = SimpleEncoding::WinAnsi;
  else m.simple.encoding = symbolic ? SimpleEncoding::Latin1Only : SimpleEncoding::Standard;
  return m;
}

// A value looked up through the store that must be present and of a kind.
core::Result<core::SharedObject> required(core::DocumentStore& store, const Dictionary& d, std::string_view key,
                                          std::string_view absent) {
  auto v = store.dict_get(d, key);
  if (!v) return core::fail(std::move(v.error()));
  // An explicit null counts as missing and gets the caller's message; a failed lookup passes on
  // the store's own error.
  if (!*v || (*v)->is_null()) return core::fail(unsupported(absent));
  return v;
}

// An embedded /Encoding CMap of two-byte codes, written horizontally (as
// font registration writes for CFF programs, whose code points may share a
// glyph).
bool two_byte_horizontal_cmap(core::DocumentStore& store, const PdfObject& encoding) {
  const auto r = encoding.as_ref();
  // A name is never enough here; the caller tests for Identity-H before asking.
  if (!r) return false;
  // Failing to resolve or decode the CMap answers false, so the caller reports an unsupported
  // encoding and not a store error.
  auto obj = store.resolve(*r);
  const core::PdfStream* s = obj && *obj ? (*obj)->as_stream() : nullptr;
  if (s == nullptr) return false;
  if (const PdfObject* w = s->dict.get("WMode"); w != nullptr && w->as_int() && *w->as_int() != 0) return false;
  auto bytes = store.stream_data(*s);
  if (!bytes) return false;
  const fonts::CMap cmap = fonts::cmap::parse_cmap(std::string_view(bytes->data), {});
  // Without codespace ranges nothing shows how long a code is, and encode writes two bytes for
  // each character.
  if (cmap.codespace_ranges.empty()) return false;
  for (const fonts::CodespaceRange& range : cmap.codespace_ranges)
    if (range.byte_length != 2) return false;
  return true;
}

// First checks that the font has the parts this code can write with, then builds the table from
// character to code and width in two passes: the /ToUnicode map read backwards, then the program's
// own character map for characters that share a glyph.
core::Result<NamedFontMapping> composite_mapping(core::DocumentStore& store, const Dictionary& d) {
  const PdfObject* encoding = d.get("Encoding");
  if (encoding == nullptr || !(encoding->is_name("Identity-H") || two_byte_horizontal_cmap(store, *encoding)))
    return core::fail(unsupported("insert_text: named font requires unsupported encoding"));
  auto descendants = required(store, d, "DescendantFonts", "insert_text: named font has no descendant");
  if (!descendants) return core::fail(std::move(descendants.error()));
  const core::Array* list = (*descendants)->as_array();
  if (list == nullptr || list->empty()) return core::fail(unsupported("insert_text: named font has no descendant"));
  // Only the first descendant is read; further ones are ignored.
  auto descendant = font_dict_of(store, list->front());
  if (!descendant) return core::fail(std::move(descendant.error()));
  // TrueType (/FontFile2) or an OpenType program with CFF outlines
  // (/FontFile3 /OpenType), as insert_font and insert_text embed them.
  const PdfObject* subtype = descendant->get("Subtype");
  const bool truetype = subtype != nullptr && subtype->is_name("CIDFontType2");
  if (!truetype && (subtype == nullptr || !subtype->is_name("CIDFontType0")))
    return core::fail(unsupported("insert_text: named font requires unsupported glyph mapping"));
  auto descriptor = required(store, *descendant, "FontDescriptor", "insert_text: named font has no descriptor");
  if (!descriptor) return core::fail(std::move(descriptor.error()));
  const Dictionary* desc = (*descriptor)->dict_or_stream_dict();
  if (desc == nullptr) return core::fail(unsupported("insert_text: invalid descriptor"));
  // A CIDFontType0 without an OpenType program (bare CFF) is not one we
  // write.
  auto program = truetype ? required(store, *desc, "FontFile2", "insert_text: named font has no TrueType program")
                          : required(store, *desc, "FontFile3", "insert_text: named font requires unsupported glyph mapping");
  if (!program) return core::fail(std::move(program.error()));
  const core::PdfStream* program_stream = (*program)->as_stream();
  if (program_stream == nullptr) return core::fail(unsupported("insert_text: invalid font program"));
  if (!truetype) {
    const PdfObject* kind = program_stream->dict.get("Subtype");
    if (kind == nullptr || !kind->is_name("OpenType"))
      return core::fail(unsupported("insert_text: named font requires unsupported glyph mapping"));
  }
  auto program_bytes = store.stream_data(*program_stream);
  if (!program_bytes) return core::fail(std::move(program_bytes.error()));
  auto checked = fontfile::check_font_program(program_bytes->data);
  if (!checked) return core::fail(std::move(checked.error()));
  // The upper limit for glyph numbers below: a code leading past the program's last glyph has
  // nothing to draw.
  const std::uint32_t glyphs = checked->glyph_count;

  auto to_unicode = required(store, d, "ToUnicode", "insert_text: named font has no Unicode mapping");
  if (!to_unicode) return core::fail(std::move(to_unicode.error()));
  const core::PdfStream* cmap_stream = (*to_unicode)->as_stream();
  if (cmap_stream == nullptr) return core::fail(unsupported("insert_text: invalid Unicode mapping"));
  auto cmap_bytes = store.stream_data(*cmap_stream);
  if (!cmap_bytes) return core::fail(std::move(cmap_bytes.error()));
  const fonts::CMap cmap = fonts::cmap::parse_cmap(std::string_view(cmap_bytes->data), {});

  const fonts::FontMapper mapper = fonts::FontMapper::from_font_dict(d, store);
  NamedFontMapping m;
  m.composite = true;
  // Every two-byte code once, through an index of the entries (a later entry
  // wins, as in the CMap itself): the work is bounded whatever the ranges.
  const fonts::CodeRangeIndex index = fonts::CodeRangeIndex::build(cmap.text_entries);
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const auto at = index.find(code);
    if (!at) continue;
    const fonts::TextEntry& e = cmap.text_entries[*at];
    // A range stores the text of its first code only, so the offset is passed along: code 0x41 in
    // a range from 0x20 asks for offset 0x21.
    const std::u32string text = e.first == e.last ? e.text : fonts::CMap::range_text(e.text, code - e.first);
    // encode looks up single code points, so a code that stands for several, such as a ligature,
    // could never be chosen. Null and lone surrogates are not characters to write.
    if (text.size() != 1 || text[0] == 0 || (text[0] >= 0xD800 && text[0] <= 0xDFFF)) continue;
    const std::uint32_t glyph = mapper.glyph_id(code);
    // Glyph 0 is the missing-glyph shape; leaving it out makes encode refuse the character instead
    // of drawing an empty box.
    if (glyph == 0 || glyph >= glyphs) continue;
    // try_emplace keeps the first entry, and codes are visited upwards, so the lowest code wins:
    // if 3 and 160 both stand for a space, spaces are written as 3.
    m.cids.chars.try_emplace(text[0], static_cast<std::uint16_t>(code), mapper.width(code));
  }
  // Code points that share a glyph with one the ToUnicode map names (a CFF
  // program's CIDs are its glyphs, so the map can name one of them only)
  // write with that glyph's code, as the program's own character map says.
  std::map<std::uint32_t, std::pair<std::uint16_t, double>> by_glyph;
  // Turns the table round, from glyph to the code and width already chosen for it. When several
  // characters lead to one glyph, the first one met supplies the code.
  for (const auto& [ch, code] : m.cids.chars) by_glyph.try_emplace(mapper.glyph_id(code.first), code);
  // A program whose face does not open is no error here; the characters from /ToUnicode are then
  // all there are.
  if (const auto face = fonts::sfnt::Face::open(program_bytes->data, 0)) {
    for (const fonts::sfnt::CmapSubtable& sub : face->unicode_subtables()) {
      sub.for_each([&](std::uint32_t cp, std::uint16_t glyph) {
        if (glyph == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
        const auto it = by_glyph.find(glyph);
        // Adds only characters that are still absent, so /ToUnicode keeps precedence. If U+0020
        // has the code of glyph 3 and the program maps U+00A0 to glyph 3 as well, U+00A0 gets the
        // same code and width.
        if (it != by_glyph.end()) m.cids.chars.try_emplace(static_cast<char32_t>(cp), it->second);
        return true;
      });
    }
  }
  if (m.cids.chars.empty()) return core::fail(unsupported("insert_text: no supported Unicode codes in named font"));
  return m;
}

}  // namespace

// Gives none when the page has no font under `name`, which leaves the choice to the caller, and an
// error when there is one that this code cannot write with.
core::Result<std::optional<NamedFontMapping>> named_font_mapping(core::DocumentStore& store, core::ObjectRef page,
                                                                 std::string_view name) {
  using Found = std::optional<NamedFontMapping>;
  auto entry = page_font_entry(store, page, name);
  if (!entry) return core::fail(std::move(entry.error()));
  if (!*entry) return Found();
  // Checked after the lookup, so an invalid name that the page does not use gives none and not an
  // error.
  if (auto ok = check_resource_name(name); !ok) return core::fail(std::move(ok.error()));
  auto d = font_dict_of(store, **entry);
  if (!d) return core::fail(std::move(d.error()));
  const PdfObject* subtype = d->get("Subtype");
  // Starts out as the refusal, so every subtype other than Type1 and Type0, a missing one
  // included, ends in this error without a branch of its own.
  core::Result<NamedFontMapping> m = core::fail(unsupported("insert_text: named font requires unsupported encoding"));
  if (subtype != nullptr && subtype->is_name("Type1")) m = simple_mapping(store, *d);
  else if (subtype != nullptr && subtype->is_name("Type0")) m = composite_mapping(store, *d);
  if (!m) return core::fail(std::move(m.error()));
  m->font.assign(name);
  return Found(std::move(*m));
}

// Encodes all lines or none: the first character that cannot be written fails the whole call, so a
// caller gets either one operand for each line, in order, or an error before it has written
// anything from the result.
core::Result<std::vector<std::string>> encode_lines(const NamedFontMapping& mapping,
                                                    const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) {
    auto e = mapping.encode(line);
    if (!e) return core::fail(std::move(e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace font_insert

}  // namespace pagewren::edit
