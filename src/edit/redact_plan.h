#pragma once
// The redaction plan of one page: from the interpreter's trace of the page
// and the areas, what each traced content (the page's, each run of a form,
// each tiling pattern's cell) loses, and what is drawn of each image
// XObject. Pure: reads the trace only, writes nothing.
//
// What lies wholly inside the areas goes; what crosses an area is kept and
// cut out of it:
//   - glyphs go one by one (see glyph_covered in the .cpp);
//   - a subpath of a painted path goes when its points' bounds lie inside
//     the areas; a painted path that keeps a subpath crossing an area is
//     drawn under a clip of the page minus those areas (one even-odd clip
//     per area it meets), and so is a shading that is not wholly inside;
//     clipping paths stay as they are;
//   - images (XObjects and inline ones) that an area covers are no longer
//     drawn, and those it covers in part have their samples under it blanked
//     (redact_image.h);
//   - a form the interpreter could not read loses its Do when it meets an
//     area; one it did not enter because of the nesting or work bounds, and
//     the cell of a tiling pattern likewise, ends the redaction
//     (RedactionFailed): what they show under the area is not known.
// A tiling pattern's cell is shared by every step of the tiling: what lies
// under an area in any step painted there goes from the cell (a tiling
// whose painted steps under the areas pass kMaxPatternSteps loses its whole
// cell's content).
//
// A form's content is run once per draw, and each run loses what lies
// under the areas at that draw: a form drawn twice may need two versions
// (see redact.h for how they are stored).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/content_trace.h"
#include "core/geometry.h"
#include "edit/redact_filter.h"

namespace pagewren::edit::redact {

// What redaction does to images under the areas.
enum class ImageMode : std::uint8_t {
  Keep = 0,    // left as they are
  Remove = 1,  // no longer drawn when an area meets them
  Blank = 2,   // blanked under the areas, no longer drawn when covered whole
};

inline constexpr std::uint32_t kMaxPatternSteps = 1024;

// Whether a box meets an area: they overlap with positive area, or the box
// has no width or height and touches or lies in the area.
bool box_meets(const core::Rect& box, const core::Rect& area);
// Whether the area holds the box, edges included.
bool area_contains(const core::Rect& area, const core::Rect& box);
// Whether the areas together hold the box, edges included.
bool areas_cover(std::span<const core::Rect> areas, const core::Rect& box);

// One draw of an image XObject.
struct ImageDraw {
  std::uint32_t content = 0;  // the traced content that draws it
  std::uint32_t op = 0;
  std::optional<std::uint32_t> number;
  core::Name name;
  core::Matrix ctm;
  std::uint32_t area_set = 0;  // the areas as this draw's content sees them
  bool meets = false;   // it meets an area
  bool cut = false;     // its Do is left out (covered whole, or no longer reached)
};

// An inline image that an area covers in part: its samples under the areas
// are blanked and it is written anew (redact.cpp).
struct InlineBlank {
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  core::Matrix ctm;
  std::uint32_t area_set = 0;
};

struct Plan {
  // Per traced content: what it loses.
  std::vector<ContentEdits> runs;
  std::vector<ImageDraw> images;
  std::vector<InlineBlank> inline_images;
  // Per traced content: whether it is still drawn after the plan (its Do,
  // and the Do of every content above it, kept).
  std::vector<bool> reached;
  // The areas in the space where each content's records lie: set 0 is the
  // page's; a pattern cell's are those of the steps painted under them,
  // moved onto the cell the trace ran.
  std::vector<std::vector<core::Rect>> area_sets;
  std::vector<std::uint32_t> content_area_set;
  // Marked-content sections with an /MCID that lost something: (content,
  // MCID).
  std::vector<std::pair<std::uint32_t, std::int64_t>> touched_mcids;
  // Set when something under an area cannot be redacted: why.
  std::optional<std::string> refusal;

  // The edits of a traced content; null for a form held directly.
  ContentEdits* edits_of(const content::interp::ContentTrace& trace, std::uint32_t content);
  const ContentEdits* edits_of(const content::interp::ContentTrace& trace, std::uint32_t content) const;
  std::span<const core::Rect> areas_of(std::uint32_t content) const {
    return area_sets[content < content_area_set.size() ? content_area_set[content] : 0];
  }
};

// Areas are used as given (normalised, with positive width and height);
// `page_box` bounds what the page shows (the clips written cover it).
Plan build_plan(const content::interp::TracedPage& traced, std::span<const core::Rect> areas,
                const core::Rect& page_box, ImageMode images = ImageMode::Blank);

}  // namespace pagewren::edit::redact
