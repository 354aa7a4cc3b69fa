#pragma once
// The normal appearance of an annotation as it stands (the stream /AP /N
// names): its bounding box and matrix, whether it has content, and a
// cleaning rewrite of its content; never regenerated here (see update).
//
// /AP may be direct or a reference; /N must be a reference to a stream (a
// dictionary of states, as on check boxes, counts as no normal appearance).
// Boxes are exchanged in page space (the page as displayed, see
// core::PageSpace) as the appearance shows them: the stored /BBox mapped
// through /Matrix, taken as user space; matrices as they are.
//
// Readers never fail. Writers fail with "annotation is not a dictionary",
// "annotation has no /AP /N stream", "/AP /N is not a stream" (invalid
// arguments), "non-finite number" for a box or matrix, Unsupported with the
// filter's name for content behind an image filter, and the store's
// decoding and writing errors; nothing is written before the final
// replacement.
//
// Locking: writers hold the store's edit mutex.
#include "core/error.h"
#include "core/geometry.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::annot {

// The box given when there is no /BBox of four items to read.
inline constexpr core::Rect kNoAppearanceBox{-2147483648.0, -2147483648.0, 2147483520.0, 2147483520.0};

// /BBox (x0, y0, x1, y1, non-numbers 0) through /Matrix, in page space,
// normalised.
core::Rect apn_bbox(const AnnotRef& target);
// /BBox such that it shows as the rectangle: the rectangle in user space
// through the inverse of /Matrix (as given when /Matrix cannot be
// inverted).
core::Status set_apn_bbox(const AnnotRef& target, core::Rect rect);
// /Matrix of six items (non-numbers 0); the identity otherwise.
core::Matrix apn_matrix(const AnnotRef& target);
core::Status set_apn_matrix(const AnnotRef& target, const core::Matrix& m);
// The stream decodes without error, not behind an image filter, to at least
// one byte.
bool has_appearance(const AnnotRef& target);
// The decoded content trimmed of white space (space, tab, line feed, form
// feed, carriage return) at both ends, stored as "q\n" + content + "\nQ"
// without /Filter and /DecodeParms. No normal appearance: no change.
core::Status clean_contents(const AnnotRef& target);

}  // namespace pagewren::edit::annot
