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
#include "fonts/encodings.h"
#include "fonts/glyph_list.h"

namespace pagewren::fonts {
namespace {

bool is_scalar(std::uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// A face parsed from program bytes (not copied) for the duration of one call.
class Face {
 public:
  explicit Face(std::span<const std::uint8_t> bytes) {
    FT_Library lib = thread_ft_library();
    if (lib == nullptr || bytes.empty() ||
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
      return;
    if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    if (!FT_IS_SFNT(face_)) {  // Type 1, bare CFF, bitmap formats: not a program we take
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  explicit operator bool() const { return face_ != nullptr; }
  FT_Face get() const { return face_; }

  // Character maps that count as Unicode: platform 0; Windows Unicode BMP;
  // Windows UCS-4 in format 12 or 13.
  bool is_unicode_map(FT_CharMap cm) const {
    if (cm->platform_id == TT_PLATFORM_APPLE_UNICODE) return true;
    if (cm->platform_id != TT_PLATFORM_MICROSOFT) return false;
    if (cm->encoding_id == TT_MS_ID_UNICODE_CS) return true;
    if (cm->encoding_id == TT_MS_ID_UCS_4) {
      const FT_Long format = FT_Get_CMap_Format(cm);
      return format == 12 || format == 13;
    }
    return false;
  }

  // The glyph of the first Unicode map, in table order, that maps c.
  FT_UInt glyph_for(std::uint32_t c) const {
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
      FT_CharMap cm = face_->charmaps[i];
      if (!is_unicode_map(cm) || FT_Set_Charmap(face_, cm) != 0) continue;
      if (FT_UInt g = FT_Get_Char_Index(face_, c)) return g;
    }
    return 0;
  }

 private:
  FT_Face face_ = nullptr;
};

// Text of the first name record with this ID on platform 0, or platform 3
// with encoding 0 or 1, decoded from UTF-16BE into UTF-8. Nothing when there
// is no such record or it does not decode.
std::optional<std::string> name_record(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName rec;
    if (FT_Get_Sfnt_Name(face, i, &rec) != 0 || rec.name_id != name_id) continue;
    const bool usable = rec.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                        (rec.platform_id == TT_PLATFORM_MICROSOFT && rec.encoding_id <= 1);
    if (!usable) continue;
    if (rec.string_len % 2 != 0) return std::nullopt;
    std::string out;
    for (FT_UInt k = 0; k < rec.string_len; k += 2) {
      char32_t u = static_cast<char32_t>(rec.string[k] << 8 | rec.string[k + 1]);
      if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (k + 3 >= rec.string_len) return std::nullopt;
        const char32_t lo = static_cast<char32_t>(rec.string[k + 2] << 8 | rec.string[k + 3]);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        k += 2;
      }
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | u >> 6));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | u >> 12));
        out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | u >> 18));
        out.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    return out;
  }
  return std::nullopt;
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

std::expected<Font, FontError> Font::from_program(std::span<const std::uint8_t> program,
                                                  std::string_view name) {
  Face face(program);
  if (!face) {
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
  return f;
}

bool Font::has_glyph(std::uint32_t c) const {
  if (!is_scalar(c)) return false;
  if (program_) {
    Face face(*program_);
    if (face) return face.glyph_for(c) != 0;
  }
  return standard_has_glyph(standard_name_, c);
}

double Font::glyph_advance(std::uint32_t c) const {
  if (!is_scalar(c)) return widths_->default_width / 1000.0;
  return std_widths::char_width(*widths_, c) / 1000.0;
}

double Font::text_length(std::string_view text, double size) const {
  double sum = 0.0;
  core::for_each_code_point(text, [&](char32_t c) { sum += std_widths::char_width(*widths_, c) / 1000.0 * size; });
  return sum;
}

std::vector<double> Font::char_lengths(std::string_view text, double size) const {
  std::vector<double> out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](char32_t c) { out.push_back(std_widths::char_width(*widths_, c) / 1000.0 * size); });
  return out;
}

std::array<double, 4> Font::glyph_bbox(std::uint32_t c) const {
  constexpr std::array<double, 4> kEmpty{0, 0, 0, 0};
  if (!is_scalar(c)) return kEmpty;
  if (program_) {
    Face face(*program_);
    if (face) {
      const FT_UInt g = face.glyph_for(c);
      if (g == 0) return kEmpty;
      FT_Face f = face.get();
      if (FT_Load_Glyph(f, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return kEmpty;
      if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f->glyph->outline.n_points == 0) return kEmpty;
      FT_BBox box;
      FT_Outline_Get_CBox(&f->glyph->outline, &box);
      const double upem = f->units_per_EM == 0 ? 1.0 : static_cast<double>(f->units_per_EM);
      return {box.xMin / upem, box.yMin / upem, box.xMax / upem, box.yMax / upem};
    }
  }
  return standard_has_glyph(standard_name_, c) ? metrics_.bbox : kEmpty;
}

std::vector<std::uint32_t> Font::valid_codepoints() const {
  std::vector<std::uint32_t> out;
  bool from_program = false;
  if (program_) {
    Face face(*program_);
    if (face) {
      from_program = true;
      FT_Face f = face.get();
      for (FT_Int i = 0; i < f->num_charmaps; ++i) {
        FT_CharMap cm = f->charmaps[i];
        if (!face.is_unicode_map(cm) || FT_Set_Charmap(f, cm) != 0) continue;
        FT_UInt g = 0;
        for (FT_ULong c = FT_Get_First_Char(f, &g); g != 0; c = FT_Get_Next_Char(f, c, &g)) {
          out.push_back(static_cast<std::uint32_t>(c));
        }
      }
    }
  }
  if (!from_program) {
    const EncodingId id = standard_name_ == "ZapfDingbats" ? EncodingId::ZapfDingbatsBuiltin
                          : standard_name_ == "Symbol"     ? EncodingId::SymbolBuiltin
                                                           : EncodingId::WinAnsiEncoding;
    for (std::string_view glyph : fontdata::encoding_table(id)) {
      if (glyph.empty()) continue;
      if (auto ch = agl::glyph_name_first_char(glyph)) out.push_back(static_cast<std::uint32_t>(*ch));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint32_t Font::glyph_count() const {
  if (program_) {
    Face face(*program_);
    if (face && face.get()->num_glyphs >= 0) return static_cast<std::uint32_t>(face.get()->num_glyphs);
  }
  return metrics_.glyph_count;
}

}  // namespace pagewren::fonts
