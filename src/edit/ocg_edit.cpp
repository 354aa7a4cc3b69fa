/*
 * Edits optional content: groups, membership dictionaries, layer configurations and the /OC entry
 * that ties an object to them. Functions that change /OCProperties follow one path: root_dict
 * reads the catalog, helpers copy out the parts to change, and store_ocproperties writes the
 * result back. Because the helpers return copies, an edit takes effect only once its part is set
 * into its parent and the whole is stored. Functions that change the default configuration then
 * reset the store's layer selection. set_oc and set_ocmd work on a single object and leave the
 * catalog alone.
 */
#include "edit/ocg_edit.h"

#include <algorithm>
#include <utility>

#include "edit/edit_util.h"
#include "edit/names.h"
#include "core/text_string.h"
#include "edit/toc.h"

namespace pagewren::edit::ocg_edit {

namespace {

using core::Array;
using core::CoreError;
using core::Dictionary;
using core::PdfObject;
using names::resolve_value;

// The catalog as read plus an editable copy of its dictionary. The original object is kept because
// write_dict_back takes it together with the changed dictionary.
struct Catalog {
  core::ObjectRef ref;
  core::SharedObject object;
  Dictionary dict;
};

core::Result<Catalog> root_dict(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return core::fail(CoreError::invalid_argument("document has no /Root"));
  auto obj = store.resolve(*root);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(CoreError::invalid_argument("/Root is not a dictionary"));
  // Copied before the next line moves the owning pointer out of obj.
  Dictionary d = *(*obj)->dict_or_stream_dict();
  return Catalog{*root, std::move(*obj), std::move(d)};
}

// Gives none both when the key is missing and when its value is not a dictionary, so callers treat
// the two alike.
std::optional<Dictionary> ocproperties(core::DocumentStore& store, const Dictionary& catalog) {
  const PdfObject* v = catalog.get("OCProperties");
  if (v == nullptr) return std::nullopt;
  const PdfObject p = resolve_value(store, *v);
  const Dictionary* d = p.dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  return *d;
}

// For callers that add something and so need a dictionary to add to. An existing value that is not
// a dictionary is replaced by the fresh one.
Dictionary ocproperties_or_new(core::DocumentStore& store, const Dictionary& catalog) {
  if (auto p = ocproperties(store, catalog)) return std::move(*p);
  Dictionary d;
  d.set("OCGs", PdfObject(Array()));
  d.set("D", PdfObject(Dictionary()));
  return d;
}

// An absent or unusable /D gives an empty dictionary, so callers can set keys without a test.
Dictionary default_config(core::DocumentStore& store, const Dictionary& props) {
  const PdfObject* v = props.get("D");
  if (v == nullptr) return {};
  const PdfObject d = resolve_value(store, *v);
  const Dictionary* dd = d.dict_or_stream_dict();
  return dd != nullptr ? *dd : Dictionary();
}

// The items of an array, read through a reference.
Array array_items(core::DocumentStore& store, const Dictionary& d, core::BytesView key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr) return {};
  PdfObject a = resolve_value(store, *v);
  // a is a private copy, so its items can be moved out without touching the stored object. Callers
  // set the list back as a direct array, so a list that was held by reference becomes direct in
  // its parent.
  if (Array* arr = a.as_array_mut()) return std::move(*arr);
  return {};
}

// Builds references with generation 0, since callers pass object numbers alone.
Array refs(const std::vector<std::uint32_t>& numbers) {
  Array out;
  out.reserve(numbers.size());
  for (std::uint32_t n : numbers) out.emplace_back(core::ObjectRef{n, 0});
  return out;
}

core::Status store_ocproperties(core::DocumentStore& store, Catalog& cat, Dictionary props) {
  const PdfObject* v = cat.dict.get("OCProperties");
  // A referenced /OCProperties is updated under its own number, so other references to it stay
  // good. A direct one becomes a new object, and the catalog is pointed at it.
  if (auto r = v != nullptr ? v->as_ref() : std::nullopt) {
    if (auto ok = store.update_object(r->num, PdfObject(std::move(props))); !ok) return ok;
  } else {
    auto added = store.add_object(PdfObject(std::move(props)));
    if (!added) return core::fail(std::move(added.error()));
    cat.dict.set("OCProperties", PdfObject(*added));
  }
  // Comes last because the new reference must already be in the dictionary; cat.dict is moved away
  // here, so cat is not to be used afterwards.
  return toc::write_dict_back(store, cat.ref.num, *cat.object, std::move(cat.dict));
}

// Puts a default selection in place, so a choice made against the earlier configuration does not
// carry over to the changed one.
void reset_layers(core::DocumentStore& store) { store.set_layer_state(core::LayerSelection{}); }

}  // namespace

