#pragma once
// What redaction does to image XObjects, worked out before anything is
// written: the samples to set to zero and store again, the images to
// delete, and the resource entries to remove.
//
// An image drawn in part under an area keeps being drawn; its samples under
// the areas become 0 (and those of its soft mask). An image whose every
// draw on the page was cut out is deleted (with masks that nothing else
// uses) when the only references to it are entries of /XObject
// dictionaries that this page alone uses, which lose them; otherwise all its
// samples become 0 and its masks are dropped from it. Samples can be set
// only for 8 bits per component, one or three components (/DeviceGray,
// /CalGray, /G, /DeviceRGB, /CalRGB, /RGB; a soft mask without /ColorSpace
// counts as grey) and a Flate, LZW or run-length filter chain or none; any
// other image fails with RedactionFailed and a text naming the cause.
//
// Finding out whether anything else refers to a fully covered image reads
// every object of the document once.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "content/content_trace.h"
#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/redact_plan.h"

namespace pagewren::edit::redact {

// A stream to store under its number, its bytes encoded as /Filter says.
struct StreamWrite {
  std::uint32_t number = 0;
  core::Dictionary dict;
  core::Bytes bytes;
};

// The entries of the /XObject dictionary reached from an object through
// `path` (keys of dictionaries written directly) that refer to `image`.
struct XObjectRemoval {
  std::vector<core::Name> path;
  std::uint32_t image = 0;
};

struct ImageWrites {
  std::vector<StreamWrite> streams;
  std::vector<std::uint32_t> deletions;
  std::map<std::uint32_t, std::vector<XObjectRemoval>> removals;  // by the object holding the entries
};

core::Result<ImageWrites> plan_image_writes(core::DocumentStore& store, const content::interp::TracedPage& traced,
                                            const Plan& plan, std::span<const core::Rect> areas,
                                            core::ObjectRef page);

// Removes the entries from an object's dictionary (a copy the caller
// writes back).
void apply_removals(core::Dictionary& dict, const std::vector<XObjectRemoval>& removals);

// Whether a filter name decodes to samples that can be set here.
bool is_blankable_filter(core::BytesView name);

// The samples of an image, decoded, with what blanking needs.
struct Samples {
  std::uint32_t number = 0;
  core::Dictionary dict;
  core::Bytes data;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t components = 1;
};

// The checks before blanking, then the decoded samples. `soft_mask`: the
// image is a soft mask, grey without /ColorSpace.
core::Result<Samples> load_samples(core::DocumentStore& store, std::uint32_t number, bool soft_mask);

// Sets to 0 the samples under the areas of an image drawn with `ctm`.
// RedactionFailed "image placement matrix is singular; use REMOVE" for a
// matrix whose determinant is exactly 0.
core::Status blank_under(Samples& samples, const core::Matrix& ctm, std::span<const core::Rect> areas);

// The samples stored Flate-encoded: /Filter /FlateDecode, no /DecodeParms.
StreamWrite encode_samples(Samples samples);

}  // namespace pagewren::edit::redact
