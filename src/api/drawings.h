#pragma once
// The vector paths a page paints, one record per painting operator, for the
// drawing listings: in the page's default user space, or in its display
// space (origin at the top-left corner of the crop box, y down, /Rotate
// applied; widths are not scaled).
//
// Never fails: a page that no longer exists or cannot be read gives an
// empty list. Runs on the caller's thread on its own share of the store.
#include <vector>

#include "api/document.h"
#include "content/interp.h"

namespace pagewren::api {

// dashes, items, stroke and fill colours (0xRRGGBB), rect, width,
// closePath, even_odd and the paint type (stroke, fill, or both).
using DrawingPath = content::interp::CapturedPath;
// A line (two points), a cubic curve (four) or a rectangle (two corners).
using PathItem = content::interp::PathItem;
inline constexpr auto kPathLine = content::interp::kItemLine;
inline constexpr auto kPathCurve = content::interp::kItemCurve;
inline constexpr auto kPathRect = content::interp::kItemRect;
using PaintType = content::interp::PaintType;
inline constexpr auto kPaintStroke = content::interp::kPaintStroke;
inline constexpr auto kPaintFill = content::interp::kPaintFill;

// In display space.
std::vector<DrawingPath> get_drawings(const Page& page);
// In default user space, as painted.
std::vector<DrawingPath> get_cdrawings(const Page& page);

}  // namespace pagewren::api