core::Result<std::uint32_t> add_ocg(core::DocumentStore& store, std::string_view name, bool on,
                                    const std::vector<std::string>& intents, std::optional<std::string> config) {
  // Read before anything is added, so a document without a usable catalog fails with no new
  // object.
  auto cat = root_dict(store);
  if (!cat) return core::fail(std::move(cat.error()));
  Dictionary ocg;
  ocg.set("Type", PdfObject::name("OCG"));
  ocg.set("Name", PdfObject(core::text_string_object(name)));
  // A single intent is written as a plain name and several as an array; with none the key is left
  // out.
  if (intents.size() == 1) {
    ocg.set("Intent", PdfObject::name(intents.front()));
  } else if (intents.size() > 1) {
    Array names;
    for (const std::string& i : intents) names.push_back(PdfObject::name(i));
    ocg.set("Intent", PdfObject(std::move(names)));
  }
  // The group is stored first because the lists below refer to it by its object number.
  auto added = store.add_object(PdfObject(std::move(ocg)));
  if (!added) return core::fail(std::move(added.error()));

  Dictionary props = ocproperties_or_new(store, cat->dict);
  Array ocgs = array_items(store, props, "OCGs");
  ocgs.emplace_back(*added);
  props.set("OCGs", PdfObject(std::move(ocgs)));
  Dictionary d = default_config(store, props);
  const char* list_key = on ? "ON" : "OFF";
  // The new group is named in one of the two lists, so its state does not depend on /BaseState.
  Array list = array_items(store, d, list_key);
  list.emplace_back(*added);
  d.set(list_key, PdfObject(std::move(list)));
  Array order = array_items(store, d, "Order");
  if (config) {
    // With a label the group goes into a nested array: for group 12 and the label Notes, /Order
    // gains [(Notes) 12 0 R]. Without one it gains just 12 0 R.
    order.emplace_back(Array{PdfObject(core::text_string_object(*config)), PdfObject(*added)});
  } else {
    order.emplace_back(*added);
  }
  d.set("Order", PdfObject(std::move(order)));
  // d is a copy, so it has to go back into props before props is stored.
  props.set("D", PdfObject(std::move(d)));
  if (auto ok = store_ocproperties(store, *cat, std::move(props)); !ok) return core::fail(std::move(ok.error()));
  reset_layers(store);
  return added->num;
}

core::Status set_oc(core::DocumentStore& store, std::uint32_t xref, std::uint32_t ocg) {
  auto obj = store.resolve(core::ObjectRef{xref, 0});
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(CoreError::invalid_argument("/OC target is not a dictionary or stream"));
  Dictionary d = *(*obj)->dict_or_stream_dict();
  // 0 names no object: it takes the binding away.
  if (ocg == 0) d.remove("OC");
  else d.set("OC", PdfObject(core::ObjectRef{ocg, 0}));
  // Passes the original object along with the edited dictionary, as the target may be a stream as
  // well as a dictionary.
  return toc::write_dict_back(store, xref, **obj, std::move(d));
}

// Builds the array form recursively, operator name first. An Or over group 5 and a Not of group 6
// becomes [/Or 5 0 R [/Not 6 0 R]].
PdfObject visibility_expr_object(const VisibilityExpr& ve) {
  if (const auto* g = std::get_if<VisibilityExpr::Ocg>(&ve.value)) return PdfObject(core::ObjectRef{g->num, 0});
  // std::get throws when the variant holds another type, so a value that is not an Ocg has to be
  // an Operator.
  const auto& op = std::get<VisibilityExpr::Operator>(ve.value);
  Array out;
  out.reserve(op.operands.size() + 1);
  out.push_back(PdfObject::name(op.name));
  for (const VisibilityExpr& e : op.operands) out.push_back(visibility_expr_object(e));
  return PdfObject(std::move(out));
}

core::Result<std::uint32_t> set_ocmd(core::DocumentStore& store, std::uint32_t xref,
                                     std::optional<std::vector<std::uint32_t>> ocgs,
                                     std::optional<std::string> policy, std::optional<VisibilityExpr> ve) {
  // Built from the arguments alone. For an existing object this replaces the whole dictionary, so
  // passing only a policy drops its earlier /OCGs and /VE.
  Dictionary d;
  d.set("Type", PdfObject::name("OCMD"));
  // An empty list counts as no list, so no empty /OCGs array is written.
  if (ocgs && !ocgs->empty()) d.set("OCGs", PdfObject(refs(*ocgs)));
  if (policy) d.set("P", PdfObject::name(*policy));
  if (ve) d.set("VE", visibility_expr_object(*ve));
  // Number 0 asks for a new object, whose number is returned; other numbers must name an existing
  // membership dictionary.
  if (xref == 0) {
    auto added = store.add_object(PdfObject(std::move(d)));
    if (!added) return core::fail(std::move(added.error()));
    return added->num;
  }
  auto obj = store.load_object(xref);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* old = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  const PdfObject* type = old != nullptr ? old->get("Type") : nullptr;
  // Checked before the update, so an object of another kind is not overwritten.
  if (type == nullptr || !type->is_name("OCMD"))
    return core::fail(CoreError::invalid_argument("bad xref or not an OCMD"));
  if (auto ok = store.update_object(xref, PdfObject(std::move(d))); !ok) return core::fail(std::move(ok.error()));
  return xref;
}

