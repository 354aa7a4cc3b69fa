/*
 * Reads a TrueType or OpenType program into metrics, picks two-byte codes for its characters and
 * writes it to a document store as a Type0 font. parse_font or check_font_program makes the
 * FontFile, build_cid_map derives a map of codes to code points from its cmap, and embed_type0 and
 * embed_full hand both to embed. Objects are added bottom up, because a dictionary needs the
 * reference of what it points at. The steps after parsing read FontFile::program again, so it has
 * to be kept. CidMap keys must be glyph ids where embed gets no CID to glyph table; otherwise they
 * are free codes.
 */
#include "edit/fontfile.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/filters.h"
#include "fonts/opentype_subset.h"
#include "fonts/subset.h"

namespace pagewren::edit {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;
namespace sfnt = fonts::sfnt;
using fonts::opentype_subset::Outlines;

constexpr std::string_view kUnparseable = "fontfile: not a parseable TTF/OTF or face index out of bounds";

// The name of the face: the first qualifying record with name id 6 (then 4,
// then 1) that decodes; records of the Unicode platform and of the Windows
// platform with encoding 0 or 1 qualify.
std::string face_name(const sfnt::Face& face) {
  const std::vector<sfnt::NameRecord> names = face.names();
  // In the sfnt name table 6 is the PostScript name, 4 the full name and 1 the family name, so the
  // fallbacks move away from what a PDF /BaseFont expects.
  for (std::uint16_t id : {6, 4, 1}) {
    for (const sfnt::NameRecord& r : names) {
      // These records hold UTF-16BE text, which the decoding below relies on; Macintosh records
      // use other encodings and would decode to wrong characters.
      const bool qualifies = r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1));
      if (!qualifies || r.name_id != id) continue;
      if (auto text = sfnt::utf16be_to_utf8(r.bytes)) {
        // Sanitizing can leave nothing, for example of a name written wholly in Chinese
        // characters. "Embedded" is then the answer at once, without trying the remaining ids.
        std::string name = font_name::sanitize_pdf_name(*text);
        return name.empty() ? "Embedded" : name;
      }
      break;  // only the first record of an id is tried
    }
  }
  return "Embedded";
}

PdfObject name(std::string_view n) { return PdfObject::name(n); }
PdfObject integer(std::int64_t v) { return PdfObject(v); }

// Compresses the data and adds it as a new stream object. /Length counts the packed bytes, while
// /Length1 is the unpacked size and has to come from the caller.
core::Result<core::ObjectRef> add_flate_stream(core::DocumentStore& store, std::string_view data,
                                               std::optional<std::int64_t> length1,
                                               std::optional<std::string_view> subtype = std::nullopt) {
  std::string packed = core::filters::deflate_encode(data);
  Dictionary dict;
  if (subtype) dict.set("Subtype", name(*subtype));
  dict.set("Filter", name("FlateDecode"));
  dict.set("Length", integer(static_cast<std::int64_t>(packed.size())));
  if (length1) dict.set("Length1", integer(*length1));
  return store.add_object(
      PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed))}, std::move(dict)}));
}

void hex4(std::string& out, std::uint32_t v) {
  // Four digits and the terminating zero; the mask below keeps the output at four digits, and the
  // append leaves the zero out.
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  out.append(buf, 4);
}

}  // namespace

namespace font_name {

// Keeps printable ASCII except the PDF delimiters and "#", so the result can stand in a name
// object without escapes. Bytes of multi-byte UTF-8 characters are dropped: "Café (Bold)" becomes
// "CafBold". The result may be empty.
std::string sanitize_pdf_name(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) continue;
    if (std::string_view("#%()/<>[]{}").find(ch) != std::string_view::npos) continue;
    out.push_back(ch);
  }
  return out;
}

}  // namespace font_name

