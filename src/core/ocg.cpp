/*
 * Works out which optional content groups of a PDF are on, locked or hidden, and presents them as
 * layer panel rows. The catalog's /OCProperties and the store's layer selection are merged by
 * build_layer_state into a LayerState, from which the state queries, the panel and hidden_ocgs
 * work. Page content is then tested against the resulting set with is_hidden. A change made
 * through set_layer_ui_config goes into the store's selection alone, so a LayerState or hidden set
 * built earlier does not reflect it and has to be built again.
 */
#include "core/ocg.h"
#include "core/text_string.h"
#include "core/utf8.h"

#include <algorithm>

namespace pagewren::core::ocg {

namespace {

// Bounds the recursion of walk_order: depth 64 is still listed, depth 65 adds no rows.
constexpr std::uint32_t kLabelDepthLimit = 64;

// dict_get with errors and absence folded into nullptr.
SharedObject get(DocumentStore& store, const Dictionary& dict, BytesView key) {
  auto v = store.dict_get(dict, key);
  if (!v) return nullptr;
  return std::move(*v);
}

// The dictionary of a dictionary or stream value, following one reference;
// `holder` keeps it alive.
const Dictionary* dict_of(DocumentStore& store, const PdfObject& value, SharedObject& holder) {
  if (auto r = value.as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return nullptr;
    holder = std::move(*obj);
    return holder->dict_or_stream_dict();
  }
  // A direct value leaves holder untouched, so the returned pointer then lives only as long as the
  // value itself.
  return value.dict_or_stream_dict();
}

// Object numbers of the references in an array, in order, duplicates kept.
std::vector<std::uint32_t> ref_numbers(const Array& arr) {
  std::vector<std::uint32_t> out;
  for (const PdfObject& el : arr) {
    // Elements that are not references are skipped, and the generation is dropped: groups are
    // identified by object number alone throughout this code.
    if (auto r = el.as_ref()) out.push_back(r->num);
  }
  return out;
}

// A null pointer or a value that is not an array counts as an empty list.
std::vector<std::uint32_t> ref_numbers_of(const SharedObject& v) {
  if (v && v->is_array()) return ref_numbers(*v->as_array());
  return {};
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}



// Evaluation state of one visibility test.
struct VeContext {
  const HiddenOcgSet& set;
  DocumentStore& store;
  // Shared by the whole recursion. The depth limit alone would not bound the work, since
  // references to the same arrays can fan out again at each level.
  std::size_t steps = 0;
};

// Declared ahead because operands and expressions evaluate each other recursively.
bool ve_visible_in(VeContext& ctx, const Array& items, int depth);

bool ve_operand_visible(VeContext& ctx, const PdfObject& item, int depth) {
  // Once the step budget is spent, further operands count as visible without being resolved.
  if (++ctx.steps > kMaxVeSteps) return true;
  if (auto r = item.as_ref()) {
    auto obj = ctx.store.resolve(*r);
    if (!obj || !*obj) return true;
    if (const Array* arr = (*obj)->as_array()) return ve_visible_in(ctx, *arr, depth + 1);
    // A resolved target that is not an array is taken as a group and looked up by number; its type
    // is not checked.
    return !ctx.set.contains(r->num);
  }
  if (const Array* arr = item.as_array()) return ve_visible_in(ctx, *arr, depth + 1);
  return true;
}

bool ve_visible_in(VeContext& ctx, const Array& items, int depth) {
  // An expression that is too deep, empty or without a leading operator name counts as visible, so
  // malformed data does not hide content.
  if (depth > kMaxVeDepth || items.empty() || !items[0].is_name()) return true;
  const Name& op = *items[0].as_name();
  // Stops at the first visible operand. With no operands the result is false, whereas an And
  // without operands gives true.
  if (op == "Or") {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (ve_operand_visible(ctx, items[i], depth)) return true;
    }
    return false;
  }
  if (op == "And") {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (!ve_operand_visible(ctx, items[i], depth)) return false;
    }
    return true;
  }
  // Not looks at its first operand and ignores the rest. Without an operand it falls through to
  // visible, like an unknown operator.
  if (op == "Not" && items.size() >= 2) return !ve_operand_visible(ctx, items[1], depth);
  return true;
}

