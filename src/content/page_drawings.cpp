/*
 * Captures the paths a page paints and optionally maps them through a matrix. get_drawings builds
 * the display matrix from the crop box and rotation, then hands over to collect_drawings, which
 * runs the capture and maps each path's items and bounding rect. Without a matrix the geometry
 * comes back as captured, and a missing store, page index or page dictionary gives an empty list.
 */
#include "content/page_drawings.h"

#include <algorithm>

#include "core/pagetree.h"

namespace pagewren::content::page_drawings {

using core::Matrix;
using core::Point;
using core::Rect;
using interp::CapturedPath;
using interp::PathItem;

int page_rotation(core::DocumentStore& store, core::ObjectRef page) { return core::pagetree::rotation(store, page); }

std::vector<PathItem> transform_path_items(const std::vector<PathItem>& items, const std::optional<Matrix>& matrix) {
  if (!matrix) return items;
  std::vector<PathItem> out;
  out.reserve(items.size());
  for (PathItem it : items) {
    // A curve maps four points; other kinds map the first two, which for a rectangle are opposite
    // corners.
    const std::size_t n = it.kind == interp::kItemCurve ? 4 : 2;
    for (std::size_t i = 0; i < n; ++i) it.points[i] = core::transform(*matrix, it.points[i]);
    if (it.kind == interp::kItemRect) {
      // A flip can swap the corners' order: under y' = 100 - y, corners (10,20) and (30,50) become
      // (10,80) and (30,50), stored again as (10,50) and (30,80).
      Rect r = core::normalized(Rect{it.points[0].x, it.points[0].y, it.points[1].x, it.points[1].y});
      it.points[0] = Point{r.x0, r.y0};
      it.points[1] = Point{r.x1, r.y1};
    }
    out.push_back(it);
  }
  return out;
}

CapturedPath transform_drawing(const CapturedPath& path, const std::optional<Matrix>& matrix) {
  CapturedPath out = path;
  if (!matrix) return out;
  out.items = transform_path_items(path.items, matrix);
  Point a = core::transform(*matrix, Point{path.rect.x0, path.rect.y0});
  Point b = core::transform(*matrix, Point{path.rect.x1, path.rect.y1});
  out.rect = core::normalized(Rect{a.x, a.y, b.x, b.y});
  return out;
}

std::vector<CapturedPath> transform_drawings(const std::vector<CapturedPath>& paths,
                                             const std::optional<Matrix>& matrix) {
  std::vector<CapturedPath> out;
  out.reserve(paths.size());
  for (const CapturedPath& p : paths) out.push_back(transform_drawing(p, matrix));
  return out;
}

std::vector<CapturedPath> collect_drawings(const core::StoreHandle& store, std::uint64_t index,
                                           std::optional<Matrix> matrix) {
  if (!store) return {};
  auto refs = core::pagetree::page_refs(*store);
  if (index >= refs.size()) return {};
  auto page = core::resolve_dict(*store, refs[index]);
  if (!page) return {};
  interp::PageCapture capture = interp::capture_page(store, *page);
  // paths is a member of a local, which a plain return would copy, so it is moved out explicitly.
  if (!matrix) return std::move(capture.paths);
  return transform_drawings(capture.paths, matrix);
}

std::vector<CapturedPath> get_drawings(const core::StoreHandle& store, std::uint64_t index) {
  if (!store) return {};
  auto refs = core::pagetree::page_refs(*store);
  // Checked here as well as in collect_drawings, because refs[index] is read below before that
  // call.
  if (index >= refs.size()) return {};
  Rect crop = core::pagetree::cropbox(*store, refs[index]);
  int rotation = page_rotation(*store, refs[index]);
  return collect_drawings(store, index, core::page_display_matrix(crop, rotation));
}

}  // namespace pagewren::content::page_drawings