namespace fontfile {

core::Result<FontFile> parse_font(std::string_view bytes, std::uint32_t face_index, bool keep_program) {
  const auto face = sfnt::Face::open(bytes, face_index);
  if (!face) return core::fail(CoreError::unsupported(kUnparseable));
  FontFile f;
  // Brings font units to thousandths of an em: with 2048 units per em an advance of 1024 becomes
  // 500. Zero units per em would divide by zero, so the values are then taken unscaled.
  const double scale = face->units_per_em() == 0 ? 1.0 : 1000.0 / face->units_per_em();
  f.glyph_count = face->glyph_count();
  // Indexed by glyph id with one entry per glyph, a glyph without an advance counting as 0. embed
  // relies on this size when it reads a width after comparing with glyph_count.
  f.widths.resize(f.glyph_count);
  for (std::uint32_t g = 0; g < f.glyph_count; ++g)
    f.widths[g] = face->advance(static_cast<std::uint16_t>(g)).value_or(0) * scale;
  f.base_name = face_name(*face);
  f.ascent = face->ascender() * scale;
  f.descent = face->descender() * scale;
  // A face that states no capital height gets its ascender instead, since the descriptor writes a
  // /CapHeight in any case.
  f.cap_height = face->cap_height().value_or(face->ascender()) * scale;
  const auto box = face->bbox();
  f.bbox = {box[0] * scale, box[1] * scale, box[2] * scale, box[3] * scale};
  f.italic_angle = face->italic_angle().value_or(0.0);
  f.fixed_pitch = face->fixed_pitch().value_or(false);
  f.units_per_em = face->units_per_em();
  f.face_index = face_index;
  f.embed_whole = false;
  // Without the program the result serves for metrics alone: build_cid_map, GlyphLookup and the
  // embedding functions read it again.
  if (keep_program) f.program.assign(bytes);
  return f;
}

bool has_outlines(const FontFile& font) {
  // Looks at the kept program, not at the metrics, so the font must have been parsed with
  // keep_program set.
  return fonts::opentype_subset::outlines_of(font.program, font.face_index) != Outlines::None;
}

core::Result<FontFile> check_font_program(std::string_view bytes) {
  // Opened here as well as in parse_font so that a malformed program is reported with the
  // "insert_font" text instead of the "fontfile" one.
  const auto face = sfnt::Face::open(bytes, 0);
  if (!face) return core::fail(CoreError::unsupported("insert_font: malformed TrueType font"));
  if (fonts::opentype_subset::outlines_of(bytes, 0) == Outlines::None)
    return core::fail(CoreError::unsupported("insert_font: font has no TrueType or CFF outlines"));
  auto f = parse_font(bytes, 0);
  if (!f) return f;
  // Makes embed_type0 embed the face whole; parse_font alone leaves the flag off, which asks for a
  // subset.
  f->embed_whole = true;
  return f;
}

namespace {

// Refuses format 12 and 13 subtables whose group counts the table cannot
// hold or whose groups cover more code points than two-byte CIDs number.
core::Status check_cmap_capacity(const sfnt::Face& face) {
  const auto table = face.table(sfnt::tag("cmap"));
  // A missing or tiny table is no error at this point: build_cid_map itself refuses a font in
  // which it finds no mapped character.
  if (!table || table->size() <= 3) return {};
  const sfnt::BytesView t = *table;
  // The cmap header is a version and a record count of two bytes each. Records of 8 bytes follow
  // from offset 4, with the subtable offset in their last four bytes: record 1 starts at 12 and
  // its offset is read at 16.
  const std::uint32_t records = sfnt::u16(t, 2);
  std::unordered_set<std::uint32_t> checked;
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::size_t r = 4 + 8ull * i;
    // A record outside the table gets offset 0, where the table's version is read as the format.
    // That is 0 in a standard cmap, so the record is passed over.
    const std::uint32_t at = sfnt::fits(t, r, 8) ? sfnt::u32(t, r + 4) : 0;
    if (!sfnt::fits(t, at, 2)) continue;
    const std::uint16_t format = sfnt::u16(t, at);
    if (format != 12 && format != 13) continue;
    // Each subtable once, and only so many: the work stays bounded whatever
    // the record count says.
    if (!checked.insert(at).second || checked.size() > 64) continue;
    if (!sfnt::fits(t, at, 16)) continue;
    // Formats 12 and 13 have a 16-byte header with the group count at offset 12, then groups of 12
    // bytes: first code point, last code point, glyph.
    const std::uint64_t groups = sfnt::u32(t, at + 12);
    // The header is known to fit, so the subtraction cannot wrap. With 40 bytes from the
    // subtable's start to the end of the table, (40 - 16) / 12 allows 2 groups.
    if (groups > (t.size() - at - 16) / 12) return core::fail(CoreError::unsupported("insert_font: truncated cmap groups"));
    std::uint64_t sum = 0;
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::size_t gat = at + 16 + 12 * g;
      const std::uint32_t start = sfnt::u32(t, gat);
      const std::uint32_t end = sfnt::u32(t, gat + 4);
      // Widened to 64 bits because the full 32-bit range plus one would wrap to 0. A reversed
      // group adds nothing.
      if (end >= start) sum += std::uint64_t{end} - start + 1;
      // Tested inside the loop so that a huge range ends the work at once. The sum is per subtable
      // and counts overlapping groups twice; build_cid_map later counts distinct characters over
      // all subtables.
      if (sum > 65535)
        return core::fail(CoreError::unsupported("insert_font: cmap range exceeds two-byte CID capacity"));
    }
  }
  return {};
}

}  // namespace

