#pragma once
// The page's painted paths mapped into the space of its text page, where the
// table finder meets them with the page's words.
#include <span>
#include <vector>

#include "content/interp.h"
#include "core/geometry.h"

namespace pagewren::text::tables {

// One new record per path, in order: every item mapped through `matrix`
// (a rectangle becomes the box of its four mapped corners, so it stays
// axis-aligned; a line keeps its direction), the bounding rectangle and the
// clip bounds the boxes of their four mapped corners (NaN coordinates take
// no part), every other field copied (the line width is not scaled). Never
// fails.
std::vector<content::interp::CapturedPath> paths_to_table_space(std::span<const content::interp::CapturedPath> paths,
                                                                const core::Matrix& matrix);

// The same function under the name other parts of the system use for it.
inline std::vector<content::interp::CapturedPath> word_records_for_tables(
    std::span<const content::interp::CapturedPath> paths, const core::Matrix& matrix) {
  return paths_to_table_space(paths, matrix);
}

}  // namespace pagewren::text::tables
