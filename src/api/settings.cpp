/*
 * Passes the annotation stem to the edit layer and keeps the subset-font switch in one atomic
 * flag, relaxed since it orders no other data.
 */
#include "api/settings.h"

#include <atomic>

#include "edit/annot_stem.h"
#include "text/subset_names.h"

namespace pagewren::api {

std::string annot_stem(std::optional<std::string_view> stem) { return edit::annot::annot_stem(stem); }

bool subset_fontnames() { return text::subset_fontnames.load(std::memory_order_relaxed); }

void set_subset_fontnames(bool on) { text::subset_fontnames.store(on, std::memory_order_relaxed); }

}  // namespace pagewren::api
