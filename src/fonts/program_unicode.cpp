#include "fonts/program_unicode.h"

#include <algorithm>

#include "fonts/ft_library.h"
#include "fonts/glyph_list.h"

namespace pagewren::fonts::program {
namespace {

// Values a character map may give a glyph that say nothing of its text:
// control characters (fonts map CR and TAB to their space glyph) and
// what is not a Unicode scalar value.
bool telling(FT_ULong u) {
  if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return false;
  return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

}  // namespace

bool ProgramUnicode::text(std::uint32_t index, std::u32string& out) const {
  out.clear();
  if (index + std::size_t{1} >= begin_.size()) return false;
  const std::uint32_t b = begin_[index];
  const std::uint32_t e = begin_[index + 1];
  if (b == e) return false;
  out.assign(pool_, b, e - b);
  return true;
}

std::optional<ProgramUnicode> ProgramUnicode::read(std::span<const std::uint8_t> program) {
  FtMemoryFace face(program);
  FT_Face f = face.get();
  if (f == nullptr || f->num_glyphs <= 0) return std::nullopt;
  const std::size_t glyphs = std::min<std::size_t>(static_cast<std::size_t>(f->num_glyphs), kMaxProgramGlyphs);
  std::vector<std::u32string> texts(glyphs);

  // Each glyph's smallest Unicode value over the Unicode character maps.
  if (FT_IS_SFNT(f)) {
    std::vector<char32_t> best(glyphs, 0);
    for (FT_Int i = 0; i < f->num_charmaps; ++i) {
      FT_CharMap cm = f->charmaps[i];
      if (!is_unicode_charmap(cm) || ft().FT_Set_Charmap(f, cm) != 0) continue;
      FT_UInt gid = 0;
      for (FT_ULong u = ft().FT_Get_First_Char(f, &gid); gid != 0; u = ft().FT_Get_Next_Char(f, u, &gid)) {
        if (gid < glyphs && telling(u) && (best[gid] == 0 || u < best[gid])) best[gid] = static_cast<char32_t>(u);
      }
    }
    for (std::size_t g = 0; g < glyphs; ++g) {
      if (best[g] != 0) texts[g].assign(1, best[g]);
    }
  }
  // Glyph names for the glyphs the maps leave without text.
  if (FT_HAS_GLYPH_NAMES(f)) {
    char name[128];
    for (std::size_t g = 1; g < glyphs; ++g) {
      if (!texts[g].empty()) continue;
      if (ft().FT_Get_Glyph_Name(f, static_cast<FT_UInt>(g), name, sizeof name) != 0 || name[0] == 0) continue;
      auto t = agl::glyph_name_to_text(name, agl::DingbatsNames::Skip);
      if (!t) continue;
      std::erase(*t, U'\0');
      if (t->size() > kMaxGlyphText) t->resize(kMaxGlyphText);
      texts[g] = std::move(*t);
    }
  }

  ProgramUnicode out;
  // An OpenType program with a CID-keyed CFF is reached by CID: move each
  // glyph's text to its CID.
  FT_Bool cid_keyed = 0;
  if (FT_IS_SFNT(f) && ft().FT_Get_CID_Is_Internally_CID_Keyed(f, &cid_keyed) == 0 && cid_keyed) {
    std::vector<std::u32string> by_cid;
    for (std::size_t g = 0; g < glyphs; ++g) {
      if (texts[g].empty()) continue;
      FT_UInt cid = 0;
      if (ft().FT_Get_CID_From_Glyph_Index(f, static_cast<FT_UInt>(g), &cid) != 0 || cid >= kMaxProgramGlyphs)
        continue;
      if (cid >= by_cid.size()) by_cid.resize(cid + 1);
      if (by_cid[cid].empty()) by_cid[cid] = std::move(texts[g]);
    }
    texts = std::move(by_cid);
    out.key_ = Key::Cid;
  }

  out.begin_.reserve(texts.size() + 1);
  for (const std::u32string& t : texts) {
    out.begin_.push_back(static_cast<std::uint32_t>(out.pool_.size()));
    out.pool_ += t;
    out.count_ += t.empty() ? 0 : 1;
  }
  out.begin_.push_back(static_cast<std::uint32_t>(out.pool_.size()));
  if (out.count_ == 0) return std::nullopt;
  return out;
}

}  // namespace pagewren::fonts::program
