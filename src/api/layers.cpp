/*
 * Forwards layer calls to two places: reads and the panel action go to core::ocg, edits of the
 * document go to edit::ocg_edit. Both work on the store behind the Document, and where a call can
 * fail, from_core turns its result into the facade's type. Switching the configuration is the
 * exception: it is checked here and then set on the store directly.
 */
#include "api/layers.h"

#include <utility>

#include "edit/ocg_edit.h"

namespace pagewren::api {

std::map<std::uint32_t, OcgInfo> get_ocgs(const Document& doc) { return core::ocg::get_ocgs(*doc.store); }

bool ocg_state(const Document& doc, std::uint32_t ocg) { return core::ocg::ocg_state(*doc.store, ocg); }

Result<std::uint32_t> get_oc(const Document& doc, std::uint32_t xref) {
  return from_core(core::ocg::get_oc(*doc.store, xref));
}

Result<OcmdInfo> get_ocmd(const Document& doc, std::uint32_t xref) {
  return from_core(core::ocg::get_ocmd(*doc.store, xref));
}

std::vector<LayerConfigInfo> get_layers(const Document& doc) { return core::ocg::get_layers(*doc.store); }

std::uint64_t layer_config_count(const Document& doc) { return core::ocg::layer_config_count(*doc.store); }

std::vector<LayerUiRow> layer_ui_configs(const Document& doc) { return core::ocg::layer_ui_configs(*doc.store); }

Status switch_layer(const Document& doc, std::optional<std::uint64_t> number) {
  // Checked first because nothing after this line can report a bad number. With two configurations
  // 0 and 1 pass and 2 fails; with none, every number fails, while an absent number skips the
  // check.
  if (number && *number >= core::ocg::layer_config_count(*doc.store))
    return fail(ApiError::from_core(core::CoreError::invalid_argument("Illegal Layer config")));
  // Replaces the whole selection instead of merging into it, which is why the second member is
  // passed empty. The Document is const, but the store it points to does change.
  doc.store->set_layer_state(core::LayerSelection{number, {}});
  return {};
}

Status set_layer_ui_config(const Document& doc, std::uint64_t number, std::uint8_t action) {
  return from_core(core::ocg::set_layer_ui_config(*doc.store, number, action));
}

Result<std::uint32_t> add_ocg(const Document& doc, std::string_view name, std::optional<std::string> config, bool on,
                              std::string_view intent) {
  std::vector<std::string> intents;
  // An empty intent becomes an empty list, not a list holding one empty string; "View" becomes a
  // list of one.
  if (!intent.empty()) intents.emplace_back(intent);
  return from_core(edit::ocg_edit::add_ocg(*doc.store, name, on, intents, std::move(config)));
}

Status set_oc(const Document& doc, std::uint32_t xref, std::uint32_t ocg) {
  return from_core(edit::ocg_edit::set_oc(*doc.store, xref, ocg));
}

Result<std::uint32_t> set_ocmd(const Document& doc, std::uint32_t xref, std::optional<std::vector<std::uint32_t>> ocgs,
                               std::optional<std::string> policy, std::optional<VisibilityExpr> ve) {
  return from_core(edit::ocg_edit::set_ocmd(*doc.store, xref, std::move(ocgs), std::move(policy), std::move(ve)));
}

Status set_layer(const Document& doc, const std::vector<std::uint32_t>& on, const std::vector<std::uint32_t>& off) {
  return from_core(edit::ocg_edit::set_layer(*doc.store, on, off));
}

Status add_layer(const Document& doc, std::string_view name, std::optional<std::string> creator,
                 const std::vector<std::uint32_t>& on) {
  return from_core(edit::ocg_edit::add_layer(*doc.store, name, std::move(creator), on));
}

Status set_layer_config_as_default(const Document& doc) {
  return from_core(edit::ocg_edit::set_layer_config_as_default(*doc.store));
}

}  // namespace pagewren::api
