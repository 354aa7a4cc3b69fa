#pragma once
// Where a page's images are painted, joined with the rows of the page's image
// listing: the placements (one per image block of the page's text page), the
// per-placement information records, and the image information records of a
// text page built from a page.
//
// Nothing here fails or changes the document: a page whose text page cannot
// be built has no placements, and an unreadable field gives empty text or 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/document.h"
#include "core/geometry.h"

namespace pagewren::api {

// One image painted on the page.
struct ImagePlacement {
  std::string name;  // resource name; empty for an inline image
  bool is_inline = false;
  core::Rect bbox;
  std::uint32_t width = 0;  // pixels; 0 when the placement does not say
  std::uint32_t height = 0;
};

// A placement joined with its listing row (0 and empty texts without one).
struct ImageInfo {
  std::uint64_t number = 0;  // position among the page's placements
  std::uint32_t xref = 0;
  std::string name;
  bool is_inline = false;
  core::Rect bbox;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t bpc = 0;
  std::string colorspace;
  std::string cs_name;
  std::int32_t n = 0;
  std::string filter;
};

// One image information record of a text page.
struct ImgInfo {
  std::uint64_t number = 0;
  core::Rect bbox;
  core::Matrix transform;  // the unit square onto the bbox
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t n = 0;  // colour components
  std::string cs_name;
  std::int32_t xres = 96;
  std::int32_t yres = 96;
  std::int32_t bpc = 0;
  std::uint64_t size = 0;  // bytes of the image stream as the store holds it
  bool has_mask = false;
};

// The page's image placements in block order.
std::vector<ImagePlacement> get_image_rects(const Page& page);
// The placements numbered and joined with the page's image listing by name.
std::vector<ImageInfo> get_image_info(const Page& page);
// Where the image named `name_or_xref` is painted: the first placement with
// that resource name, else, when the text is a non-zero signed 32-bit
// decimal number (optional sign, digits only), the first placement of that
// object number; none otherwise.
std::optional<core::Rect> get_image_bbox(const Page& page, std::string_view name_or_xref);
// The image information records of the page behind a page-built text page.
// They describe the whole page, whatever clip the text page was built with.
std::vector<ImgInfo> extract_imginfo(const Page& page);

}  // namespace pagewren::api
