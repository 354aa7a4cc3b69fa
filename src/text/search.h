#pragma once
// Text search over one text page: case-insensitive, on composed text, with
// every run of white space (line ends included) matching one space. Each
// occurrence reports one quad per text line it touches.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/textpage.h"

namespace pagewren::text::search {

struct SearchOptions {
  // Only line rectangles overlapping the clip (positive-area intersection)
  // are reported; they are not cut to it.
  std::optional<Rect> clip;
  // Maximum number of reported occurrences; 0 means no limit.
  std::uint64_t hit_max = 0;
};

// Quads (upper left, upper right, lower left, lower right of each line
// rectangle) in text order: occurrence by occurrence, then line by line.
// Never fails; an empty needle or page gives no quads.
std::vector<Quad> search_text_page(const TextPage& page, std::string_view needle, const SearchOptions& options = {});

}  // namespace pagewren::text::search
