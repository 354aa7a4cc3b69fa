#pragma once
// Optional content (layers): the configurations of /OCProperties and the
// state in force, the listings behind the layer queries, the visibility of
// optional content, and the rows of a layer panel.
//
// Which configuration is in force is the store's LayerSelection (the index
// of a /Configs entry or /D, plus panel overrides). Nothing here writes to
// the document; the panel operations change the selection only. Queries
// never fail on malformed input: unreadable parts make content visible and
// are left out of listings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::core::ocg {

// The parsed configuration in force.
struct LayerState {
  std::vector<std::uint32_t> on;
  std::vector<std::uint32_t> off;
  std::vector<std::uint32_t> locked;
  bool base_off = false;                              // /BaseState /OFF
  std::vector<std::vector<std::uint32_t>> rb_groups;  // radio-button groups
  std::vector<Bytes> intents;                         // /Intent names
  std::optional<Array> order;                         // /Order items as written
  std::unordered_set<std::uint32_t> auto_view;        // groups named by /AS for viewing
  std::map<std::uint32_t, bool> overrides;            // panel overrides: true = on
};

struct OcgInfo {
  std::string name;
  std::vector<std::string> intent;
  bool on = false;
  bool locked = false;
  friend bool operator==(const OcgInfo&, const OcgInfo&) = default;
};

// A /VE visibility expression.
struct VisibilityExpr {
  struct Ocg {
    std::uint32_t num = 0;
    friend bool operator==(const Ocg&, const Ocg&) = default;
  };
  struct Operator {
    std::string name;  // as written: normally And, Or or Not
    std::vector<VisibilityExpr> operands;
    friend bool operator==(const Operator&, const Operator&) = default;
  };
  std::variant<Ocg, Operator> value;
  friend bool operator==(const VisibilityExpr&, const VisibilityExpr&) = default;
};

struct OcmdInfo {
  std::uint32_t xref = 0;
  std::optional<std::vector<std::uint32_t>> ocgs;
  std::optional<std::string> policy;
  std::optional<VisibilityExpr> ve;
};

struct LayerConfigInfo {
  std::uint64_t number = 0;
  std::optional<std::string> name;
  std::optional<std::string> creator;
  friend bool operator==(const LayerConfigInfo&, const LayerConfigInfo&) = default;
};

// OCGs that are off; an empty set means nothing is hidden.
using HiddenOcgSet = std::unordered_set<std::uint32_t>;

// One layer-panel row.
struct LayerUiRow {
  std::uint64_t number = 0;
  std::string text;
  std::uint32_t depth = 0;
  std::string type;  // "checkbox", "radiobox" or "label"
  bool on = false;
  bool locked = false;
  std::uint32_t xref = 0;  // the group's object number; 0 for a label
  friend bool operator==(const LayerUiRow&, const LayerUiRow&) = default;
};

enum class ViewState : std::uint8_t { Off, On };

// ---- configurations and listings ----

std::optional<Dictionary> oc_properties(DocumentStore& store);
std::vector<std::uint32_t> ocg_numbers(DocumentStore& store, const Dictionary& oc_props);
// /Configs[index], or /D without an index.
std::optional<Dictionary> config_dict(DocumentStore& store, const Dictionary& oc_props,
                                      std::optional<std::uint64_t> index);
std::uint64_t layer_config_count(DocumentStore& store);
LayerState parse_config(DocumentStore& store, const Dictionary& config);
LayerState build_layer_state(DocumentStore& store, const Dictionary& oc_props);
bool is_on(const LayerState& state, std::uint32_t ocg);

// The key's direct string value, decoded; none otherwise.
std::optional<std::string> dict_text(const Dictionary& dict, BytesView key);

std::vector<LayerConfigInfo> get_layers(DocumentStore& store);
std::map<std::uint32_t, OcgInfo> get_ocgs(DocumentStore& store);
OcgInfo ocg_info(DocumentStore& store, std::uint32_t ocg, const LayerState& state);
bool ocg_state(DocumentStore& store, std::uint32_t ocg);

Result<OcmdInfo> get_ocmd(DocumentStore& store, std::uint32_t number);
VisibilityExpr parse_ve(DocumentStore& store, const Array& items, int depth);
std::optional<std::vector<std::uint32_t>> ocmd_ocgs(DocumentStore& store, const Dictionary& ocmd);
bool is_ocmd(const Dictionary& dict);
Result<std::uint32_t> get_oc(DocumentStore& store, std::uint32_t number);

// ---- visibility ----

// Expressions nest at most this deep; deeper parts count as visible.
inline constexpr int kMaxVeDepth = 32;
// One visibility test evaluates at most this many /VE operands; the rest
// count as visible (shared sub-expressions could otherwise make the work
// exponential).
inline constexpr std::size_t kMaxVeSteps = 10000;

HiddenOcgSet hidden_ocgs(DocumentStore& store);
// Whether content marked with the optional-content value (a reference to an
// OCG or OCMD, or an OCMD dictionary) is hidden.
bool is_hidden(const HiddenOcgSet& set, DocumentStore& store, const PdfObject& value);

bool collect_hidden(DocumentStore& store, const LayerState& state, std::uint32_t ocg);
std::optional<ViewState> view_state(DocumentStore& store, std::uint32_t ocg);
std::optional<std::vector<Bytes>> intent_names(DocumentStore& store, const Dictionary& dict);
bool intent_matches(DocumentStore& store, std::uint32_t ocg, const std::vector<Bytes>& config_intents);
bool ocmd_hidden(const HiddenOcgSet& set, DocumentStore& store, const Dictionary& ocmd);
bool ve_visible(const HiddenOcgSet& set, DocumentStore& store, const Array& items, int depth);

// ---- layer panel ----

std::vector<LayerUiRow> layer_ui_configs(DocumentStore& store);
// action: 0 set (on), 1 toggle, 2 clear (off); other values act as 0.
Status set_layer_ui_config(DocumentStore& store, std::uint64_t row, std::uint8_t action);
void walk_order(DocumentStore& store, const Array& items, std::uint32_t depth, const LayerState& state,
                std::vector<LayerUiRow>& rows);
std::string row_type(const std::vector<std::vector<std::uint32_t>>& rb_groups, std::uint32_t ocg);

}  // namespace pagewren::core::ocg
