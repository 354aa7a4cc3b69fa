#include "fonts/font.h"
#include "fonts/ft_library.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include "core/utf8.h"
#include "fonts/sfnt.h"
#include "fonts/encodings.h"
#include "fonts/glyph_list.h"

namespace pagewren::fonts {
namespace {

constexpr std::uint32_t kUnicodeEnd = 0x110000;

bool is_scalar(std::uint32_t v) { return v < kUnicodeEnd && (v < 0xD800 || v > 0xDFFF); }

// A face parsed from program bytes (not copied) for the duration of one call.
class Face {
 public:
  Face(std::span<const std::uint8_t> bytes, std::uint32_t face_index) {
    FT_Library lib = thread_ft_library();
    if (lib == nullptr || bytes.empty() || face_index > 0xFFFF ||
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
      return;
    if (ft().FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                static_cast<FT_Long>(face_index), &face_) != 0) {
      face_ = nullptr;
      return;
    }
    if (!FT_IS_SFNT(face_)) {  // Type 1, bare CFF, bitmap formats: not a program we take
      ft().FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) ft().FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  explicit operator bool() const { return face_ != nullptr; }
  FT_Face get() const { return face_; }

  // Character maps that count as Unicode: platform 0; Windows Unicode BMP;
  // Windows UCS-4 in format 12 or 13. Of several maps with the same
  // platform and encoding only the first counts, which bounds the work a
  // table of many copies can cause.
  std::vector<FT_CharMap> unicode_maps() const {
    std::vector<FT_CharMap> out;
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
      FT_CharMap cm = face_->charmaps[i];
      if (!is_unicode_charmap(cm)) continue;
      const bool repeated = std::any_of(out.begin(), out.end(), [&](FT_CharMap o) {
        return o->platform_id == cm->platform_id && o->encoding_id == cm->encoding_id;
      });
      if (!repeated) out.push_back(cm);
    }
    return out;
  }

  // The glyph of the first Unicode map, in table order, that maps c.
  FT_UInt glyph_for(std::uint32_t c) const {
    for (FT_CharMap cm : unicode_maps()) {
      if (ft().FT_Set_Charmap(face_, cm) != 0) continue;
      if (FT_UInt g = ft().FT_Get_Char_Index(face_, c)) return g;
    }
    return 0;
  }

 private:
  FT_Face face_ = nullptr;
};

// Name-table text as UTF-8. UTF-16BE for the Unicode platform, Windows and
// ISO 10646; Mac Roman for Macintosh Roman; ISO 8859-1 for ISO Latin-1;
// anything else byte by byte, ASCII kept. Ill-formed units (an odd final
// byte, an unpaired surrogate, a byte the encoding does not define) become
// U+FFFD, so every record decodes.
std::string decode_name(const FT_SfntName& rec) {
  std::string out;
  const FT_Byte* s = rec.string;
  const FT_UInt n = rec.string_len;
  const bool mac_roman = rec.platform_id == TT_PLATFORM_MACINTOSH && rec.encoding_id == TT_MAC_ID_ROMAN;
  const bool latin1 = rec.platform_id == TT_PLATFORM_ISO && rec.encoding_id == TT_ISO_ID_8859_1;
  const bool ascii = (rec.platform_id == TT_PLATFORM_ISO && rec.encoding_id == TT_ISO_ID_7BIT_ASCII) ||
                     (rec.platform_id == TT_PLATFORM_MACINTOSH && !mac_roman) ||
                     rec.platform_id >= TT_PLATFORM_CUSTOM;
  if (mac_roman || latin1 || ascii) {
    for (FT_UInt k = 0; k < n; ++k) {
      const FT_Byte b = s[k];
      char32_t u = 0xFFFD;
      if (b < 0x80 || latin1) {
        u = b;
      } else if (mac_roman) {
        const std::string_view glyph = fontdata::macroman_glyph_names()[b];
        if (auto c = agl::glyph_name_first_char(glyph)) u = *c;
      }
      core::append_utf8(out, u);
    }
    return out;
  }
  out = core::utf16be_to_utf8(core::BytesView(reinterpret_cast<const char*>(s), n));
  if (n % 2 != 0) core::append_utf8(out, 0xFFFD);
  return out;
}

// Text of the first name record with this ID on platform 0, or platform 3
// with encoding 0 or 1; failing that, of the first record with this ID on
// any platform. Nothing when the table has no such record.
std::optional<std::string> name_record(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = ft().FT_Get_Sfnt_Name_Count(face);
  std::optional<FT_SfntName> any;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName rec;
    if (ft().FT_Get_Sfnt_Name(face, i, &rec) != 0 || rec.name_id != name_id) continue;
    const bool unicode = rec.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                         (rec.platform_id == TT_PLATFORM_MICROSOFT && rec.encoding_id <= 1);
    if (unicode) return decode_name(rec);
    if (!any) any = rec;
  }
  if (any) return decode_name(*any);
  return std::nullopt;
}

// Width of a code point in thousandths of an em: the table's width for the
// printable ASCII codes and, through their WinAnsi glyph names, for 160..255;
// the table's default width for everything else.
std::uint16_t table_width(const WidthTable& table, std::uint32_t c) {
  if ((c >= 32 && c <= 126) || (c >= 160 && c <= 255)) return std_widths::char_width(table, c);
  return table.default_width;
}

// Glyphs a metrics-only handle covers without a program.
bool standard_has_glyph(std::string_view standard_name, std::uint32_t c) {
  if (!is_scalar(c)) return false;
  return (c >= 32 && c <= 126) || (c >= 160 && c <= 255) || standard_name == "Symbol";
}

}  // namespace

