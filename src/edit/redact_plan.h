#pragma once
// The redaction plan of one page: from the interpreter's trace of the page
// and the areas, what each content (the page's and each form's by object
// number) loses, and what is drawn of each image XObject. Pure: reads the
// trace only, writes nothing.
//
// A form's content is run once per draw; what it loses is what any of its
// runs loses (the form is stored once, for all its draws).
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
  ContentEdits page;
  std::map<std::uint32_t, ContentEdits> forms;  // by object number
  std::vector<ImageDraw> images;
  // Per traced content: whether it is still drawn after the plan (its Do,
  // and the Do of every content above it, kept).
  std::vector<bool> reached;

  // The edits of a traced content; null for a form held directly.
  ContentEdits* edits_of(const content::interp::ContentTrace& trace, std::uint32_t content);
};

// Areas are used as given (normalised, with positive width and height).
Plan build_plan(const content::interp::TracedPage& traced, std::span<const core::Rect> areas);

}  // namespace pagewren::edit::redact
