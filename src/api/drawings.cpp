#include "api/drawings.h"

#include <optional>

#include "text/page_drawings.h"

namespace pagewren::api {

std::vector<DrawingPath> get_drawings(const Page& page) {
  return text::page_drawings::get_drawings(page.store, page.index);
}

std::vector<DrawingPath> get_cdrawings(const Page& page) {
  return text::page_drawings::collect_drawings(page.store, page.index, std::nullopt);
}

}  // namespace pagewren::api