Font Font::standard(std::string_view name) {
  Font f;
  f.standard_name_ = fontsubst::canonical_standard_name(name);
  f.widths_ = std_widths::table_for(f.standard_name_);
  if (f.widths_ == nullptr) f.widths_ = std_widths::table_for("Helvetica");
  f.name_ = std::string(f.standard_name_);
  f.metrics_ = fontsubst::standard_metrics(f.standard_name_);
  return f;
}

std::uint32_t Font::face_count(std::span<const std::uint8_t> program) {
  const sfnt::BytesView bytes(reinterpret_cast<const char*>(program.data()), program.size());
  if (!sfnt::Directory::open(bytes, 0)) return 0;
  if (!sfnt::is_collection(bytes)) return 1;
  return sfnt::u32(bytes, 8);
}

std::expected<Font, FontError> Font::from_program(std::span<const std::uint8_t> program,
                                                  std::string_view name, std::uint32_t face_index) {
  // Only what embedding takes too: sfnt files and collections (no WOFF or
  // WOFF2, which the outline library would also open).
  const std::uint32_t faces = face_count(program);
  Face face(faces != 0 ? program : std::span<const std::uint8_t>(), face_index);
  if (!face) {
    if (faces != 0 && face_index >= faces) {
      return std::unexpected(FontError::unsupported_program(
          "face index " + std::to_string(face_index) + " out of range: the file has " + std::to_string(faces) +
          (faces == 1 ? " face" : " faces")));
    }
    return std::unexpected(FontError::unsupported_program(
        "not a TrueType (/FontFile2) or OpenType-CFF (/FontFile3) sfnt"));
  }
  Font f = standard(name);
  if (auto family = name_record(face.get(), TT_NAME_ID_FONT_FAMILY)) {
    f.name_ = std::move(*family);
    if (auto sub = name_record(face.get(), TT_NAME_ID_FONT_SUBFAMILY); sub && !sub->empty()) {
      f.name_ += ' ';
      f.name_ += *sub;
    }
  } else if (auto full = name_record(face.get(), TT_NAME_ID_FULL_NAME)) {
    f.name_ = std::move(*full);
  } else {
    f.name_ = std::string(name);
  }
  f.program_ = std::make_shared<const std::vector<std::uint8_t>>(program.begin(), program.end());
  f.face_index_ = face_index;
  return f;
}

bool Font::has_glyph(std::uint32_t c) const {
  if (!is_scalar(c)) return false;
  if (program_) {
    Face face(*program_, face_index_);
    if (face) return face.glyph_for(c) != 0;
  }
  return standard_has_glyph(standard_name_, c);
}

