#pragma once
// Where a shading painted with sh can reach, from its own dictionary: its
// /BBox, and the extent that its kind's entries fix (an axial shading without
// /Extend: the band between its two ends; a radial one without /Extend: its
// two circles; a function-based one: its /Domain through its /Matrix; a
// mesh: the coordinate ranges of its /Decode). In page space through the
// CTM; an axial band is bounded only when the CTM keeps it parallel to an
// axis of the page. Everything else is unbounded.
//
// Reads only the dictionary and what it references; never fails.
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::content::interp {

// The page-space box a shading stays within (infinite coordinates where it
// is not bounded).
core::Rect shading_extent(core::DocumentStore& store, const core::Dictionary& shading, const core::Matrix& ctm);

}  // namespace pagewren::content::interp
