#pragma once
// What a page's resources hold: the images, fonts and XObjects named in the
// page's (inherited) resource dictionary, one level deep, in name order.
//
// Nothing here changes the document and nothing fails: unreadable resources
// give an empty listing, an entry that does not resolve, has the wrong kind
// or a name that is not UTF-8 is left out, and an unreadable field gives
// empty text or 0. Rows are owned snapshots.
#include <cstdint>
#include <string>
#include <vector>

#include "api/document.h"
#include "core/geometry.h"

namespace pagewren::api {

// One image XObject of the listing. Object numbers are 0 for direct
// (non-referenced) objects.
struct ImageEntry {
  std::int32_t xref = 0;   // object number of the image when referenced
  std::int32_t smask = 0;  // object number /SMask refers to
  std::int32_t width = 0;  // /Width, /Height, /BitsPerComponent as direct integers
  std::int32_t height = 0;
  std::int32_t bpc = 0;
  std::string colorspace;
  std::string alt_colorspace;
  std::string name;    // resource name
  std::string filter;  // first filter name
  std::int32_t referencer = 0;  // the page's object number
  // Not part of the tuple form; used by the image information records.
  std::string cs_name;  // descriptive colour-space name, e.g. "ICCBased(RGB)"
  std::int32_t n = 0;   // colour component count (0 when unknown)

  friend bool operator==(const ImageEntry&, const ImageEntry&) = default;
};

struct FontEntry {
  std::int32_t xref = 0;
  std::string ext;  // "pfb", "ttf", "otf", "cff" or "n/a"
  std::string type;  // /Subtype
  std::string basefont;
  std::string name;  // resource name
  std::string encoding;
  std::int32_t referencer = 0;

  friend bool operator==(const FontEntry&, const FontEntry&) = default;
};

struct XObjectEntry {
  std::int32_t xref = 0;
  std::string name;
  std::string type;  // /Subtype, e.g. "Form" or "Image"
  core::Rect bbox;
  core::Matrix matrix;
  std::int32_t referencer = 0;

  friend bool operator==(const XObjectEntry&, const XObjectEntry&) = default;
};

// The page's image XObjects; two names referring to one object list it once,
// under the first name in order. With `full`, then the images of the form
// XObjects among them (each form searched once, 32 levels deep at most),
// referenced from their form.
std::vector<ImageEntry> get_images(const Page& page, bool full = false);
// The page's fonts.
std::vector<FontEntry> get_fonts(const Page& page);
// The page's XObjects of any subtype.
std::vector<XObjectEntry> get_xobjects(const Page& page);
// get_xobjects of the page at `index`; empty when there is no such page.
std::vector<XObjectEntry> get_page_xobjects(const Document& doc, std::uint64_t index);

// The colour-space naming of an image's /ColorSpace value (references
// already resolved by the caller for the value itself).
struct ColorSpaceNames {
  std::string colorspace;
  std::string alt_colorspace;
  std::string cs_name;
  std::int32_t n = 0;
};
ColorSpaceNames colorspace_names(core::DocumentStore& store, const core::PdfObject* value);

// Components of a colour-space family name: 1 for the grays, 3 for RGB and
// Lab, 4 for CMYK, 0 for anything else.
std::int32_t colorspace_components(std::string_view name);

}  // namespace pagewren::api
