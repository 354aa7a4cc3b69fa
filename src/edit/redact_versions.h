#pragma once
// The versions of forms that a redacted page draws: worked out from the
// plan (what each run of a form loses) and the image copies, before
// anything is written.
//
// A run of a form (or of a tiling pattern's cell, named by its scn) that
// loses something, or that draws a changed form or an image copy of its
// own, needs a version of the form. Runs whose versions
// come out the same share one. The form itself is rewritten in place (with
// the version of its last run in trace order) when only this page reaches
// it (PagePrivacy) and none of its runs on the page keeps it as it is;
// every other version is a new object, drawn under a new name that the
// drawing content's resources (a direct copy of the ones it used) give it.
// So another page, or another placement on this page, keeps what it shows,
// and a form nothing else uses is not left behind unredacted.
//
// Pure: reads the store, writes nothing.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "content/content_trace.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/redact_filter.h"
#include "edit/redact_image.h"
#include "edit/redact_plan.h"

namespace pagewren::edit::redact {

// An object a write names: one of the document's by number, or the object
// that write `value` of the plan adds.
struct Target {
  bool added = false;
  std::uint32_t value = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

// One stream to store: under its number (in place) or as a new object.
struct ContentWrite {
  std::optional<std::uint32_t> number;
  core::Dictionary dict;
  core::Bytes bytes;
  bool encoded = false;  // bytes still encoded by the dictionary's /Filter
  // When set, /Resources becomes this dictionary with these entries added
  // to its /XObject.
  std::optional<core::Dictionary> resources;
  std::vector<std::pair<core::Name, Target>> xobjects;
  std::vector<std::pair<core::Name, Target>> patterns;  // added to its /Pattern
  std::optional<std::pair<core::Name, Target>> mask;  // /SMask or /Mask
};

struct Versions {
  // In order: an object a write names is written before it.
  std::vector<ContentWrite> writes;
  // The page's content edits with its Do operators renamed, and its new
  // resources when it names new objects.
  ContentEdits page;
  std::optional<core::Dictionary> page_resources;
  std::vector<std::pair<core::Name, Target>> page_xobjects;
  std::vector<std::pair<core::Name, Target>> page_patterns;
};

// `page_resources`: the resources the page's content used (inherited ones
// included). `images`: the image copies are moved into the writes.
Versions plan_versions(core::DocumentStore& store, const content::interp::ContentTrace& trace, const Plan& plan,
                       ImageWrites& images, const PagePrivacy& privacy, const core::Dictionary& page_resources);

// The dictionary of a write with its resources and mask set, `numbers`
// giving the numbers of the objects the earlier writes added.
core::Dictionary finished_dict(const ContentWrite& w, const std::vector<std::uint32_t>& numbers);

}  // namespace pagewren::edit::redact
