/*
 * Finds a width for each of the 256 codes of a simple font by turning the code, or its glyph name,
 * into a glyph index and reading that glyph's advance. program_widths opens the bytes with
 * FreeType and hands sfnt faces to SfntWidths, which reads hmtx itself, and bare CFF programs to
 * CffWidths, which lets FreeType load the glyph and scales by the Top DICT's font matrix. In the
 * lookups glyph 0 means "not found", and that drives the fallback chains. They share one FT_Face
 * and change its selected charmap as they go. Vertical metrics take a separate path, through the
 * sfnt reader first and FreeType second.
 */
#include "fonts/program_widths.h"
#include "fonts/ft_library.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_FONT_FORMATS_H

#include "fonts/encodings.h"
#include "fonts/glyph_list.h"
#include "fonts/sfnt.h"

namespace pagewren::fonts::program {
namespace {

using Face = FtMemoryFace;

// Glyph index of a code in one charmap; 0 when it has none.
FT_UInt char_in(FT_Face face, FT_CharMap cm, FT_ULong code) {
  // Selecting the charmap changes the face, so each lookup selects its own and relies on no
  // earlier choice. A map FreeType refuses to select counts as having no glyph.
  if (ft().FT_Set_Charmap(face, cm) != 0) return 0;
  return ft().FT_Get_Char_Index(face, code);
}

FT_UInt glyph_by_name(FT_Face face, const std::string& name) {
  if (name.empty() || !FT_HAS_GLYPH_NAMES(face)) return 0;
  return ft().FT_Get_Name_Index(face, name.c_str());
}

// Does no bounds check: the caller must make sure that at + 1 is inside b.
std::uint16_t be16(const std::vector<FT_Byte>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::vector<FT_Byte> sfnt_table(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  // With a null buffer and a zero length FreeType only reports the table's size; the second call
  // fills the buffer. A missing, empty or unreadable table comes back as an empty vector.
  if (ft().FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
  std::vector<FT_Byte> out(length);
  if (ft().FT_Load_Sfnt_Table(face, tag, 0, out.data(), &length) != 0) return {};
  out.resize(length);
  return out;
}

// ---- TrueType / OpenType ----

class SfntWidths {
 public:
  SfntWidths(FT_Face face, bool symbolic) : face_(face), symbolic_(symbolic) {
    const std::vector<FT_Byte> hhea = sfnt_table(face, TTAG_hhea);
    hmtx_ = sfnt_table(face, TTAG_hmtx);
    // The record count sits in bytes 34 and 35, so a shorter hhea leaves metrics_ at 0 and width()
    // then finds nothing.
    if (hhea.size() >= 36) {
      const std::size_t records = be16(hhea, 34);
      // Cut to the 4-byte records hmtx really holds, which keeps be16 in width() within the table:
      // 300 declared records over 800 bytes give 200.
      metrics_ = std::min(records, hmtx_.size() / 4);
    }
    units_per_em_ = face->units_per_EM == 0 ? 1.0 : static_cast<double>(face->units_per_EM);
    // Unicode maps are all kept, in face order; of the Microsoft symbol and Macintosh Roman maps
    // the first one wins.
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap cm = face->charmaps[i];
      if (is_unicode_charmap(cm)) unicode_maps_.push_back(cm);
      if (cm->platform_id == TT_PLATFORM_MICROSOFT && cm->encoding_id == 0 && ms_symbol_ == nullptr) ms_symbol_ = cm;
      if (cm->platform_id == TT_PLATFORM_MACINTOSH && cm->encoding_id == 0 && mac_roman_ == nullptr) mac_roman_ = cm;
    }
  }

  // A symbolic font trusts the code first and the name last; a nonsymbolic one starts from the
  // name. Each step runs only while gid is still 0, so the order decides which glyph wins when
  // several routes would find one.
  std::optional<double> width(unsigned code, const std::optional<std::string>& name) const {
    FT_UInt gid = 0;
    if (symbolic_) {
      gid = by_ms_symbol(code);
      if (gid == 0) gid = by_cmap(mac_roman_, code);
      if (gid == 0) gid = by_name(name);
    } else {
      gid = by_name(name);
      if (gid == 0) gid = by_ms_symbol(code);
      if (gid == 0) gid = by_cmap(mac_roman_, code);
    }
    // A face without any charmap takes the code itself as glyph index, as long as such a glyph
    // exists.
    if (gid == 0 && face_->num_charmaps == 0 && code != 0 && code < static_cast<unsigned>(face_->num_glyphs))
      gid = code;
    if (gid == 0 || gid >= static_cast<FT_UInt>(face_->num_glyphs) || metrics_ == 0) return std::nullopt;
    // Glyphs past the last record share its advance: with 3 records, glyph 10 reads record 2 at
    // byte 8.
    const std::size_t record = std::min<std::size_t>(gid, metrics_ - 1);
    const double advance = be16(hmtx_, record * 4);
    // From font units to thousandths of an em: an advance of 1024 at 2048 units per em gives 500.
    double w = advance * 1000.0 / units_per_em_;
    if (!std::isfinite(w) || w < 0.0 || w > 100000.0) w = 0.0;  // widths are kept within 0..100000
    return w;
  }

 private:
  FT_UInt by_cmap(FT_CharMap cm, FT_ULong code) const { return cm ? char_in(face_, cm, code) : 0; }

  FT_UInt by_ms_symbol(unsigned code) const {
    // Symbol maps may hold their codes as they are or moved up to 0xF000, 0xF100 or 0xF200, so
    // code 0x41 is tried as 0x41, 0xF041, 0xF141 and 0xF241.
    for (FT_ULong base : {0x0u, 0xF000u, 0xF100u, 0xF200u}) {
      if (FT_UInt g = by_cmap(ms_symbol_, base + code)) return g;
    }
    return 0;
  }

  FT_UInt by_name(const std::optional<std::string>& name) const {
    if (!name) return 0;
    // The name's character is looked up in the Unicode maps first; the program's own glyph names
    // are asked only when no map has it or the name gives no character.
    if (const auto c = agl::glyph_name_first_char(*name)) {
      for (FT_CharMap cm : unicode_maps_) {
        if (FT_UInt g = char_in(face_, cm, *c)) return g;
      }
    }
    return glyph_by_name(face_, *name);
  }

  FT_Face face_;
  bool symbolic_;
  std::vector<FT_Byte> hmtx_;
  std::size_t metrics_ = 0;
  double units_per_em_ = 1.0;
  std::vector<FT_CharMap> unicode_maps_;
  FT_CharMap ms_symbol_ = nullptr;
  FT_CharMap mac_roman_ = nullptr;
};

// ---- bare CFF ----

class CffWidths {
 public:
  CffWidths(FT_Face face, const CffTopDict& top) : face_(face), cid_keyed_(top.cid_keyed) {
    const double m = top.font_matrix[0];
    // The default matrix entry 0.001 gives a scale of 1, and 0.0005 gives 0.5, so an advance of
    // 1200 becomes 600. The absolute value keeps the widths of a mirrored matrix positive; a zero
    // or non-finite entry leaves the scale at 1.
    if (std::isfinite(m) && std::fabs(m) > 0x1p-52) scale_ = std::fabs(m) * 1000.0;
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap cm = face->charmaps[i];
      // These are the encodings FreeType makes from the CFF program itself; the first such map
      // serves by_own.
      if (cm->encoding == FT_ENCODING_ADOBE_STANDARD || cm->encoding == FT_ENCODING_ADOBE_EXPERT ||
          cm->encoding == FT_ENCODING_ADOBE_CUSTOM) {
        own_ = cm;
        break;
      }
    }
  }

  // With an /Encoding entry the name leads and the program's own encoding fills in; without one
  // the program's encoding leads. A CID-keyed program is asked by name only, since its codes are
  // not looked up through an encoding.
  std::optional<double> width(unsigned code, const std::optional<std::string>& name, bool has_encoding_key) const {
    FT_UInt gid = 0;
    if (has_encoding_key) {
      if (name) gid = glyph_by_name(face_, *name);
      if (gid == 0 && !cid_keyed_) gid = by_own(code);
      if (gid == 0 && !cid_keyed_) gid = by_standard(code);
    } else if (cid_keyed_) {
      if (name) gid = glyph_by_name(face_, *name);
    } else {
      gid = by_own(code);
      if (gid == 0) gid = by_standard(code);
      if (gid == 0 && name) gid = glyph_by_name(face_, *name);
    }
    if (gid == 0 || gid >= static_cast<FT_UInt>(face_->num_glyphs)) return std::nullopt;
    // Unscaled loading keeps the advance in font units, which scale_ expects. The result lands in
    // the face's single glyph slot, so it is read before any other load.
    if (ft().FT_Load_Glyph(face_, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
    double w = static_cast<double>(face_->glyph->metrics.horiAdvance) * scale_;
    if (!std::isfinite(w) || w < 0.0 || w > 100000.0) w = 0.0;  // widths are kept within 0..100000
    return w;
  }

 private:
  FT_UInt by_own(unsigned code) const { return own_ ? char_in(face_, own_, code) : 0; }

  FT_UInt by_standard(unsigned code) const {
    // The table is indexed directly, so code must be below 256; program_widths passes 0 to 255.
    const std::string_view n = fontdata::encoding_table(EncodingId::StandardEncoding)[code];
    if (n.empty()) return 0;
    return glyph_by_name(face_, std::string(n));
  }

  FT_Face face_;
  bool cid_keyed_;
  double scale_ = 1.0;
  FT_CharMap own_ = nullptr;
};

// ---- CFF Top DICT reader ----

struct CffIndex {
  std::size_t end = 0;  // offset just past the INDEX
  std::size_t first_begin = 0;
  std::size_t first_end = 0;
  std::uint32_t count = 0;
};

// Checks the offset array and the first and last objects against the bytes, so callers may use the
// returned ranges directly. An empty INDEX is just its 2-byte count and leaves first_begin and
// first_end at 0; callers test count before using them.
std::optional<CffIndex> read_index(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  CffIndex out;
  out.count = static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
  if (out.count == 0) {
    out.end = at + 2;
    return out;
  }
  if (at + 3 > b.size()) return std::nullopt;
  const unsigned off_size = b[at + 2];
  if (off_size < 1 || off_size > 4) return std::nullopt;
  const std::size_t offsets = at + 3;
  // There is one offset more than there are objects; the last one marks the end of the data.
  const std::size_t table = static_cast<std::size_t>(out.count + 1) * off_size;
  if (offsets + table > b.size()) return std::nullopt;
  const auto offset = [&](std::size_t i) {
    std::size_t v = 0;
    for (unsigned k = 0; k < off_size; ++k) v = v << 8 | b[offsets + i * off_size + k];
    return v;
  };
  // For an INDEX at 4 with one object and 1-byte offsets, the offsets fill bytes 7 and 8 and data
  // is 8, so offset 1 points at byte 9, the first object byte.
  const std::size_t data = offsets + table - 1;  // offsets count from 1
  const std::size_t o0 = offset(0);
  const std::size_t o1 = offset(1);
  const std::size_t olast = offset(out.count);
  if (o0 < 1 || o1 < o0 || olast < o1 || data + olast > b.size()) return std::nullopt;
  out.first_begin = data + o0;
  out.first_end = data + o1;
  out.end = data + olast;
  return out;
}

// A real operand: nibbles until the 0xf nibble. Sets pos past the operand.
double read_real(std::span<const std::uint8_t> b, std::size_t& pos) {
  std::string text;
  bool done = false;
  while (!done && pos < b.size() && text.size() < 64) {
    const std::uint8_t byte = b[pos++];
    // High nibble first: the bytes A0 01 FF give ".001", then the end nibble.
    for (int shift : {4, 0}) {
      const int n = byte >> shift & 0xF;
      if (n <= 9) text.push_back(static_cast<char>('0' + n));
      else if (n == 0xA) text.push_back('.');
      else if (n == 0xB) text.push_back('E');
      else if (n == 0xC) text += "E-";
      else if (n == 0xE) text.push_back('-');
      else if (n == 0xF) { done = true; break; }
    }
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : v;
}

}  // namespace

std::optional<CffTopDict> read_cff_top_dict(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 1) return std::nullopt;  // major version 1
  const std::size_t header = b[2];
  if (header < 4) return std::nullopt;
  // The Name INDEX follows the header and the Top DICT INDEX follows the names, so the first must
  // be walked to find the second.
  const auto names = read_index(b, header);
  if (!names || names->count == 0) return std::nullopt;
  const auto tops = read_index(b, names->end);
  if (!tops || tops->count == 0) return std::nullopt;

  CffTopDict out;
  std::vector<double> operands;
  std::size_t pos = tops->first_begin;
  const std::size_t end = tops->first_end;
  // The view is cut at the DICT's end but still starts at the program's first byte, so pos stays
  // an absolute offset.
  const auto dict = b.first(end);
  while (pos < end) {
    const std::uint8_t b0 = dict[pos];
    if (b0 <= 21) {  // operator
      // Operands come before their operator, so they pile up until one arrives and are cleared
      // after it. Two-byte operators, led by 12, are numbered 1200 plus the second byte.
      unsigned op = b0;
      ++pos;
      if (b0 == 12) {
        if (pos >= end) break;
        op = 1200 + dict[pos++];
      }
      // A matrix with any other number of operands is ignored and the default stays.
      if (op == 1207 && operands.size() == 6) {  // FontMatrix
        for (int i = 0; i < 6; ++i) out.font_matrix[i] = operands[i];
      } else if (op == 1230) {  // ROS
        out.cid_keyed = true;
      }
      operands.clear();
      continue;
    }
    double v = 0.0;
    if (b0 == 28) {
      // An operand cut off by the end of the DICT stops the loop; what was read before it is still
      // returned.
      if (pos + 3 > end) break;
      v = static_cast<std::int16_t>(dict[pos + 1] << 8 | dict[pos + 2]);
      pos += 3;
    } else if (b0 == 29) {
      if (pos + 5 > end) break;
      v = static_cast<std::int32_t>(static_cast<std::uint32_t>(dict[pos + 1]) << 24 | dict[pos + 2] << 16 |
                                    dict[pos + 3] << 8 | dict[pos + 4]);
      pos += 5;
    } else if (b0 == 30) {
      ++pos;
      v = read_real(dict, pos);
    } else if (b0 >= 32 && b0 <= 246) {
      // One byte covers -107 to 107: byte 139 is 0 and byte 239 is 100.
      v = static_cast<int>(b0) - 139;
      ++pos;
    } else if (b0 >= 247 && b0 <= 250) {
      if (pos + 2 > end) break;
      // Two bytes cover 108 to 1131: 247 0 is 108 and 250 255 is 3 * 256 + 255 + 108 = 1131. The
      // next branch mirrors this for negative values.
      v = (static_cast<int>(b0) - 247) * 256 + dict[pos + 1] + 108;
      pos += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      if (pos + 2 > end) break;
      v = -(static_cast<int>(b0) - 251) * 256 - dict[pos + 1] - 108;
      pos += 2;
    } else {  // reserved byte
      ++pos;
      continue;
    }
    // Operands beyond 48 are dropped, which bounds the memory a long run of numbers can take.
    if (operands.size() < 48) operands.push_back(v);
  }
  return out;
}

std::optional<Widths> program_widths(std::span<const std::uint8_t> bytes, const GlyphNames& names, bool symbolic,
                                     bool has_encoding_key) {
  Face face(bytes);
  FT_Face f = face.get();
  if (f == nullptr) return std::nullopt;
  Widths out;
  // This test comes first because an OpenType face with CFF outlines is also an sfnt; its bytes
  // start with a table directory, which read_cff_top_dict would refuse.
  if (FT_IS_SFNT(f)) {
    const SfntWidths sfnt(f, symbolic);
    for (unsigned c = 0; c < 256; ++c) out[c] = sfnt.width(c, names[c]);
    return out;
  }
  const char* format = ft().FT_Get_Font_Format(f);
  if (format == nullptr || std::strcmp(format, "CFF") != 0) return std::nullopt;
  const auto top = read_cff_top_dict(bytes);
  if (!top) return std::nullopt;
  const CffWidths cff(f, *top);
  for (unsigned c = 0; c < 256; ++c) out[c] = cff.width(c, names[c], has_encoding_key);
  return out;
}

std::optional<VerticalMetrics> program_vertical_metrics(std::span<const std::uint8_t> bytes) {
  // The sfnt reader opens the bytes as a single font or as face 0 of a collection. Once it
  // succeeds with a nonzero em, FreeType is not asked, even if no usable height is found.
  const sfnt::BytesView view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const auto face = sfnt::Face::open(view, 0); face && face->units_per_em() > 0) {
    const double scale = 1000.0 / face->units_per_em();
    // OS/2: sTypoAscender and sTypoDescender at 68 and 70.
    if (const auto os2 = face->table(sfnt::tag("OS/2")); os2 && sfnt::fits(*os2, 68, 4)) {
      // The ascender must be positive and above the descender to count. At 2048 units per em, 1536
      // and -512 give 750 and -250; a positive descender becomes 0.
      const double a = sfnt::s16(*os2, 68), d = sfnt::s16(*os2, 70);
      if (a > 0 && a > d) return VerticalMetrics{a * scale, std::min(d, 0.0) * scale};
    }
    // Face::open has already filled zero hhea values from OS/2, so these may be typographic or
    // Windows metrics.
    if (face->ascender() > 0 && face->ascender() > face->descender())
      return VerticalMetrics{face->ascender() * scale, std::min<double>(face->descender(), 0.0) * scale};
    return std::nullopt;
  }
  FtMemoryFace face(bytes);
  // Reached for programs the sfnt reader refuses, such as bare CFF. The em is tested because the
  // scale divides by it.
  if (face.get() == nullptr || face.get()->units_per_EM == 0) return std::nullopt;
  const double scale = 1000.0 / face.get()->units_per_EM;
  const double a = face.get()->ascender, d = face.get()->descender;
  if (!(a > 0 && a > d)) return std::nullopt;
  return VerticalMetrics{a * scale, std::min(d, 0.0) * scale};
}

}  // namespace pagewren::fonts::program
