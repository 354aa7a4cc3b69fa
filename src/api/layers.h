#pragma once
// Facade operations on optional content (layers): the groups, membership
// dictionaries and configurations as read by core/ocg, the in-memory layer
// selection, and the edits of edit/ocg_edit. Readers never fail; engine
// errors convert with ApiError::from_core.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/document.h"
#include "core/ocg.h"

namespace pagewren::api {

using core::ocg::LayerConfigInfo;
using core::ocg::LayerUiRow;
using core::ocg::OcgInfo;
using core::ocg::OcmdInfo;
using core::ocg::VisibilityExpr;

std::map<std::uint32_t, OcgInfo> get_ocgs(const Document& doc);
bool ocg_state(const Document& doc, std::uint32_t ocg);
Result<std::uint32_t> get_oc(const Document& doc, std::uint32_t xref);
Result<OcmdInfo> get_ocmd(const Document& doc, std::uint32_t xref);
std::vector<LayerConfigInfo> get_layers(const Document& doc);
std::uint64_t layer_config_count(const Document& doc);
std::vector<LayerUiRow> layer_ui_configs(const Document& doc);
// Selects /Configs[number] (none: /D) and drops panel changes; "Illegal
// Layer config" past the last configuration.
Status switch_layer(const Document& doc, std::optional<std::uint64_t> number);
Status set_layer_ui_config(const Document& doc, std::uint64_t number, std::uint8_t action);

Result<std::uint32_t> add_ocg(const Document& doc, std::string_view name, std::optional<std::string> config, bool on,
                              std::string_view intent);
Status set_oc(const Document& doc, std::uint32_t xref, std::uint32_t ocg);
Result<std::uint32_t> set_ocmd(const Document& doc, std::uint32_t xref, std::optional<std::vector<std::uint32_t>> ocgs,
                               std::optional<std::string> policy, std::optional<VisibilityExpr> ve);
Status set_layer(const Document& doc, const std::vector<std::uint32_t>& on, const std::vector<std::uint32_t>& off);
Status add_layer(const Document& doc, std::string_view name, std::optional<std::string> creator,
                 const std::vector<std::uint32_t>& on);
Status set_layer_config_as_default(const Document& doc);

}  // namespace pagewren::api