core::Status add_layer(core::DocumentStore& store, std::string_view name, std::optional<std::string> creator,
                       const std::vector<std::uint32_t>& on) {
  auto cat = root_dict(store);
  if (!cat) return core::fail(std::move(cat.error()));
  Dictionary props = ocproperties_or_new(store, cat->dict);
  const Array ocgs = array_items(store, props, "OCGs");
  const std::vector<std::uint32_t> listed = edit_util::collect_ref_numbers(ocgs);
  std::vector<std::uint32_t> selected;
  for (std::uint32_t n : on) {
    // Keeps groups listed in /OCGs, each once and in the caller's order: with 7 and 8 listed, a
    // request for 7, 7, 9 selects just 7.
    if (std::ranges::find(listed, n) != listed.end() && std::ranges::find(selected, n) == selected.end())
      selected.push_back(n);
  }
  Dictionary config;
  config.set("Name", PdfObject(core::text_string_object(name)));
  if (creator) config.set("Creator", PdfObject(core::text_string_object(*creator)));
  // With the base state off, groups missing from /ON are off in this layer, so no /OFF list is
  // needed.
  config.set("BaseState", PdfObject::name("OFF"));
  config.set("ON", PdfObject(refs(selected)));
  Array configs = array_items(store, props, "Configs");
  configs.emplace_back(std::move(config));
  props.set("Configs", PdfObject(std::move(configs)));
  // The layer selection is not reset here: the default configuration is unchanged, and the new one
  // is appended after those in the existing array.
  return store_ocproperties(store, *cat, std::move(props));
}

core::Status set_layer(core::DocumentStore& store, const std::vector<std::uint32_t>& on,
                       const std::vector<std::uint32_t>& off) {
  auto cat = root_dict(store);
  if (!cat) return core::fail(std::move(cat.error()));
  auto props = ocproperties(store, cat->dict);
  // Without optional content there is nothing to switch, which counts as success and writes
  // nothing.
  if (!props) return {};
  Dictionary d = default_config(store, *props);
  std::vector<std::uint32_t> on_list = edit_util::collect_ref_numbers(array_items(store, d, "ON"));
  std::vector<std::uint32_t> off_list = edit_util::collect_ref_numbers(array_items(store, d, "OFF"));
  auto move = [](std::uint32_t n, std::vector<std::uint32_t>& from, std::vector<std::uint32_t>& to) {
    // Removes all copies of the number from one list and adds it to the other unless it is there
    // already, so repeating a request changes nothing.
    std::erase(from, n);
    if (std::ranges::find(to, n) == to.end()) to.push_back(n);
  };
  for (std::uint32_t n : on) move(n, off_list, on_list);
  // Runs second, so a number given in both arguments ends up off. With /ON [3 4] and /OFF [5],
  // turning 5 on and 3 off gives /ON [4 5] and /OFF [3].
  for (std::uint32_t n : off) move(n, on_list, off_list);
  d.set("ON", PdfObject(refs(on_list)));
  d.set("OFF", PdfObject(refs(off_list)));
  props->set("D", PdfObject(std::move(d)));
  if (auto ok = store_ocproperties(store, *cat, std::move(*props)); !ok) return ok;
  reset_layers(store);
  return {};
}

core::Status set_layer_config_as_default(core::DocumentStore& store) {
  auto cat = root_dict(store);
  if (!cat) return core::fail(std::move(cat.error()));
  auto props = ocproperties(store, cat->dict);
  if (!props || !props->contains("D")) return {};
  std::vector<std::uint32_t> on;
  // The states are collected before the configuration is rewritten and the selection reset below.
  for (const auto& [num, info] : core::ocg::get_ocgs(store)) {
    if (info.on) on.push_back(num);
  }
  // The selected configuration's radio groups and locks go with it.
  std::optional<Dictionary> chosen = core::ocg::config_dict(store, *props, store.layer_state().selected);
  Dictionary d = default_config(store, *props);
  // Together with the /ON list this fixes the state of all groups: those not listed are off, so
  // /OFF can go.
  d.set("BaseState", PdfObject::name("OFF"));
  d.set("ON", PdfObject(refs(on)));
  d.set("Intent", PdfObject::name("View"));
  // The old /RBGroups and /Locked are removed even when the chosen configuration has none, so they
  // cannot outlast the configuration they came from.
  for (const char* key : {"OFF", "AS", "Name", "Creator", "RBGroups", "Locked"}) d.remove(key);
  if (chosen) {
    for (const char* key : {"RBGroups", "Locked"}) {
      // Set as resolved values, so these entries no longer depend on the reference that held them.
      if (const PdfObject* v = chosen->get(key)) d.set(key, resolve_value(store, *v));
    }
  }
  props->set("D", PdfObject(std::move(d)));
  props->remove("Configs");
  if (auto ok = store_ocproperties(store, *cat, std::move(*props)); !ok) return ok;
  // With /Configs gone, the selection may name a configuration that no longer exists, so it is
  // cleared once the write has succeeded.
  reset_layers(store);
  return {};
}

}  // namespace pagewren::edit::ocg_edit
