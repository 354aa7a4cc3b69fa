#pragma once
// The calling thread's FreeType library. FreeType libraries may not be
// shared between threads without a lock, so each thread gets its own,
// released when the thread ends. nullptr when FreeType fails to start.
#include <ft2build.h>
#include FT_FREETYPE_H

namespace pagewren::fonts {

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

}  // namespace pagewren::fonts
