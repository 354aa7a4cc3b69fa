#pragma once
// The structure tree's text of redacted content: a structure element whose
// marked content lost something under an area keeps no replacement text,
// alternate description, expansion or title of it (/ActualText, /Alt, /E,
// /T), and neither do the elements above it, whose text takes in theirs.
//
// Elements are found through the tree's /ParentTree, by the /StructParents
// of the page or form whose content holds the section and the section's
// /MCID. Pure: works out the new elements; the caller writes them. Bounded:
// the number tree is read to kMaxNumberTreeDepth levels and each element's
// ancestors to kMaxStructDepth.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::redact {

inline constexpr int kMaxNumberTreeDepth = 32;
inline constexpr int kMaxStructDepth = 256;

// One section that lost something: the object whose content holds it (the
// page or a form) and its MCID.
struct TouchedSection {
  std::uint32_t holder = 0;
  std::int64_t mcid = 0;
};

// The elements to write back (number, new object), each once.
std::vector<std::pair<std::uint32_t, core::PdfObject>> stripped_elements(core::DocumentStore& store,
                                                                         std::span<const TouchedSection> sections);

}  // namespace pagewren::edit::redact
