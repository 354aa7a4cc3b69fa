#pragma once
// Edits of a page dictionary's own properties (not its content streams),
// addressed by page index: the page's language and its optional-content
// membership.
//
// The page is looked up among the page leaves in document order; an edit
// works on a copy of the page dictionary and writes it back whole under the
// page's own object number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::page_properties {

// The dictionary of the page at `index`. Unsupported "page index out of
// range", Unsupported "page leaf is not a dictionary"; resolution errors pass
// through. `ref` receives the page's reference.
core::Result<core::Dictionary> page_dict(core::DocumentStore& store, std::uint64_t index,
                                         core::ObjectRef* ref = nullptr);

// /Lang of the page or of its nearest ancestor that has a string there, as
// UTF-8 (invalid sequences replaced); none when there is none or the page
// cannot be read.
std::optional<std::string> language(core::DocumentStore& store, std::uint64_t index);
// Writes the normalised tag as the page's /Lang (literal string); an empty or
// invalid tag removes /Lang.
core::Status set_language(core::DocumentStore& store, std::uint64_t index, std::string_view lang);

// The object number of the page's own /OC reference (not inherited); 0 when
// there is none or the page cannot be read.
std::uint32_t get_oc(core::DocumentStore& store, std::uint64_t index);
// Sets /OC to `ocg` 0 R; 0 removes /OC. A non-zero `ocg` must be an OCG or
// OCMD (the errors of resources::check_oc_xref). Holds the edit mutex.
core::Status set_oc(core::DocumentStore& store, std::uint64_t index, std::uint32_t ocg);

}  // namespace pagewren::edit::page_properties
