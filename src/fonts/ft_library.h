#pragma once
// FreeType access shared by the font code: the calling thread's library,
// faces over font bytes in memory and the test for character maps that
// count as Unicode.
#include <cstdint>
#include <limits>
#include <span>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

namespace pagewren::fonts {

// FreeType libraries may not be shared between threads without a lock, so
// each thread gets its own, released when the thread ends. nullptr when
// FreeType fails to start.
inline FT_Library thread_ft_library() {
  struct Holder {
    FT_Library lib = nullptr;
    Holder() {
      if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Holder() {
      if (lib) FT_Done_FreeType(lib);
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
    if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) face_ = nullptr;
  }
  ~FtMemoryFace() {
    if (face_) FT_Done_Face(face_);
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
    const FT_Long format = FT_Get_CMap_Format(cm);
    return format == 12 || format == 13;
  }
  return false;
}

}  // namespace pagewren::fonts
