#pragma once
// The vector paths a page paints, as drawing records: in the page's default
// user space, or mapped into its display space (top-left origin, y down,
// /Rotate applied). Paths in form XObjects are included, paths in hidden
// optional content are not; annotation appearances are not run.
#include <cstdint>
#include <optional>
#include <vector>

#include "content/interp.h"
#include "core/geometry.h"
#include "core/store.h"

namespace pagewren::content::page_drawings {

// The page at `index` mapped into display space; empty for a page that
// cannot be found.
std::vector<interp::CapturedPath> get_drawings(const core::StoreHandle& store, std::uint64_t index);

// The page's painted paths, mapped through `matrix` when one is given.
std::vector<interp::CapturedPath> collect_drawings(const core::StoreHandle& store, std::uint64_t index,
                                                   std::optional<core::Matrix> matrix);

// The display-space matrix of a page: from its normalised CropBox and its
// rotation (0, 90, 180 or 270).
core::Matrix display_matrix(core::Rect cropbox, int rotation);

// The page's /Rotate: an Integer multiple of 90 reduced into 0..359; 0 for
// anything else.
int page_rotation(core::DocumentStore& store, core::ObjectRef page);

interp::CapturedPath transform_drawing(const interp::CapturedPath& path, const std::optional<core::Matrix>& matrix);
std::vector<interp::CapturedPath> transform_drawings(const std::vector<interp::CapturedPath>& paths,
                                                     const std::optional<core::Matrix>& matrix);
std::vector<interp::PathItem> transform_path_items(const std::vector<interp::PathItem>& items,
                                                   const std::optional<core::Matrix>& matrix);

}  // namespace pagewren::content::page_drawings