// Numbers the characters the font has a glyph for from CID 1 upwards in code point order, whatever
// the order of the subtables. A font with just space, A and B gives 1 for U+0020, 2 for U+0041 and
// 3 for U+0042. These CIDs are not glyph ids.
core::Result<CidMap> build_cid_map(const FontFile& font) {
  const auto face = sfnt::Face::open(font.program, font.face_index);
  if (!face) return core::fail(CoreError::unsupported("insert_font: malformed font"));
  // Has to come before the subtables are walked below, since a few bytes of group data can stand
  // for millions of code points.
  if (auto ok = check_cmap_capacity(*face); !ok) return core::fail(std::move(ok.error()));
  const CoreError too_many = CoreError::unsupported("insert_font: Unicode cmap empty or exceeds two-byte CID capacity");
  // One flag per Unicode code point, so a character found in several subtables is counted once.
  std::vector<bool> mapped(0x110000, false);
  std::size_t count = 0;
  for (const sfnt::CmapSubtable& s : face->unicode_subtables()) {
    const bool complete = s.for_each([&](std::uint32_t cp, std::uint16_t glyph) {
      // Glyph 0 means the character is missing, and surrogates are not characters. The range test
      // must stand before mapped[cp], which it keeps within bounds. Returning true goes on to the
      // next entry.
      if (glyph == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || mapped[cp]) return true;
      mapped[cp] = true;
      // Returning false stops the walk at the 65536th distinct character, and the incomplete walk
      // is reported as too many.
      return ++count <= 65535;
    });
    if (!complete) return core::fail(too_many);
  }
  if (count == 0) return core::fail(too_many);
  CidMap map;
  std::uint16_t cid = 0;
  // CID 0 stays free for characters the font lacks. At most 65535 flags are set, so the counter
  // cannot wrap, and ascending keys make the end of the map the right hint.
  for (std::uint32_t cp = 0; cp < mapped.size(); ++cp)
    if (mapped[cp]) map.emplace_hint(map.end(), ++cid, cp);
  return map;
}

GlyphLookup::GlyphLookup(const FontFile& font) : GlyphLookup(font.program, font.face_index) {}

GlyphLookup::GlyphLookup(std::string_view program, std::uint32_t face_index) {
  // A program that does not open leaves the subtable list empty; the constructor reports no error.
  if (const auto face = sfnt::Face::open(program, face_index)) unicode_ = face->unicode_subtables();
}

std::uint16_t GlyphLookup::glyph(std::uint32_t code_point) const {
  const auto it = seen_.find(code_point);
  if (it != seen_.end()) return it->second;
  const std::uint16_t g = sfnt::unicode_glyph(unicode_, code_point);
  // Misses are remembered too, so a repeated character does not search the subtables again. This
  // changes the cache inside a const method, so threads sharing one lookup need a lock.
  seen_.emplace(code_point, g);
  return g;
}

std::uint16_t glyph_for_char(const FontFile& font, std::uint32_t code_point) {
  // Opens the program anew for one character; for a whole text, keep one GlyphLookup.
  return GlyphLookup(font).glyph(code_point);
}

