#pragma once
// The few HarfBuzz entry points the OpenType subsetter uses, declared here
// from the library's documented C interface (opaque object types, plain
// integers for its enumerations) so that the build needs no HarfBuzz
// headers. The library, libharfbuzz-subset (whose dependencies bring the
// blob and face functions), is opened on first use like the codecs (see
// platform/shared_library.h); a process that never subsets an OpenType
// program never maps it.
//
// Locking: the table is filled once, by the first caller, and only read
// afterwards. The HarfBuzz objects a caller makes are its own.
#include <cstdint>
#include <string>

namespace pagewren::platform {
class SharedLibrary;
}

extern "C" {
struct hb_blob_t;
struct hb_face_t;
struct hb_set_t;
struct hb_subset_input_t;
struct hb_subset_plan_t;
struct hb_map_t;
}

namespace pagewren::fonts::harfbuzz {

// hb_memory_mode_t: the caller keeps the bytes unchanged while HarfBuzz
// reads them.
inline constexpr int kMemoryModeReadonly = 1;
// hb_subset_sets_t members.
inline constexpr int kSetGlyphIndex = 0;
inline constexpr int kSetDropTableTag = 3;
// hb_subset_flags_t: glyph ids of the source stay the ids of the subset.
inline constexpr unsigned kFlagRetainGids = 0x2u;
// hb_map_get's answer for a key the map does not hold.
inline constexpr std::uint32_t kMapValueInvalid = 0xFFFFFFFFu;

struct SubsetCalls {
  hb_blob_t* (*hb_blob_create)(const char* data, unsigned length, int mode, void* user_data,
                               void (*destroy)(void*)) = nullptr;
  void (*hb_blob_destroy)(hb_blob_t* blob) = nullptr;
  const char* (*hb_blob_get_data)(hb_blob_t* blob, unsigned* length) = nullptr;
  hb_face_t* (*hb_face_create)(hb_blob_t* blob, unsigned index) = nullptr;
  void (*hb_face_destroy)(hb_face_t* face) = nullptr;
  hb_blob_t* (*hb_face_reference_blob)(hb_face_t* face) = nullptr;
  void (*hb_set_add)(hb_set_t* set, std::uint32_t value) = nullptr;
  hb_subset_input_t* (*hb_subset_input_create_or_fail)() = nullptr;
  void (*hb_subset_input_destroy)(hb_subset_input_t* input) = nullptr;
  hb_set_t* (*hb_subset_input_set)(hb_subset_input_t* input, int set_type) = nullptr;
  void (*hb_subset_input_set_flags)(hb_subset_input_t* input, unsigned flags) = nullptr;
  hb_face_t* (*hb_subset_or_fail)(hb_face_t* source, const hb_subset_input_t* input) = nullptr;
  // The plan of a subset, for callers that need to know where each glyph
  // went.
  hb_subset_plan_t* (*hb_subset_plan_create_or_fail)(hb_face_t* face, const hb_subset_input_t* input) = nullptr;
  hb_face_t* (*hb_subset_plan_execute_or_fail)(hb_subset_plan_t* plan) = nullptr;
  void (*hb_subset_plan_destroy)(hb_subset_plan_t* plan) = nullptr;
  const hb_map_t* (*hb_subset_plan_old_to_new_glyph_mapping)(const hb_subset_plan_t* plan) = nullptr;
  std::uint32_t (*hb_map_get)(const hb_map_t* map, std::uint32_t key) = nullptr;

  bool bind(platform::SharedLibrary& lib);
};

// The table, opening the library on the first call; null when it cannot be
// used (`why`, when given, then names the library and what failed).
const SubsetCalls* subset_calls(std::string* why = nullptr);

}  // namespace pagewren::fonts::harfbuzz
