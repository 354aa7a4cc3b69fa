#pragma once
// FreeType access shared by the font and render code: the library itself,
// opened on first use; the calling thread's FreeType library; faces over
// font bytes in memory and the test for character maps that count as
// Unicode.
//
// FreeType is opened through the dynamic loader (see
// platform/shared_library.h) the first time a thread asks for its FreeType
// library, so that a process which never needs a font program (text
// extraction of documents in the standard fonts) never maps it, nor the
// libraries it pulls in. When it cannot be loaded, thread_ft_library() is
// null, as when FreeType fails to start, and every font road that needs it
// takes its fallback.
//
// Locking: the entry-point table is filled once (a function-local static)
// and only read afterwards; FreeType libraries are per thread.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

namespace pagewren::platform {
class SharedLibrary;
}

namespace pagewren::fonts {

// FreeType's entry points used here, typed from its own declarations.
struct FreeTypeCalls {
  decltype(&::FT_Init_FreeType) FT_Init_FreeType = nullptr;
  decltype(&::FT_Done_FreeType) FT_Done_FreeType = nullptr;
  decltype(&::FT_New_Memory_Face) FT_New_Memory_Face = nullptr;
  decltype(&::FT_Open_Face) FT_Open_Face = nullptr;
  decltype(&::FT_Done_Face) FT_Done_Face = nullptr;
  decltype(&::FT_Get_Module) FT_Get_Module = nullptr;
  decltype(&::FT_Get_CMap_Format) FT_Get_CMap_Format = nullptr;
  decltype(&::FT_Set_Charmap) FT_Set_Charmap = nullptr;
  decltype(&::FT_Get_Char_Index) FT_Get_Char_Index = nullptr;
  decltype(&::FT_Get_First_Char) FT_Get_First_Char = nullptr;
  decltype(&::FT_Get_Next_Char) FT_Get_Next_Char = nullptr;
  decltype(&::FT_Get_Name_Index) FT_Get_Name_Index = nullptr;
  decltype(&::FT_Get_Glyph_Name) FT_Get_Glyph_Name = nullptr;
  decltype(&::FT_Get_Font_Format) FT_Get_Font_Format = nullptr;
  decltype(&::FT_Get_Sfnt_Name_Count) FT_Get_Sfnt_Name_Count = nullptr;
  decltype(&::FT_Get_Sfnt_Name) FT_Get_Sfnt_Name = nullptr;
  decltype(&::FT_Load_Sfnt_Table) FT_Load_Sfnt_Table = nullptr;
  decltype(&::FT_Load_Glyph) FT_Load_Glyph = nullptr;
  decltype(&::FT_Outline_Get_CBox) FT_Outline_Get_CBox = nullptr;
  decltype(&::FT_Outline_Decompose) FT_Outline_Decompose = nullptr;
  decltype(&::FT_Get_CID_Is_Internally_CID_Keyed) FT_Get_CID_Is_Internally_CID_Keyed = nullptr;
  decltype(&::FT_Get_CID_From_Glyph_Index) FT_Get_CID_From_Glyph_Index = nullptr;

  bool bind(platform::SharedLibrary& lib);
};

// The table, opening FreeType on the first call; null when it cannot be
// loaded (freetype_error() then names the library and what failed).
const FreeTypeCalls* freetype_calls();
const std::string& freetype_error();

// For code that holds a FreeType library or face, which only exists once
// FreeType is open.
inline const FreeTypeCalls& ft() { return *freetype_calls(); }

// FreeType libraries may not be shared between threads without a lock, so
// each thread gets its own, released when the thread ends. nullptr when
// FreeType cannot be loaded or fails to start.
inline FT_Library thread_ft_library() {
  struct Holder {
    FT_Library lib = nullptr;
    Holder() {
      if (freetype_calls() == nullptr || ft().FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Holder() {
      if (lib) ft().FT_Done_FreeType(lib);
    }
  };
  thread_local Holder holder;
  return holder.lib;
}

// A face over font bytes in memory, on the calling thread's library; get()
// is nullptr when FreeType does not read the bytes. The bytes must outlive
// the face.
class FtMemoryFace {
 public:
  explicit FtMemoryFace(std::span<const std::uint8_t> bytes) {
    FT_Library lib = thread_ft_library();
    if (lib == nullptr || bytes.empty() ||
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
      return;
    if (ft().FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0)
      face_ = nullptr;
  }
  ~FtMemoryFace() {
    if (face_) ft().FT_Done_Face(face_);
  }
  FtMemoryFace(const FtMemoryFace&) = delete;
  FtMemoryFace& operator=(const FtMemoryFace&) = delete;

  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// Unicode maps: platform 0; Windows Unicode BMP; Windows UCS-4 in format 12
// or 13.
inline bool is_unicode_charmap(FT_CharMap cm) {
  if (cm->platform_id == TT_PLATFORM_APPLE_UNICODE) return true;
  if (cm->platform_id != TT_PLATFORM_MICROSOFT) return false;
  if (cm->encoding_id == TT_MS_ID_UNICODE_CS) return true;
  if (cm->encoding_id == TT_MS_ID_UCS_4) {
    const FT_Long format = ft().FT_Get_CMap_Format(cm);
    return format == 12 || format == 13;
  }
  return false;
}

}  // namespace pagewren::fonts