// Six capital letters from a 64-bit FNV-1a hash of the CIDs and code points, as PDF wants before
// the "+" of a subset font's name. The same map gives the same tag, and the font's own name has no
// part in it.
std::string subset_tag(const CidMap& map) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (const auto& [cid, cp] : map) {
    mix(static_cast<std::uint8_t>(cid >> 8));
    mix(static_cast<std::uint8_t>(cid));
    for (int shift = 24; shift >= 0; shift -= 8) mix(static_cast<std::uint8_t>(cp >> shift));
  }
  std::string tag;
  // Each letter takes the hash shifted by 8 more bits; a remainder of 3 gives D.
  for (int i = 0; i < 6; ++i) tag.push_back(static_cast<char>('A' + (h >> (8 * i)) % 26));
  return tag;
}

std::string to_unicode_cmap(const CidMap& map) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  // CID 0 stands for characters the font lacks: mapping it would make text
  // extraction return one of them for all of them.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> entries;
  for (const auto& e : map)
    if (e.first != 0) entries.push_back(e);
  // A CMap block may hold at most 100 entries, so 250 are written as blocks of 100, 100 and 50.
  for (std::size_t i = 0; i < entries.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t k = i; k < i + n; ++k) {
      const auto [cid, cp] = entries[k];
      out.push_back('<');
      hex4(out, cid);
      out += "> <";
      // Targets are UTF-16BE, so characters above U+FFFF need a surrogate pair. U+1F600 leaves
      // F600 after the subtraction; its upper bits give D83D and its low ten bits DE00, written as
      // <D83DDE00>.
      if (cp > 0xFFFF) {
        hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        hex4(out, cp);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  return out;
}

namespace {

// Owns the bytes when they were made here and otherwise views the FontFile's program. The
// FontFile, and this object too, must outlive the view that bytes() returns.
struct Program {
  std::optional<std::string> made;  // a subset, or a face taken out of a collection
  std::string_view given;           // else the program as given
  bool subset = false;              // cut to the glyphs of the map: the name gets a tag
  std::string_view bytes() const { return made ? std::string_view(*made) : given; }
};

// The face on its own: the program itself for a single font, its tables in
// a file of their own for a face of a collection (which no /FontFile holds).
std::optional<Program> whole_face(const FontFile& font) {
  if (!sfnt::is_collection(font.program)) return Program{std::nullopt, font.program, false};
  auto face = fonts::subset::single_face(font.program, font.face_index);
  if (!face) return std::nullopt;
  return Program{std::move(*face), {}, false};
}

// The program to embed: a subset of the glyphs of `map` unless the whole
// face is asked for, the whole face when the program cannot be subset.
std::optional<Program> program_for(const FontFile& font, Outlines outlines, const CidMap& map, bool whole) {
  // Cutting takes the keys of `map` as glyph ids. A cut that fails falls through to the whole
  // face, which is not marked as a subset and so gets no name tag.
  if (!whole) {
    if (outlines == Outlines::TrueType) {
      if (auto cut = fonts::subset::subset_truetype(font.program, font.face_index, map))
        return Program{std::move(*cut), {}, true};
    } else if (auto cut = fonts::opentype_subset::subset(font.program, font.face_index, map)) {
      return Program{std::move(*cut), {}, true};
    }
  }
  return whole_face(font);
}

core::CoreError refused(std::string_view caller, std::string_view why) {
  return CoreError::unsupported(std::string(caller) + ": " + std::string(why));
}

}  // namespace

Dictionary font_descriptor(const FontFile& font, std::string_view base, bool cff, core::ObjectRef file) {
  Dictionary desc;
  desc.set("Type", name("FontDescriptor"));
  desc.set("FontName", name(base));
  // PDF descriptor flags: 32 is nonsymbolic, 64 italic and 1 fixed pitch, so an italic monospaced
  // font gets 97.
  std::int64_t flags = 32;
  if (font.italic_angle != 0.0 || std::isnan(font.italic_angle)) flags += 64;
  if (font.fixed_pitch) flags += 1;
  desc.set("Flags", integer(flags));
  desc.set("FontBBox", PdfObject(core::Array{PdfObject(font.bbox[0]), PdfObject(font.bbox[1]), PdfObject(font.bbox[2]),
                                             PdfObject(font.bbox[3])}));
  desc.set("ItalicAngle", PdfObject(font.italic_angle));
  desc.set("Ascent", PdfObject(font.ascent));
  desc.set("Descent", PdfObject(font.descent));
  desc.set("CapHeight", PdfObject(font.cap_height));
  // The descriptor requires a stem width; this is one fixed figure for all fonts, not measured
  // from the program.
  desc.set("StemV", integer(80));
  desc.set(cff ? "FontFile3" : "FontFile2", PdfObject(file));
  return desc;
}

namespace {

// embed_type0, with the whole face embedded when `whole` is set.
core::Result<core::ObjectRef> embed(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                    const CidToGidMap* cid_to_gid, bool whole, std::string_view caller) {
  const Outlines outlines = fonts::opentype_subset::outlines_of(font.program, font.face_index);
  if (outlines == Outlines::None) return core::fail(refused(caller, "font has no TrueType or CFF outlines"));
  // A CIDFontType0 program finds glyphs by CID, with no CIDToGIDMap.
  const bool cff = outlines != Outlines::TrueType;
  if (cff && cid_to_gid != nullptr) return core::fail(refused(caller, "CFF font program needs glyph ids as CIDs"));
  // With a CID to glyph table the keys of `map` are not glyph ids, so cutting by them would keep
  // the wrong glyphs. The whole face is embedded in that case.
  const auto program = program_for(font, outlines, map, whole || cid_to_gid != nullptr);
  if (!program) return core::fail(refused(caller, "font program could not be subset"));
  // Tested on the bytes that get embedded, which may be a subset. The widths below are looked up
  // by CID as glyph id, so the two numberings have to agree.
  if (cff && !fonts::opentype_subset::cids_are_glyph_ids(program->bytes(), map))
    return core::fail(refused(caller, "CID-keyed font whose CIDs differ from its glyph ids is not supported"));
  const std::string base = program->subset ? subset_tag(map) + "+" + font.base_name : font.base_name;

  const std::string_view bytes = program->bytes();
  // /Length1 belongs to TrueType programs under /FontFile2, while a /FontFile3 stream names its
  // format through /Subtype.
  auto file = cff ? add_flate_stream(store, bytes, std::nullopt, "OpenType")
                  : add_flate_stream(store, bytes, static_cast<std::int64_t>(bytes.size()));
  if (!file) return file;

  auto descriptor = store.add_object(PdfObject(font_descriptor(font, base, cff, *file)));
  if (!descriptor) return descriptor;

  auto to_unicode = add_flate_stream(store, to_unicode_cmap(map), std::nullopt);
  if (!to_unicode) return to_unicode;

  PdfObject cid_map_value = name("Identity");
  core::Array widths;
  if (cid_to_gid != nullptr) {
    // Two bytes for every CID from 0 to the largest key, which is last in the ordered map: a
    // largest CID of 5 needs 12 bytes. An empty map still gets the entry of CID 0.
    const std::size_t size = cid_to_gid->empty() ? 2 : 2 * (std::size_t{cid_to_gid->rbegin()->first} + 1);
    std::string table(size, '\0');
    for (const auto& [cid, gid] : *cid_to_gid) {
      // High byte first, as a CIDToGIDMap stream requires. CIDs without an entry keep the zeros of
      // the table and show glyph 0.
      table[2 * std::size_t{cid}] = static_cast<char>(gid >> 8);
      table[2 * std::size_t{cid} + 1] = static_cast<char>(gid & 0xFF);
    }
    auto stream = store.add_object(
        PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(table))}, Dictionary()}));
    if (!stream) return stream;
    cid_map_value = PdfObject(*stream);
    widths.reserve(2 * cid_to_gid->size());
    for (const auto& [cid, gid] : *cid_to_gid) {
      // /W alternates a CID with an array of widths starting there, here one each, such as 3
      // [500]. A glyph id beyond the width list counts as 0.
      widths.emplace_back(static_cast<std::int64_t>(cid));
      widths.emplace_back(core::Array{PdfObject(gid < font.widths.size() ? font.widths[gid] : 0.0)});
    }
  } else {
    widths.reserve(2 * map.size());
    for (const auto& [cid, cp] : map) {
      // Here the CID is the glyph id. One the font does not have gets no entry and falls under the
      // default width /DW.
      if (cid >= font.glyph_count) continue;
      widths.emplace_back(static_cast<std::int64_t>(cid));
      widths.emplace_back(core::Array{PdfObject(font.widths[cid])});
    }
  }

  Dictionary system;
  system.set("Registry", PdfObject::string("Adobe"));
  system.set("Ordering", PdfObject::string("Identity"));
  system.set("Supplement", integer(0));
  Dictionary cid_font;
  cid_font.set("Type", name("Font"));
  cid_font.set("Subtype", name(cff ? "CIDFontType0" : "CIDFontType2"));
  cid_font.set("BaseFont", name(base));
  cid_font.set("CIDSystemInfo", PdfObject(std::move(system)));
  if (!cff) cid_font.set("CIDToGIDMap", std::move(cid_map_value));
  cid_font.set("FontDescriptor", PdfObject(*descriptor));
  cid_font.set("DW", integer(1000));
  cid_font.set("W", PdfObject(std::move(widths)));
  auto descendant = store.add_object(PdfObject(std::move(cid_font)));
  if (!descendant) return descendant;

  Dictionary type0;
  type0.set("Type", name("Font"));
  type0.set("Subtype", name("Type0"));
  type0.set("BaseFont", name(base));
  // Two-byte codes are the CIDs themselves; use_code_cmap replaces this entry when the codes
  // differ from the CIDs.
  type0.set("Encoding", name("Identity-H"));
  type0.set("DescendantFonts", PdfObject(core::Array{PdfObject(*descendant)}));
  type0.set("ToUnicode", PdfObject(*to_unicode));
  return store.add_object(PdfObject(std::move(type0)));
}

