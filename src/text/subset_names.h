#pragma once
// The process-wide raw-subset-names switch behind Tools.set_subset_fontnames.
#include <atomic>

namespace pagewren::text {

// When on, the outputs that report font names (text dictionaries, JSON, text
// traces) show the subset-tagged names. Off at start; readers take one plain
// load at the start of an output, so a change during an output does not
// affect it.
inline std::atomic<bool> subset_fontnames{false};

}  // namespace pagewren::text
