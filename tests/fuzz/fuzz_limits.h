#pragma once
// Limits shared by the fuzz targets: the library's bounds, tightened so that
// a legitimately large (but bounded) output does not exhaust the fuzzer's
// memory or time budget and hide the inputs that matter.
#include <cstdint>

#include "core/error.h"

namespace pagewren::fuzz {

// Pixels an image target takes through its later stages: a small input may
// legitimately name a canvas of hundreds of megapixels, which under the
// sanitizers takes longer than the fuzzer's per-input timeout and teaches it
// nothing new.
inline constexpr std::uint64_t kFuzzPixels = std::uint64_t{1} << 22;

inline core::Limits fuzz_limits() {
  core::Limits l;
  l.max_decompressed_stream = 8u << 20;
  l.max_objects = 1u << 16;
  l.max_objstm_objects = 1u << 14;
  return l;
}

}  // namespace pagewren::fuzz