std::optional<std::vector<double>> Font::program_advances(std::span<const char32_t> chars) const {
  if (!program_) return std::nullopt;
  const sfnt::BytesView bytes(reinterpret_cast<const char*>(program_->data()), program_->size());
  const auto face = sfnt::Face::open(bytes, face_index_);
  if (!face) return std::nullopt;
  const std::vector<sfnt::CmapSubtable> maps = face->unicode_subtables();
  const double upem = face->units_per_em() == 0 ? 1.0 : static_cast<double>(face->units_per_em());
  std::vector<double> out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    const std::uint16_t g = is_scalar(c) ? sfnt::unicode_glyph(maps, c) : 0;
    out.push_back(face->advance(g).value_or(0) / upem);
  }
  return out;
}

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

}  // namespace

double Font::glyph_advance(std::uint32_t c) const {
  const char32_t one = static_cast<char32_t>(c);
  if (auto adv = program_advances(std::span<const char32_t>(&one, 1))) return adv->front();
  return table_width(*widths_, c) / 1000.0;
}

double Font::text_length(std::string_view text, double size) const {
  double sum = 0.0;
  if (auto adv = program_advances(code_points(text))) {
    for (double a : *adv) sum += a * size;
    return sum;
  }
  core::for_each_code_point(text, [&](char32_t c) { sum += table_width(*widths_, c) / 1000.0 * size; });
  return sum;
}

std::vector<double> Font::char_lengths(std::string_view text, double size) const {
  if (auto adv = program_advances(code_points(text))) {
    for (double& a : *adv) a *= size;
    return std::move(*adv);
  }
  std::vector<double> out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](char32_t c) { out.push_back(table_width(*widths_, c) / 1000.0 * size); });
  return out;
}

std::array<double, 4> Font::glyph_bbox(std::uint32_t c) const {
  constexpr std::array<double, 4> kEmpty{0, 0, 0, 0};
  if (!is_scalar(c)) return kEmpty;
  if (program_) {
    Face face(*program_, face_index_);
    if (face) {
      const FT_UInt g = face.glyph_for(c);
      if (g == 0) return kEmpty;
      FT_Face f = face.get();
      if (ft().FT_Load_Glyph(f, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return kEmpty;
      if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f->glyph->outline.n_points == 0) return kEmpty;
      FT_BBox box;
      ft().FT_Outline_Get_CBox(&f->glyph->outline, &box);
      const double upem = f->units_per_EM == 0 ? 1.0 : static_cast<double>(f->units_per_EM);
      return {box.xMin / upem, box.yMin / upem, box.xMax / upem, box.yMax / upem};
    }
  }
  return standard_has_glyph(standard_name_, c) ? metrics_.bbox : kEmpty;
}

std::vector<std::uint32_t> Font::valid_codepoints() const {
  std::vector<std::uint32_t> out;
  if (program_) {
    Face face(*program_, face_index_);
    if (face) {
      // Marked in a bit set of the Unicode range: a hostile map may claim
      // every code (up to 2^32) in each of its subtables.
      std::vector<bool> mapped(kUnicodeEnd);
      FT_Face f = face.get();
      for (FT_CharMap cm : face.unicode_maps()) {
        if (ft().FT_Set_Charmap(f, cm) != 0) continue;
        FT_UInt g = 0;
        for (FT_ULong c = ft().FT_Get_First_Char(f, &g); g != 0 && c < kUnicodeEnd; c = ft().FT_Get_Next_Char(f, c, &g)) {
          mapped[c] = true;
        }
      }
      for (std::uint32_t c = 0; c < kUnicodeEnd; ++c) {
        if (mapped[c]) out.push_back(c);
      }
      return out;
    }
  }
  const EncodingId id = standard_name_ == "ZapfDingbats" ? EncodingId::ZapfDingbatsBuiltin
                        : standard_name_ == "Symbol"     ? EncodingId::SymbolBuiltin
                                                         : EncodingId::WinAnsiEncoding;
  for (std::string_view glyph : fontdata::encoding_table(id)) {
    if (glyph.empty()) continue;
    if (auto ch = agl::glyph_name_first_char(glyph)) out.push_back(static_cast<std::uint32_t>(*ch));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint32_t Font::glyph_count() const {
  if (program_) {
    Face face(*program_, face_index_);
    if (face && face.get()->num_glyphs >= 0) return static_cast<std::uint32_t>(face.get()->num_glyphs);
  }
  return metrics_.glyph_count;
}

}  // namespace pagewren::fonts