// Points a written Type0 font at an embedded /Encoding CMap of two-byte
// codes to CIDs and rewrites its ToUnicode map to give every code its code
// point.
core::Result<core::ObjectRef> use_code_cmap(core::DocumentStore& store, core::ObjectRef type0,
                                            const CidToGidMap& code_to_cid, const CidMap& code_points) {
  std::string text =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Pagewren-Codes-H def\n"
      "/CMapType 1 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  // Runs of consecutive codes to consecutive CIDs as ranges, the rest one
  // by one, at most 100 entries a block.
  struct Run {
    // Codes first to last go to consecutive CIDs starting at `cid`.
    std::uint16_t first, last, cid;
  };
  std::vector<Run> runs;
  for (const auto& [code, cid] : code_to_cid) {
    // A run grows when both code and CID go up by one. It also breaks where the low byte returns
    // to 00, because a CMap range may not change the high byte: codes 00FE to 0101 for CIDs 10 to
    // 13 become <00FE> <00FF> 10 and <0100> <0101> 12.
    if (!runs.empty() && runs.back().last + 1 == code && runs.back().cid + (code - runs.back().first) == cid &&
        (code & 0xFF) != 0)
      runs.back().last = code;
    else
      runs.push_back({code, code, cid});
  }
  for (std::size_t i = 0; i < runs.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, runs.size() - i);
    text += std::to_string(n) + " begincidrange\n";
    for (std::size_t k = i; k < i + n; ++k) {
      text.push_back('<');
      hex4(text, runs[k].first);
      text += "> <";
      hex4(text, runs[k].last);
      text += "> " + std::to_string(runs[k].cid) + "\n";
    }
    text += "endcidrange\n";
  }
  text +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  std::string packed = core::filters::deflate_encode(text);
  Dictionary dict;
  dict.set("Type", name("CMap"));
  // Has to match the /CMapName inside the CMap text above.
  dict.set("CMapName", name("Pagewren-Codes-H"));
  Dictionary system;
  system.set("Registry", PdfObject::string("Adobe"));
  system.set("Ordering", PdfObject::string("Identity"));
  system.set("Supplement", integer(0));
  dict.set("CIDSystemInfo", PdfObject(std::move(system)));
  dict.set("WMode", integer(0));
  dict.set("Filter", name("FlateDecode"));
  dict.set("Length", integer(static_cast<std::int64_t>(packed.size())));
  auto cmap = store.add_object(
      PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed))}, std::move(dict)}));
  if (!cmap) return cmap;
  auto font = store.load_object(type0.num);
  if (!font) return core::fail(std::move(font.error()));
  const Dictionary* d = *font ? (*font)->as_dict() : nullptr;
  if (d == nullptr) return type0;
  // The changes go into a copy, which is written back with update_object at the end; `d` still
  // serves to find the old ToUnicode reference.
  Dictionary updated = *d;
  updated.set("Encoding", PdfObject(*cmap));
  // embed wrote this map by glyph id, but text now uses the codes of `code_points`, so extraction
  // needs it keyed by code. Replacing the stream under its own number leaves the font's reference
  // valid.
  if (const PdfObject* tu = d->get("ToUnicode"); tu != nullptr && tu->as_ref()) {
    std::string packed_map = core::filters::deflate_encode(to_unicode_cmap(code_points));
    Dictionary tu_dict;
    tu_dict.set("Filter", name("FlateDecode"));
    tu_dict.set("Length", integer(static_cast<std::int64_t>(packed_map.size())));
    if (auto ok = store.update_object(
            tu->as_ref()->num,
            PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed_map))}, std::move(tu_dict)}));
        !ok)
      return core::fail(std::move(ok.error()));
  }
  if (auto ok = store.update_object(type0.num, PdfObject(std::move(updated))); !ok) return core::fail(std::move(ok.error()));
  return type0;
}

}  // namespace

