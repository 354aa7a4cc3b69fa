#pragma once
// The redaction plan of one page: from the interpreter's trace of the page
// and the areas, what each traced content (the page's, and each run of a
// form) loses, and what is drawn of each image XObject. Pure: reads the
// trace only, writes nothing.
//
// A form's content is run once per draw, and each run loses what lies
// under the areas at that draw: a form drawn twice may need two versions
// (see redact.h for how they are stored).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "content/content_trace.h"
#include "core/geometry.h"
#include "edit/redact_filter.h"

namespace pagewren::edit::redact {

// Whether a box meets an area: they overlap with positive area, or the box
// has no width or height and touches or lies in the area.
bool box_meets(const core::Rect& box, const core::Rect& area);
// Whether the area holds the box, edges included.
bool area_contains(const core::Rect& area, const core::Rect& box);

// One draw of an image XObject.
struct ImageDraw {
  std::uint32_t content = 0;  // the traced content that draws it
  std::uint32_t op = 0;
  std::optional<std::uint32_t> number;
  core::Name name;
  core::Matrix ctm;
  bool meets = false;   // it meets an area
  bool cut = false;     // its Do is left out (covered whole, or no longer reached)
};

struct Plan {
  // Per traced content: what it loses.
  std::vector<ContentEdits> runs;
  std::vector<ImageDraw> images;
  // Per traced content: whether it is still drawn after the plan (its Do,
  // and the Do of every content above it, kept).
  std::vector<bool> reached;

  // The edits of a traced content; null for a form held directly.
  ContentEdits* edits_of(const content::interp::ContentTrace& trace, std::uint32_t content);
  const ContentEdits* edits_of(const content::interp::ContentTrace& trace, std::uint32_t content) const;
};

// Areas are used as given (normalised, with positive width and height).
Plan build_plan(const content::interp::TracedPage& traced, std::span<const core::Rect> areas);

}  // namespace pagewren::edit::redact
