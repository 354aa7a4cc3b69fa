/*
 * Lists a page's vector paths by passing its store handle and index on to the two collectors in
 * content::page_drawings.
 */
#include "api/drawings.h"

#include <optional>

#include "content/page_drawings.h"

namespace pagewren::api {

std::vector<DrawingPath> get_drawings(const Page& page) {
  return content::page_drawings::get_drawings(page.store, page.index);
}

std::vector<DrawingPath> get_cdrawings(const Page& page) {
  return content::page_drawings::collect_drawings(page.store, page.index, std::nullopt);
}

}  // namespace pagewren::api
