/*
 * Keeps one process-wide table of FreeType entry points, built on first use; the table and its
 * error text are both read from that same object.
 */
#include "fonts/ft_library.h"

#include "platform/shared_library.h"

namespace pagewren::fonts {

bool FreeTypeCalls::bind(platform::SharedLibrary& lib) {
// The member's own spelling becomes the symbol name, so a field must be named exactly like the
// FreeType function it holds.
#define PW_BIND(entry) lib.bind(entry, #entry)
  // The chain stops at the first failure, leaving later pointers null.
  return PW_BIND(FT_Init_FreeType) && PW_BIND(FT_Done_FreeType) && PW_BIND(FT_New_Memory_Face) && PW_BIND(FT_Open_Face) && PW_BIND(FT_Done_Face) && PW_BIND(FT_Get_Module) && PW_BIND(FT_Get_CMap_Format) && PW_BIND(FT_Set_Charmap) && PW_BIND(FT_Get_Char_Index) && PW_BIND(FT_Get_First_Char) && PW_BIND(FT_Get_Next_Char) && PW_BIND(FT_Get_Name_Index) && PW_BIND(FT_Get_Glyph_Name) && PW_BIND(FT_Get_Font_Format) && PW_BIND(FT_Get_Sfnt_Name_Count) && PW_BIND(FT_Get_Sfnt_Name) && PW_BIND(FT_Load_Sfnt_Table) && PW_BIND(FT_Load_Glyph) && PW_BIND(FT_Outline_Get_CBox) && PW_BIND(FT_Outline_Decompose) && PW_BIND(FT_Get_CID_Is_Internally_CID_Keyed) && PW_BIND(FT_Get_CID_From_Glyph_Index);
#undef PW_BIND
}

namespace {

const platform::LibraryTable<FreeTypeCalls>& freetype() {
  // Concurrent first callers wait here until one has finished constructing it.
  static const platform::LibraryTable<FreeTypeCalls> lib(PAGEWREN_FREETYPE_SONAME);
  return lib;
}

}  // namespace

const FreeTypeCalls* freetype_calls() { return freetype().get(); }

const std::string& freetype_error() { return freetype().error(); }

}  // namespace pagewren::fonts
