#pragma once
// The few HarfBuzz entry points that read a face's OpenType layout tables
// (here: the single substitutions of a GSUB feature), declared from the
// library's documented C interface like harfbuzz_calls.h, and opened the
// same way, through libharfbuzz-subset, whose dependencies bring them.
//
// Locking: the table is filled once, by the first caller, and only read
// afterwards. The HarfBuzz objects a caller makes are its own.
#include <cstdint>
#include <string>

// The opaque HarfBuzz types and the library's constants.
#include "fonts/harfbuzz_calls.h"

namespace pagewren::fonts::harfbuzz {

// hb_set_next starts from and ends at this value.
inline constexpr std::uint32_t kSetValueInvalid = 0xFFFFFFFFu;

inline constexpr std::uint32_t hb_tag(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 | static_cast<unsigned char>(d);
}

struct LayoutCalls {
  hb_blob_t* (*hb_blob_create)(const char* data, unsigned length, int mode, void* user_data,
                               void (*destroy)(void*)) = nullptr;
  void (*hb_blob_destroy)(hb_blob_t* blob) = nullptr;
  hb_face_t* (*hb_face_create)(hb_blob_t* blob, unsigned index) = nullptr;
  void (*hb_face_destroy)(hb_face_t* face) = nullptr;
  hb_set_t* (*hb_set_create)() = nullptr;
  void (*hb_set_destroy)(hb_set_t* set) = nullptr;
  void (*hb_set_add)(hb_set_t* set, std::uint32_t value) = nullptr;
  void (*hb_set_clear)(hb_set_t* set) = nullptr;
  int (*hb_set_next)(const hb_set_t* set, std::uint32_t* value) = nullptr;
  void (*hb_ot_layout_collect_lookups)(hb_face_t* face, std::uint32_t table_tag, const std::uint32_t* scripts,
                                       const std::uint32_t* languages, const std::uint32_t* features,
                                       hb_set_t* lookup_indexes) = nullptr;
  void (*hb_ot_layout_lookup_collect_glyphs)(hb_face_t* face, std::uint32_t table_tag, unsigned lookup_index,
                                             hb_set_t* glyphs_before, hb_set_t* glyphs_input,
                                             hb_set_t* glyphs_after, hb_set_t* glyphs_output) = nullptr;
  void (*hb_ot_layout_lookup_substitute_closure)(hb_face_t* face, unsigned lookup_index, hb_set_t* glyphs) = nullptr;

  bool bind(platform::SharedLibrary& lib);
};

// The table, opening the library on the first call; null when it cannot be
// used (`why`, when given, then names the library and what failed).
const LayoutCalls* layout_calls(std::string* why = nullptr);

}  // namespace pagewren::fonts::harfbuzz
