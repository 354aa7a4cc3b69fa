// The Tools class: utility switches and diagnostics of the mirrored interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "python/frame.h"

namespace pagewren::pyapi {

struct Tools {
  // Changed atomically under a shared borrow.
  mutable std::atomic<std::uint64_t> ids{0};            // gen_id counter
  mutable std::atomic<bool> small_glyph_heights{false};  // recorded, advisory
};

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::Tools, true);