// Carries the node count across the whole parse, so the size of the resulting tree is bounded and
// not just its depth.
struct VeParseContext {
  DocumentStore& store;
  std::size_t nodes = 0;
};

// Turns an array into a tree. If 5 and 6 are groups, [/Or 5 0 R [/Not 6 0 R]] becomes Or with two
// operands: the group 5, and a Not holding the group 6.
VisibilityExpr parse_ve_in(VeParseContext& ctx, const Array& items, int depth) {
  VisibilityExpr::Operator op;
  if (!items.empty() && items[0].is_name()) op.name = utf8_lossy(*items[0].as_name());
  // An array nested too deeply still yields an operator node, but without operands. This also ends
  // arrays that refer back to themselves.
  if (depth <= kMaxVeDepth && items.size() >= 2) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      // The count stays above the limit after the break, so the enclosing loops stop at their next
      // element too.
      if (++ctx.nodes > kMaxVeSteps) break;
      const PdfObject& item = items[i];
      if (const Array* arr = item.as_array()) {
        op.operands.push_back(parse_ve_in(ctx, *arr, depth + 1));
      } else if (auto r = item.as_ref()) {
        auto obj = ctx.store.resolve(*r);
        if (obj && *obj && (*obj)->is_array()) {
          op.operands.push_back(parse_ve_in(ctx, *(*obj)->as_array(), depth + 1));
        } else {
          // A reference that fails to resolve also becomes a group leaf, so its number is still
          // reported.
          op.operands.push_back(VisibilityExpr{VisibilityExpr::Ocg{r->num}});
        }
      }
    }
  }
  return VisibilityExpr{std::move(op)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Configurations and listings

std::optional<Dictionary> oc_properties(DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return std::nullopt;
  auto catalog = store.resolve(*root);
  if (!catalog || !*catalog) return std::nullopt;
  const Dictionary* cat = (*catalog)->dict_or_stream_dict();
  if (cat == nullptr) return std::nullopt;
  SharedObject props = get(store, *cat, "OCProperties");
  if (!props) return std::nullopt;
  // Returns a copy, because the shared object that owns the dictionary is released on return.
  if (const Dictionary* d = props->dict_or_stream_dict()) return *d;
  return std::nullopt;
}

// Numbers come in array order with duplicates kept, so callers that need each group once must
// filter them, as get_ocgs does.
std::vector<std::uint32_t> ocg_numbers(DocumentStore& store, const Dictionary& oc_props) {
  return ref_numbers_of(get(store, oc_props, "OCGs"));
}

// With an index this picks an entry of /Configs, without one the default /D. Neither falls back to
// the other; build_layer_state makes that choice.
std::optional<Dictionary> config_dict(DocumentStore& store, const Dictionary& oc_props,
                                      std::optional<std::uint64_t> index) {
  if (index) {
    SharedObject configs = get(store, oc_props, "Configs");
    if (!configs || !configs->is_array()) return std::nullopt;
    const Array& arr = *configs->as_array();
    // Checked in 64 bits before the index is narrowed to size_t.
    if (*index >= arr.size()) return std::nullopt;
    SharedObject holder;
    if (const Dictionary* d = dict_of(store, arr[static_cast<std::size_t>(*index)], holder)) return *d;
    return std::nullopt;
  }
  SharedObject d = get(store, oc_props, "D");
  if (d) {
    if (const Dictionary* dict = d->dict_or_stream_dict()) return *dict;
  }
  return std::nullopt;
}

// Counts array elements without looking at them, so an index below the count may still have no
// dictionary behind it.
std::uint64_t layer_config_count(DocumentStore& store) {
  auto props = oc_properties(store);
  if (!props) return 0;
  SharedObject configs = get(store, *props, "Configs");
  if (!configs || !configs->is_array()) return 0;
  return configs->as_array()->size();
}

// The two empty outcomes differ. nullopt means no usable /Intent, for which intent_matches assumes
// View; an array without names gives an empty list, which matches nothing unless the configuration
// lists All.
std::optional<std::vector<Bytes>> intent_names(DocumentStore& store, const Dictionary& dict) {
  SharedObject intent = get(store, dict, "Intent");
  if (!intent) return std::nullopt;
  if (const Name* n = intent->as_name()) return std::vector<Bytes>{*n};
  const Array* arr = intent->as_array();
  if (arr == nullptr) return std::nullopt;
  std::vector<Bytes> out;
  for (const PdfObject& el : *arr) {
    if (const Name* n = el.as_name()) {
      out.push_back(*n);
    } else if (auto r = el.as_ref()) {
      auto obj = store.resolve(*r);
      if (obj && *obj && (*obj)->is_name()) out.push_back(*(*obj)->as_name());
    }
  }
  return out;
}

// Reads one configuration on its own, with no fallback to the default. Overrides are not filled in
// here, as they come from the store and not from the document.
LayerState parse_config(DocumentStore& store, const Dictionary& config) {
  LayerState st;
  st.on = ref_numbers_of(get(store, config, "ON"));
  st.off = ref_numbers_of(get(store, config, "OFF"));
  st.locked = ref_numbers_of(get(store, config, "Locked"));
  const PdfObject* base = config.get("BaseState");
  // Just the direct name OFF switches the base state; a missing entry or another value leaves
  // unlisted groups on.
  st.base_off = base != nullptr && base->is_name("OFF");
  // Order stays unset when there is no array, which is distinct from an empty array:
  // build_layer_state replaces the first with the default's order but keeps the second.
  if (SharedObject order = get(store, config, "Order"); order && order->is_array()) st.order = *order->as_array();
  if (SharedObject rb = get(store, config, "RBGroups"); rb && rb->is_array()) {
    for (const PdfObject& el : *rb->as_array()) {
      // A radio group may be a direct array or a reference to one; other elements are dropped.
      if (const Array* group = el.as_array()) {
        st.rb_groups.push_back(ref_numbers(*group));
      } else if (auto r = el.as_ref()) {
        auto obj = store.resolve(*r);
        if (obj && *obj && (*obj)->is_array()) st.rb_groups.push_back(ref_numbers(*(*obj)->as_array()));
      }
    }
  }
  if (SharedObject as = get(store, config, "AS"); as && as->is_array()) {
    for (const PdfObject& el : *as->as_array()) {
      SharedObject holder;
      const Dictionary* app = dict_of(store, el, holder);
      if (app == nullptr) continue;
      SharedObject event = get(store, *app, "Event");
      // Usage applications count here only when both the event and one of the categories are View.
      // Groups of the accepted ones are merged into one set, which collect_hidden consults for a
      // ViewState of ON.
      if (!event || !event->is_name("View")) continue;
      SharedObject category = get(store, *app, "Category");
      if (!category || !category->is_array()) continue;
      const Array& cats = *category->as_array();
      if (std::none_of(cats.begin(), cats.end(), [](const PdfObject& c) { return c.is_name("View"); })) continue;
      for (std::uint32_t n : ref_numbers_of(get(store, *app, "OCGs"))) st.auto_view.insert(n);
    }
  }
  if (auto intents = intent_names(store, config)) st.intents = std::move(*intents);
  return st;
}

// Combines the selected configuration, the default one and the user's overrides, reading the
// document afresh on each call. Callers that query many groups should build the state once and
// pass it on.
LayerState build_layer_state(DocumentStore& store, const Dictionary& oc_props) {
  const LayerSelection selection = store.layer_state();
  // A missing /D is treated as an empty dictionary, which leaves each group on unless an override
  // says otherwise.
  const Dictionary d = config_dict(store, oc_props, std::nullopt).value_or(Dictionary{});
  LayerState st;
  std::optional<Dictionary> chosen;
  // A selected index that no longer leads to a dictionary leaves chosen empty, and the default
  // configuration is used.
  if (selection.selected) chosen = config_dict(store, oc_props, selection.selected);
  if (chosen) {
    st = parse_config(store, *chosen);
    // The display order and the radio groups are inherited from the default when the chosen
    // configuration lacks them. The ON, OFF and locked lists, the base state and the intents are
    // not.
    if (!st.order || st.rb_groups.empty()) {
      LayerState def = parse_config(store, d);
      if (!st.order) st.order = std::move(def.order);
      if (st.rb_groups.empty()) st.rb_groups = std::move(def.rb_groups);
    }
  } else {
    st = parse_config(store, d);
  }
  // Set after parsing, since st is assigned as a whole above and would lose them.
  st.overrides = selection.overrides;
  return st;
}

// The first source that knows the group decides: override, ON list, OFF list, base state. A group
// 7 in both lists is on, but an override of false turns it off.
bool is_on(const LayerState& state, std::uint32_t ocg) {
  if (auto it = state.overrides.find(ocg); it != state.overrides.end()) return it->second;
  if (contains(state.on, ocg)) return true;
  if (contains(state.off, ocg)) return false;
  return !state.base_off;
}


std::vector<LayerConfigInfo> get_layers(DocumentStore& store) {
  std::vector<LayerConfigInfo> out;
  auto props = oc_properties(store);
  if (!props) return out;
  const std::uint64_t count = layer_config_count(store);
  for (std::uint64_t i = 0; i < count; ++i) {
    // An element without a dictionary still gets a row, so a position in the result equals the
    // index into /Configs.
    Dictionary cfg = config_dict(store, *props, i).value_or(Dictionary{});
    out.push_back(LayerConfigInfo{i, text_string_entry(store, cfg, "Name"), text_string_entry(store, cfg, "Creator")});
  }
  return out;
}

OcgInfo ocg_info(DocumentStore& store, std::uint32_t ocg, const LayerState& state) {
  OcgInfo info;
  auto obj = store.load_object(ocg);
  // A group that cannot be loaded returns the defaults of OcgInfo, without its on and locked
  // fields being worked out.
  if (!obj || !*obj) return info;
  const Dictionary* dict = (*obj)->dict_or_stream_dict();
  if (dict == nullptr) return info;
  info.name = text_string_entry(store, *dict, "Name").value_or(std::string());
  const PdfObject* intent = dict->get("Intent");
  if (intent != nullptr && intent->is_name()) {
    info.intent.push_back(utf8_lossy(*intent->as_name()));
  } else if (intent != nullptr && intent->is_array()) {
    for (const PdfObject& el : *intent->as_array()) {
      if (const Name* n = el.as_name()) info.intent.push_back(utf8_lossy(*n));
    }
  }
  // View is reported when no name was found, the same default that intent_matches applies.
  if (info.intent.empty()) info.intent.push_back("View");
  info.on = is_on(state, ocg);
  info.locked = contains(state.locked, ocg);
  return info;
}

std::map<std::uint32_t, OcgInfo> get_ocgs(DocumentStore& store) {
  std::map<std::uint32_t, OcgInfo> out;
  auto props = oc_properties(store);
  if (!props) return out;
  const std::vector<std::uint32_t> numbers = ocg_numbers(store, *props);
  if (numbers.empty()) return out;
  const LayerState state = build_layer_state(store, *props);
  for (std::uint32_t n : numbers) {
    // The check comes first so that a repeated number does not load and decode the group again.
    if (!out.contains(n)) out.emplace(n, ocg_info(store, n, state));
  }
  return out;
}

// Answers from the configuration and overrides alone: intents and view state are ignored, so a
// group that is on here may still be in the hidden set. The number need not be listed in /OCGs; an
// unlisted one gets the base state.
bool ocg_state(DocumentStore& store, std::uint32_t ocg) {
  auto props = oc_properties(store);
  if (!props) return false;
  return is_on(build_layer_state(store, *props), ocg);
}

bool is_ocmd(const Dictionary& dict) {
  const PdfObject* type = dict.get("Type");
  return type != nullptr && type->is_name("OCMD");
}

// nullopt means that /OCGs is absent, while an unusable value gives an empty list. A single group
// is written as a plain reference, so the target has to be resolved to tell it from a reference to
// an array.
std::optional<std::vector<std::uint32_t>> ocmd_ocgs(DocumentStore& store, const Dictionary& ocmd) {
  const PdfObject* v = ocmd.get("OCGs");
  if (v == nullptr) return std::nullopt;
  if (const Array* arr = v->as_array()) return ref_numbers(*arr);
  if (auto r = v->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return std::vector<std::uint32_t>{};
    if (const Array* arr = (*obj)->as_array()) return ref_numbers(*arr);
    return std::vector<std::uint32_t>{r->num};
  }
  return std::vector<std::uint32_t>{};
}

VisibilityExpr parse_ve(DocumentStore& store, const Array& items, int depth) {
  // A new context per call gives each expression its own node budget.
  VeParseContext ctx{store};
  return parse_ve_in(ctx, items, depth);
}

Result<OcmdInfo> get_ocmd(DocumentStore& store, std::uint32_t number) {
  auto obj = store.load_object(number);
  if (!obj) return fail(obj.error());
  // The loaded pointer can be null without an error; such a number is then reported as not being
  // an OCMD.
  const Dictionary* dict = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (dict == nullptr || !is_ocmd(*dict)) return fail(CoreError::invalid_argument("not an OCMD"));
  OcmdInfo info;
  info.xref = number;
  if (const PdfObject* p = dict->get("P"); p != nullptr && p->is_name()) info.policy = utf8_lossy(*p->as_name());
  if (SharedObject ve = get(store, *dict, "VE"); ve && ve->is_array()) info.ve = parse_ve(store, *ve->as_array(), 0);
  info.ocgs = ocmd_ocgs(store, *dict);
  return info;
}

// Returns the object number of the /OC reference of a form or image. Zero stands for no reference,
// which is unambiguous because object 0 is reserved in PDF; an /OC written as a direct dictionary
// gives zero too.
Result<std::uint32_t> get_oc(DocumentStore& store, std::uint32_t number) {
  auto obj = store.load_object(number);
  if (!obj) return fail(obj.error());
  const Dictionary* dict = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  const PdfObject* subtype = dict != nullptr ? dict->get("Subtype") : nullptr;
  if (subtype == nullptr || !(subtype->is_name("Form") || subtype->is_name("Image"))) {
    return fail(CoreError::invalid_argument("not an image or form XObject"));
  }
  const PdfObject* oc = dict->get("OC");
  if (oc != nullptr && oc->is_ref()) return oc->as_ref()->num;
  return 0u;
}

// ---------------------------------------------------------------------------
// Visibility

std::optional<ViewState> view_state(DocumentStore& store, std::uint32_t ocg) {
  // Follows /Usage, /View and /ViewState. A missing step or an unknown name gives nullopt, meaning
  // that the group states no preference and the caller's other rules apply.
  auto obj = store.load_object(ocg);
  if (!obj || !*obj) return std::nullopt;
  const Dictionary* dict = (*obj)->dict_or_stream_dict();
  if (dict == nullptr) return std::nullopt;
  SharedObject usage = get(store, *dict, "Usage");
  const Dictionary* usage_dict = usage ? usage->dict_or_stream_dict() : nullptr;
  if (usage_dict == nullptr) return std::nullopt;
  SharedObject view = get(store, *usage_dict, "View");
  const Dictionary* view_dict = view ? view->dict_or_stream_dict() : nullptr;
  if (view_dict == nullptr) return std::nullopt;
  SharedObject vs = get(store, *view_dict, "ViewState");
  if (!vs) return std::nullopt;
  if (vs->is_name("OFF")) return ViewState::Off;
  if (vs->is_name("ON")) return ViewState::On;
  return std::nullopt;
}

bool intent_matches(DocumentStore& store, std::uint32_t ocg, const std::vector<Bytes>& config_intents) {
  std::optional<std::vector<Bytes>> mine;
  auto obj = store.load_object(ocg);
  if (obj && *obj) {
    if (const Dictionary* dict = (*obj)->dict_or_stream_dict()) mine = intent_names(store, *dict);
  }
  // A group that cannot be loaded or has no usable /Intent is treated as having the intent View.
  if (!mine) mine = std::vector<Bytes>{"View"};
  auto has_all = [](const std::vector<Bytes>& v) { return std::find(v.begin(), v.end(), "All") != v.end(); };
  // All on either side matches, even when the other list is empty.
  if (has_all(*mine) || has_all(config_intents)) return true;
  for (const Bytes& a : *mine) {
    if (std::find(config_intents.begin(), config_intents.end(), a) != config_intents.end()) return true;
  }
  return false;
}

// Tests one group and changes nothing. The checks run in order of precedence and the first that
// applies decides, so reordering them changes results: intent, a ViewState of OFF, the user's
// override, a ViewState of ON for groups in auto_view, then the configuration.
bool collect_hidden(DocumentStore& store, const LayerState& state, std::uint32_t ocg) {
  // An empty intent list in the state places no restriction on the groups.
  if (!state.intents.empty() && !intent_matches(store, ocg, state.intents)) return true;
  const auto vs = view_state(store, ocg);
  if (vs == ViewState::Off) return true;
  if (auto it = state.overrides.find(ocg); it != state.overrides.end()) return !it->second;
  if (vs == ViewState::On && state.auto_view.contains(ocg)) return false;
  return !is_on(state, ocg);
}

// Tests just the groups listed in /OCGs. A number from elsewhere is absent from the set and thus
// counts as visible in the functions below.
HiddenOcgSet hidden_ocgs(DocumentStore& store) {
  HiddenOcgSet set;
  auto props = oc_properties(store);
  if (!props) return set;
  const LayerState state = build_layer_state(store, *props);
  for (std::uint32_t n : ocg_numbers(store, *props)) {
    if (collect_hidden(store, state, n)) set.insert(n);
  }
  return set;
}

bool ve_visible(const HiddenOcgSet& set, DocumentStore& store, const Array& items, int depth) {
  // The step budget starts anew with each call, so one costly expression does not use up that of
  // the next.
  VeContext ctx{set, store};
  return ve_visible_in(ctx, items, depth);
}

bool ocmd_hidden(const HiddenOcgSet& set, DocumentStore& store, const Dictionary& ocmd) {
  // An expression array takes precedence: /OCGs and /P are then not consulted.
  if (SharedObject ve = get(store, ocmd, "VE"); ve && ve->is_array()) {
    return !ve_visible(set, store, *ve->as_array(), 1);
  }
  auto groups = ocmd_ocgs(store, ocmd);
  // With no groups to judge by, the content stays visible whatever the policy.
  if (!groups || groups->empty()) return false;
  const PdfObject* p = ocmd.get("P");
  auto off = [&](std::uint32_t n) { return set.contains(n); };
  // Each return answers whether the content is hidden, so the policies appear negated. With groups
  // 5 and 6 of which 6 is off, AllOn hides and AnyOff shows, while AllOff hides and AnyOn shows.
  if (p != nullptr && p->is_name("AllOn")) return std::any_of(groups->begin(), groups->end(), off);
  if (p != nullptr && p->is_name("AnyOff")) return std::none_of(groups->begin(), groups->end(), off);
  if (p != nullptr && p->is_name("AllOff")) return !std::all_of(groups->begin(), groups->end(), off);
  // Also reached when /P is missing or holds an unknown policy.
  return std::all_of(groups->begin(), groups->end(), off);  // AnyOn
}

bool is_hidden(const HiddenOcgSet& set, DocumentStore& store, const PdfObject& value) {
  if (auto r = value.as_ref()) {
    // A plain group reference can only be hidden when some group is off,
    // but a membership dictionary's policy or expression may hide content
    // even then, so the target is always examined.
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return false;
    const Dictionary* dict = (*obj)->dict_or_stream_dict();
    if (dict == nullptr) return false;
    if (is_ocmd(*dict)) return ocmd_hidden(set, store, *dict);
    return set.contains(r->num);
  }
  // A direct dictionary has no object number to look up in the set, so it can hide content only as
  // a membership dictionary.
  if (const Dictionary* dict = value.as_dict(); dict != nullptr && is_ocmd(*dict)) {
    return ocmd_hidden(set, store, *dict);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Layer panel

std::string row_type(const std::vector<std::vector<std::uint32_t>>& rb_groups, std::uint32_t ocg) {
  // Being in one radio group is enough; which group it was is worked out again when the row is
  // switched.
  for (const auto& g : rb_groups) {
    if (contains(g, ocg)) return "radiobox";
  }
  return "checkbox";
}

// Flattens the nested order array into rows, depth first. [5 0 R [(Maps) 6 0 R]] gives group 5 at
// depth 0, the label Maps at depth 0 and group 6 at depth 1.
void walk_order(DocumentStore& store, const Array& items, std::uint32_t depth, const LayerState& state,
                std::vector<LayerUiRow>& rows) {
  if (depth > kLabelDepthLimit) return;
  for (const PdfObject& item : items) {
    if (const Array* arr = item.as_array()) {
      if (arr->empty()) continue;
      if (const PdfString* label = (*arr)[0].as_string()) {
        // Labels are marked locked and carry object number 0, as there is no group behind them to
        // switch.
        rows.push_back(LayerUiRow{0, decode_text_string(label->bytes), depth, "label", false, true, 0});
        // The label is cut off before the recursion so that what remains is walked as ordinary
        // items.
        Array rest(arr->begin() + 1, arr->end());
        walk_order(store, rest, depth + 1, state, rows);
      } else {
        // An array without a label adds no row of its own, but its items still sit one level
        // deeper.
        walk_order(store, *arr, depth + 1, state, rows);
      }
    } else if (auto r = item.as_ref()) {
      OcgInfo info = ocg_info(store, r->num, state);
      rows.push_back(LayerUiRow{0, std::move(info.name), depth, row_type(state.rb_groups, r->num), info.on,
                                info.locked, r->num});
    }
  }
}

std::vector<LayerUiRow> layer_ui_configs(DocumentStore& store) {
  std::vector<LayerUiRow> rows;
  auto props = oc_properties(store);
  if (!props) return rows;
  const std::vector<std::uint32_t> numbers = ocg_numbers(store, *props);
  if (numbers.empty()) return rows;
  const LayerState state = build_layer_state(store, *props);
  if (state.order) walk_order(store, *state.order, 0, state, rows);
  // When the order is missing or yields no rows, the groups are listed flat at depth 0 so that
  // they can still be reached.
  if (rows.empty()) {
    for (std::uint32_t n : numbers) {
      OcgInfo info = ocg_info(store, n, state);
      rows.push_back(LayerUiRow{0, std::move(info.name), 0, row_type(state.rb_groups, n), info.on, info.locked, n});
    }
  }
  // Numbers are assigned at the end, once the final positions are known; set_layer_ui_config takes
  // these numbers.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].number = i;
  return rows;
}

Status set_layer_ui_config(DocumentStore& store, std::uint64_t row, std::uint8_t action) {
  // The rows are built again here, so the number must come from a listing with the same
  // configuration selected; another configuration may order its rows differently.
  const std::vector<LayerUiRow> rows = layer_ui_configs(store);
  if (row >= rows.size()) return fail(CoreError::invalid_argument("Out of range UI entry selected"));
  const LayerUiRow& target = rows[static_cast<std::size_t>(row)];
  // Labels and locked groups are accepted and left unchanged, so success does not prove that a
  // state was switched.
  if (target.type == "label" || target.locked) return {};
  LayerSelection selection = store.layer_state();
  // Action 1 toggles, 2 turns off, and other values, 0 included, turn on.
  bool turn_on = true;
  if (action == 1) {
    turn_on = !target.on;
  } else if (action == 2) {
    turn_on = false;
  }
  // Turning off a radio row skips this step, so a radio group can end up with no member on.
  if (turn_on && target.type == "radiobox") {
    if (auto props = oc_properties(store)) {
      const LayerState state = build_layer_state(store, *props);
      for (const auto& group : state.rb_groups) {
        if (!contains(group, target.xref)) continue;
        // Covers the target as well. For the group 5, 6, 7 with 6 being turned on, all three
        // become false here and 6 is set to true afterwards, so that assignment has to come after
        // this loop.
        for (std::uint32_t member : group) selection.overrides[member] = false;
      }
    }
  }
  selection.overrides[target.xref] = turn_on;
  // Writes back the whole selection. It was copied from the store above, so the chosen
  // configuration and the overrides of other groups are kept.
  store.set_layer_state(std::move(selection));
  return {};
}

}  // namespace pagewren::core::ocg