core::Result<core::ObjectRef> embed_type0(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                          const CidToGidMap* cid_to_gid, std::string_view caller) {
  // Without `cid_to_gid` the keys of `map` must be glyph ids, since embed then writes an identity
  // mapping.
  return embed(font, store, map, cid_to_gid, font.embed_whole, caller);
}

core::Result<core::ObjectRef> embed_full(const FontFile& font, core::DocumentStore& store, const CidMap& map,
                                         std::string_view caller) {
  const GlyphLookup lookup(font);
  // Compares by enum order, so the CFF kinds have to be declared after TrueType. A program without
  // outlines is refused by embed.
  if (fonts::opentype_subset::outlines_of(font.program, font.face_index) > Outlines::TrueType) {
    // A CFF program finds glyphs by CID = glyph id, so code points that
    // share a glyph share its CID. The font's codes stay one per code point
    // (the CIDs of `map`): an embedded /Encoding CMap takes each code to its
    // glyph, and the ToUnicode map gives each code its own code point.
    CidMap by_glyph;
    CidToGidMap code_to_glyph;
    for (const auto& [code, cp] : map) {
      const std::uint16_t g = lookup.glyph(cp);
      // Codes without a glyph are left out of the CMap, though `map` still gives them a ToUnicode
      // entry.
      if (g == 0) continue;
      // The first code point of a shared glyph stays. If codes 1 and 2 stand for U+0020 and U+00A0
      // and both use glyph 3, by_glyph holds 3 for U+0020, while code_to_glyph takes 1 and 2 both
      // to 3.
      by_glyph.try_emplace(g, cp);
      code_to_glyph.emplace_hint(code_to_glyph.end(), code, g);
    }
    auto type0 = embed(font, store, by_glyph, nullptr, true, caller);
    if (!type0) return type0;
    return use_code_cmap(store, *type0, code_to_glyph, map);
  }
  CidToGidMap cid_to_gid;
  // TrueType needs no CMap of its own: the codes stay CIDs under Identity-H and this table leads
  // them to glyphs. Characters the font lacks keep an entry with glyph 0.
  for (const auto& [cid, cp] : map) cid_to_gid.emplace_hint(cid_to_gid.end(), cid, lookup.glyph(cp));
  return embed(font, store, map, &cid_to_gid, true, caller);
}

}  // namespace fontfile

}  // namespace pagewren::edit
