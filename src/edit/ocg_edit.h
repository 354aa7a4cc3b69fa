#pragma once
// Optional-content editing: new groups (OCGs) and membership dictionaries
// (OCMDs), /OC bindings, the ON/OFF lists of the default configuration,
// alternate configurations, and making the selected configuration the
// default. The reading side lives in core/ocg.
//
// Malformed optional-content structures count as absent and are written
// fresh; lists held indirectly keep their items and are written back direct.
// Errors are invalid-argument values. No lock of its own: each store call
// takes the store's locks, and callers serialise edits (the interpreter lock).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/ocg.h"
#include "core/store.h"

namespace pagewren::edit::ocg_edit {

using core::ocg::VisibilityExpr;

// Adds a group named `name` with the intents (one: a name; several: an
// array), lists it in /OCGs, in /ON or /OFF of /D and at the end of /Order
// (inside a new label group when `config` is given). Resets the layer
// selection. Returns the group's number.
core::Result<std::uint32_t> add_ocg(core::DocumentStore& store, std::string_view name, bool on,
                                    const std::vector<std::string>& intents, std::optional<std::string> config);

// Sets /OC of a dictionary or stream to `ocg`; 0 removes /OC. "/OC target is
// not a dictionary or stream".
core::Status set_oc(core::DocumentStore& store, std::uint32_t xref, std::uint32_t ocg);

// Creates (xref 0) or replaces an OCMD; "bad xref or not an OCMD".
core::Result<std::uint32_t> set_ocmd(core::DocumentStore& store, std::uint32_t xref,
                                     std::optional<std::vector<std::uint32_t>> ocgs,
                                     std::optional<std::string> policy, std::optional<VisibilityExpr> ve);

// Appends a configuration (/BaseState /OFF, /ON the listed groups of `on`).
core::Status add_layer(core::DocumentStore& store, std::string_view name, std::optional<std::string> creator,
                       const std::vector<std::uint32_t>& on);

// Turns groups on, then off, in /D (a group in both lists ends off). Resets
// the layer selection; without /OCProperties nothing changes.
core::Status set_layer(core::DocumentStore& store, const std::vector<std::uint32_t>& on,
                       const std::vector<std::uint32_t>& off);

// Writes the groups on under the selected configuration (with its panel
// changes) as /D, keeping that configuration's /RBGroups and /Locked, and
// removes /Configs. Resets the layer selection.
core::Status set_layer_config_as_default(core::DocumentStore& store);

// The /VE value of an expression.
core::PdfObject visibility_expr_object(const VisibilityExpr& ve);

}  // namespace pagewren::edit::ocg_edit
