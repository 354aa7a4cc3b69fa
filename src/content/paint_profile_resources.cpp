// Resource side of the paint profile: the entries and digest of each scope,
// transparency groups, the ExtGState summary and the lookups for the
// operators that name resources (gs, Do, Tf, CS/cs).
#include <algorithm>
#include <array>
#include <cmath>

#include "content/paint_profile.h"
#include "core/function.h"
#include "core/utf8.h"

namespace pagewren::content::paint_profile {

using core::Dictionary;
using core::PdfObject;
using core::SharedObject;

namespace {

// The order here only sets the order of the walk in build_scope; the sort there decides the order
// of the finished entries, so ColorSpace comes out before ExtGState.
constexpr std::array<std::string_view, 7> kCategories = {"ExtGState", "XObject", "Pattern",   "Shading",
                                                         "ColorSpace", "Properties", "Font"};

// A value with a reference followed, and the object that owns it.
struct Held {
  const PdfObject* obj = nullptr;  // null: the reference failed or led to null
  // Keeps the resolved object alive while obj points into it. For a direct value it is the
  // container's owner, which may be null when the container lives for the whole call.
  SharedObject holder;
};

// A reference that fails to resolve and one that leads to null both give an empty Held. A direct
// null is returned as a value like any other, so build_scope records it as "null" and the
// referenced one as "unresolved".
Held follow(core::DocumentStore& store, const PdfObject& raw, const SharedObject& owner) {
  if (auto r = raw.as_ref()) {
    auto res = store.resolve(*r);
    if (!res || !*res || (*res)->is_null()) return {};
    return {res->get(), *res};
  }
  return {&raw, owner};
}

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// On failure out stays untouched, so callers must test the result before they read it, as the
// short-circuit conditions in extgstate_summary do.
bool finite_number(const PdfObject& v, double& out) {
  auto n = v.as_number();
  if (!n || !std::isfinite(*n)) return false;
  out = *n;
  return true;
}

// Diagnostic codes of one resource lookup, by failed step.
struct LookupCodes {
  std::string_view missing_name;
  std::string_view dict_unresolved;
  std::string_view dict_wrong_type;
  std::string_view missing;
  std::string_view reference_unresolved;
  std::string_view wrong_type;
};

constexpr LookupCodes kExtGStateCodes{"gs_missing_name",  "extgstate_dictionary_unresolved",
                                      "extgstate_dictionary_wrong_type", "extgstate_missing",
                                      "extgstate_reference_unresolved",  "extgstate_wrong_type"};
constexpr LookupCodes kXObjectCodes{"do_missing_name",  "xobject_dictionary_unresolved",
                                    "xobject_dictionary_wrong_type", "xobject_missing",
                                    "xobject_reference_unresolved",  "xobject_wrong_type"};
constexpr LookupCodes kFontCodes{"font_missing_name", "font_dictionary_unresolved", "font_dictionary_wrong_type",
                                 "font_missing",      "font_reference_unresolved",  "font_wrong_type"};
// account_colorspace stops once the entry is found and never follows its value, so the last two
// codes are not used for colour spaces.
constexpr LookupCodes kColorSpaceCodes{"colorspace_missing_name", "colorspace_dictionary_unresolved",
                                       "colorspace_dictionary_wrong_type", "colorspace_missing", "", ""};

// One operator's lookup of a named resource.
class Lookup {
 public:
  // Keeps references to the scope id and the code table, so both must outlive the Lookup. The
  // accountings use it as a local next to their own parameters and the constant tables.
  Lookup(ProfileBuilder& b, const std::string& scope_id, std::uint64_t ordinal, const LookupCodes& codes)
      : b_(b), scope_(scope_id), ordinal_(ordinal), codes_(codes) {}

  void report(std::string_view code) { b_.diagnose(code, scope_, ordinal_); }

  // The category's dictionary; null (reported) when absent, unresolved or
  // of another kind.
  const Dictionary* category(const Dictionary& resources, std::string_view cat, const SharedObject& owner) {
    // Must run before value(), which takes the owner of direct entries from category_. The
    // returned pointer may lead into an object that only category_ keeps alive, so it is good no
    // longer than the Lookup itself.
    const PdfObject* raw = resources.get(cat);
    if (raw == nullptr) {
      report(codes_.dict_unresolved);
      return nullptr;
    }
    category_ = follow(b_.store(), *raw, owner);
    if (category_.obj == nullptr) {
      report(codes_.dict_unresolved);
      return nullptr;
    }
    // A stream is accepted in place of a dictionary here, and its own dictionary is then searched.
    const Dictionary* d = category_.obj->dict_or_stream_dict();
    if (d == nullptr) report(codes_.dict_wrong_type);
    return d;
  }

  // The entry's value followed through a reference; null (reported) when
  // that fails.
  Held value(const PdfObject& raw) {
    // A direct entry lives inside the category dictionary, so it gets that dictionary's owner; a
    // reference gets the resolved object as its owner.
    Held v = follow(b_.store(), raw, category_.holder);
    if (v.obj == nullptr) report(codes_.reference_unresolved);
    return v;
  }

 private:
  ProfileBuilder& b_;
  const std::string& scope_;
  std::uint64_t ordinal_;
  const LookupCodes& codes_;
  Held category_;
};

// Alpha needs no test of its own: extgstate_summary flags every CA or ca other than 0 or 1 in
// unsupported_keys. LW, LC, LJ and ML are flagged whenever present, so a state that sets one of
// them is not strict.
bool extgstate_is_strict(const ExtGStateSummary& s) {
  return (!s.blend_mode || *s.blend_mode == "Normal") && (s.soft_mask == "None" || s.soft_mask == "absent") &&
         s.unsupported_keys.empty();
}

}  // namespace

std::string_view kind_name(const PdfObject& value) {
  // The switch has no default, so a compiler can warn when a new ObjectKind is left out. The names
  // end up in value_kind and soft_mask, so changing one changes the recorded profile.
  switch (value.kind()) {
    case core::ObjectKind::Null:
      return "null";
    case core::ObjectKind::Bool:
      return "boolean";
    case core::ObjectKind::Integer:
      return "integer";
    case core::ObjectKind::Real:
      return "real";
    case core::ObjectKind::String:
      return "string";
    case core::ObjectKind::Name:
      return "name";
    case core::ObjectKind::Array:
      return "array";
    case core::ObjectKind::Dictionary:
      return "dictionary";
    case core::ObjectKind::Stream:
      return "stream";
    case core::ObjectKind::Reference:
      return "reference";
  }
  return "null";
}

// ---- scopes ----

void build_scope(ProfileBuilder& b, std::string scope_id, std::string_view kind,
                 std::optional<core::ObjectRef> object_ref, std::optional<std::string> parent_scope_id,
                 ScopeOrigin origin, const Dictionary& resources, const SharedObject& holder,
                 std::optional<TransparencyGroupInfo> group) {
  core::DocumentStore& store = b.store();
  ResourceScope scope;
  for (std::string_view cat : kCategories) {
    const PdfObject* raw = resources.get(cat);
    if (raw == nullptr) continue;
    Held category = follow(store, *raw, holder);
    const Dictionary* d = category.obj != nullptr ? category.obj->dict_or_stream_dict() : nullptr;
    // A category that is unresolved or of the wrong type adds no entries and no diagnostic here.
    // It is reported by the accountings, once an operator looks something up in it.
    if (d == nullptr) continue;
    for (const auto& [key, value] : *d) {
      ResourceEntry e;
      e.category = std::string(cat);
      // An entry with an ill-formed key is still listed, under an empty name, so the number of
      // entries matches the dictionary.
      if (core::is_valid_utf8(key)) e.name = key;
      // Taken from the value as written, before it is followed, so the object number is kept even
      // when the reference turns out to be unresolved.
      e.object_ref = value.as_ref();
      Held v = follow(store, value, category.holder);
      if (v.obj == nullptr) {
        e.value_kind = "unresolved";
      } else {
        e.value_kind = std::string(kind_name(*v.obj));
        if (cat == "ExtGState") {
          // The summary is made for each graphics state at hand, whether or not a gs operator
          // selects it later.
          if (const Dictionary* gd = v.obj->dict_or_stream_dict()) e.ext_gstate = extgstate_summary(*gd);
        }
      }
      scope.entries.push_back(std::move(e));
    }
  }
  // Several entries may share the empty name, and the stable sort leaves those in the order the
  // dictionary gave them.
  std::stable_sort(scope.entries.begin(), scope.entries.end(), [](const ResourceEntry& x, const ResourceEntry& y) {
    if (x.category != y.category) return x.category < y.category;
    return x.name < y.name;
  });
  // Copied out before group is moved into the scope below.
  if (group) scope.group_keys = group->keys;
  scope.resource_sha256 = b.resource_digest(resources, holder);
  // Has to come before scope_id is moved away on the next line, or the diagnostic would carry an
  // emptied id.
  if (scope.resource_sha256.empty()) b.diagnose("resource_digest_unavailable", scope_id);
  scope.scope_id = std::move(scope_id);
  scope.kind = std::string(kind);
  scope.object_ref = object_ref;
  scope.parent_scope_id = std::move(parent_scope_id);
  scope.origin = origin;
  scope.group = std::move(group);
  // mark_selected finds a scope by its id and does nothing for an unknown one, so the scope has to
  // be added before the operators that use its resources are accounted for.
  b.add_scope(std::move(scope));
}

std::optional<TransparencyGroupInfo> transparency_group(ProfileBuilder& b, std::string_view scope_id,
                                                        const PdfObject* value, bool allowed) {
  if (value == nullptr) return std::nullopt;
  TransparencyGroupInfo g;
  g.object_ref = value->as_ref();
  // No owner is needed for a direct value, because everything kept is copied into g. For a
  // reference, held itself keeps the dictionary alive until the function returns.
  Held held = follow(b.store(), *value, nullptr);
  if (held.obj == nullptr) {
    b.diagnose("transparency_group_reference_unresolved", scope_id);
    return std::nullopt;
  }
  const Dictionary* d = held.obj->dict_or_stream_dict();
  if (d == nullptr) {
    b.diagnose("transparency_group_wrong_type", scope_id);
    return std::nullopt;
  }
  for (const auto& [key, v] : *d) {
    if (!core::is_valid_utf8(key)) continue;
    g.keys.push_back(key);
    // An unknown key goes into both lists: keys tells what was present, unsupported_fields what
    // rules the group out.
    if (key != "I" && key != "K" && key != "S" && key != "CS" && key != "Type") g.unsupported_fields.push_back(key);
  }
  sort_unique(g.keys);

  // Fields are read as written, without following references. A CS given as an array or a
  // reference therefore leaves color_space empty and adds "invalid:CS".
  auto name_field = [&](std::string_view key, std::optional<std::string>& out) {
    const PdfObject* v = d->get(key);
    if (v == nullptr) return;
    if (const core::Name* n = v->as_name(); n != nullptr && core::is_valid_utf8(*n)) {
      out = *n;
    } else {
      g.unsupported_fields.push_back("invalid:" + std::string(key));
    }
  };
  auto bool_field = [&](std::string_view key, std::optional<bool>& out) {
    const PdfObject* v = d->get(key);
    if (v == nullptr) return;
    if (auto x = v->as_bool()) {
      out = *x;
    } else {
      g.unsupported_fields.push_back("invalid:" + std::string(key));
    }
  };
  name_field("Type", g.type);
  name_field("S", g.subtype);
  name_field("CS", g.color_space);
  bool_field("I", g.isolated);
  bool_field("K", g.knockout);
  // Sorted only now, because the field readers above may have appended "invalid:" items after the
  // unknown keys.
  sort_unique(g.unsupported_fields);

  const bool strict = allowed && g.type == "Group" && g.subtype == "Transparency" && g.color_space == "DeviceRGB" &&
                      g.isolated != true && g.knockout != true && g.unsupported_fields.empty();
  if (!strict) b.diagnose("transparency_group_unsupported", scope_id);
  // An unsupported group is still returned, so the scope shows what was found. Only an absent,
  // unresolved or wrongly typed value gives nothing.
  return g;
}

ExtGStateSummary extgstate_summary(const Dictionary& d) {
  ExtGStateSummary s;
  static constexpr std::array<std::string_view, 9> kKnown = {"Type", "LW", "LC", "LJ", "ML",
                                                            "CA",   "ca", "BM", "SMask"};
  for (const auto& [key, v] : d) {
    if (!core::is_valid_utf8(key)) continue;
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end()) s.unsupported_keys.push_back(key);
  }
  // Flags share the list with unknown keys, and extgstate_is_strict wants that list empty, so one
  // flag is enough to make the state unsupported. The prefix tells the reason, as in
  // "non_binary:ca".
  auto flag = [&](std::string_view prefix, std::string_view key) {
    s.unsupported_keys.push_back(std::string(prefix) + std::string(key));
  };

  if (const PdfObject* v = d.get("LW")) {
    s.line_width = v->as_number();
    if (!v->is_number()) flag("invalid:", "LW");
    // Flagged even when the value is good: LW 2 gives line_width 2 together with "unapplied:LW".
    flag("unapplied:", "LW");
  }
  for (std::string_view key : {std::string_view("LC"), std::string_view("LJ")}) {
    const PdfObject* v = d.get(key);
    if (v == nullptr) continue;
    auto i = v->as_int();
    (key == "LC" ? s.line_cap : s.line_join) = i;
    // Caps and joins run from 0 to 2. LC 3 is stored as read and gets both "invalid:LC" and
    // "unapplied:LC"; LC 1 gets only the second.
    if (!i || *i < 0 || *i > 2) flag("invalid:", key);
    flag("unapplied:", key);
  }
  if (const PdfObject* v = d.get("ML")) {
    s.miter_limit = v->as_number();
    double x = 0;
    // finite_number comes first because x holds the value only after it succeeds. ML 0.5 is stored
    // in miter_limit but flagged invalid.
    if (!finite_number(*v, x) || x < 1) flag("invalid:", "ML");
    flag("unapplied:", "ML");
  }
  for (std::string_view key : {std::string_view("CA"), std::string_view("ca")}) {
    const PdfObject* v = d.get(key);
    if (v == nullptr) continue;
    (key == "CA" ? s.stroke_alpha : s.fill_alpha) = v->as_number();
    double x = 0;
    // The two flags exclude each other: 0.5 gives "non_binary:", 2 or a name gives "invalid:", and
    // exactly 0 or 1 gives neither.
    if (!finite_number(*v, x) || x < 0 || x > 1) {
      flag("invalid:", key);
    } else if (x != 0 && x != 1) {
      flag("non_binary:", key);
    }
  }
  if (const PdfObject* v = d.get("BM")) {
    const core::Name* n = v->as_name();
    // Only a single name is taken as a blend mode; an array of names is flagged invalid.
    if (n == nullptr) {
      flag("invalid:", "BM");
    } else if (core::is_valid_utf8(*n)) {
      s.blend_mode = *n;
    }
  }
  if (const PdfObject* v = d.get("SMask")) {
    // Anything but the name None is recorded by its kind, so a mask dictionary becomes
    // "dictionary" and an indirect one "reference". Both fail the strict test without the mask
    // being read.
    s.soft_mask = v->is_name("None") ? "None" : std::string(kind_name(*v));
  } else {
    s.soft_mask = "absent";
  }
  if (const PdfObject* v = d.get("Type"); v != nullptr && !v->is_name("ExtGState")) flag("invalid:", "Type");
  sort_unique(s.unsupported_keys);
  return s;
}

// ---- operator accountings ----

Disposition account_extgstate(ProfileBuilder& b, const std::string& scope_id, const Dictionary& resources,
                              const SharedObject& holder, std::uint64_t ordinal,
                              const std::optional<std::string>& name) {
  // Each failed step reports its own code and gives Malformed. Unsupported is left for a state
  // that was found but that the strict test turns down.
  Lookup lk(b, scope_id, ordinal, kExtGStateCodes);
  if (!name) {
    lk.report(kExtGStateCodes.missing_name);
    return Disposition::Malformed;
  }
  const Dictionary* cat = lk.category(resources, "ExtGState", holder);
  if (cat == nullptr) return Disposition::Malformed;
  const PdfObject* raw = cat->get(*name);
  if (raw == nullptr) {
    lk.report(kExtGStateCodes.missing);
    return Disposition::Malformed;
  }
  Held v = lk.value(*raw);
  if (v.obj == nullptr) return Disposition::Malformed;
  const Dictionary* d = v.obj->dict_or_stream_dict();
  if (d == nullptr) {
    lk.report(kExtGStateCodes.wrong_type);
    return Disposition::Malformed;
  }
  // Selected only once the entry has proved to be a dictionary, unlike the other accountings,
  // which mark the entry before its value is followed.
  b.mark_selected(scope_id, "ExtGState", *name);
  bool strict = false;
  // Only the verdict is remembered, so each gs that names a state that is not strict still reports
  // its own diagnostic below.
  if (auto it = b.extgstate_strict.find(d); it != b.extgstate_strict.end()) {
    strict = it->second.first;
  } else {
    strict = extgstate_is_strict(extgstate_summary(*d));
    // The map is keyed by address, so the holder is stored along with the verdict. Without it the
    // dictionary could be freed and another one at the same address would inherit its verdict.
    b.extgstate_strict.emplace(d, std::pair{strict, v.holder});
  }
  if (strict) return Disposition::Supported;
  lk.report("extgstate_semantics_unsupported");
  return Disposition::Unsupported;
}

std::optional<XObjectFound> lookup_xobject(ProfileBuilder& b, const std::string& scope_id,
                                           const Dictionary& resources, const SharedObject& holder,
                                           std::uint64_t ordinal, const std::optional<std::string>& name) {
  Lookup lk(b, scope_id, ordinal, kXObjectCodes);
  if (!name) {
    lk.report(kXObjectCodes.missing_name);
    return std::nullopt;
  }
  const Dictionary* cat = lk.category(resources, "XObject", holder);
  if (cat == nullptr) return std::nullopt;
  const PdfObject* raw = cat->get(*name);
  if (raw == nullptr) {
    lk.report(kXObjectCodes.missing);
    return std::nullopt;
  }
  // Marked before the value is followed, so an entry whose reference fails or which is no stream
  // still shows as selected.
  b.mark_selected(scope_id, "XObject", *name);
  Held v = lk.value(*raw);
  if (v.obj == nullptr) return std::nullopt;
  const core::PdfStream* stream = v.obj->as_stream();
  if (stream == nullptr) {
    lk.report(kXObjectCodes.wrong_type);
    return std::nullopt;
  }
  // The holder travels with the stream pointer, as the Lookup and its category are gone once this
  // returns. The reference is that of the entry itself, and is empty for a direct value.
  return XObjectFound{stream, v.holder, raw->as_ref()};
}

Disposition account_font(ProfileBuilder& b, const std::string& scope_id, const Dictionary& resources,
                         std::uint64_t ordinal, const std::optional<std::string>& name) {
  Lookup lk(b, scope_id, ordinal, kFontCodes);
  if (!name) {
    lk.report(kFontCodes.missing_name);
    return Disposition::Malformed;
  }
  // Marked ahead of every lookup, so a font entry that fails a later step is still shown as the
  // one the operator named.
  b.mark_selected(scope_id, "Font", *name);
  // No owner is passed because nothing found here is kept after the return; the caller's hold on
  // resources is enough.
  const Dictionary* cat = lk.category(resources, "Font", nullptr);
  if (cat == nullptr) return Disposition::Malformed;
  const PdfObject* raw = cat->get(*name);
  if (raw == nullptr) {
    lk.report(kFontCodes.missing);
    return Disposition::Malformed;
  }
  Held v = lk.value(*raw);
  if (v.obj == nullptr) return Disposition::Malformed;
  // The check ends at the value being a dictionary or a stream; the font's own fields are not
  // examined.
  if (v.obj->dict_or_stream_dict() == nullptr) {
    lk.report(kFontCodes.wrong_type);
    return Disposition::Malformed;
  }
  return Disposition::Supported;
}

Disposition account_colorspace(ProfileBuilder& b, const std::string& scope_id, const Dictionary& resources,
                               std::uint64_t ordinal, const std::optional<std::string>& name) {
  Lookup lk(b, scope_id, ordinal, kColorSpaceCodes);
  if (!name) {
    lk.report(kColorSpaceCodes.missing_name);
    return Disposition::Malformed;
  }
  // Device spaces are settled before the resources are touched, so they need no ColorSpace
  // category and mark no entry, even if one has the same name.
  if (*name == "DeviceRGB" || *name == "DeviceGray" || *name == "DeviceCMYK") return Disposition::Supported;
  b.mark_selected(scope_id, "ColorSpace", *name);
  const Dictionary* cat = lk.category(resources, "ColorSpace", nullptr);
  if (cat == nullptr) return Disposition::Malformed;
  if (cat->get(*name) == nullptr) {
    lk.report(kColorSpaceCodes.missing);
    return Disposition::Malformed;
  }
  // Finding the entry does not make the space supported: apart from the three device names, the
  // best outcome is Unsupported.
  lk.report("named_colorspace_not_strictly_accounted");
  return Disposition::Unsupported;
}

Disposition account_shading(ProfileBuilder& b, const std::string& scope_id, const Dictionary& resources,
                            const SharedObject& holder, std::uint64_t ordinal,
                            const std::optional<std::string>& name) {
  // Every failure, a missing name included, ends in this one code and Unsupported, which is why
  // the Lookup helper with its code for each step is not used.
  auto unaccounted = [&] {
    b.diagnose("shading_not_strictly_accounted", scope_id, ordinal);
    return Disposition::Unsupported;
  };
  if (!name) return unaccounted();
  b.mark_selected(scope_id, "Shading", *name);
  core::DocumentStore& store = b.store();
  const PdfObject* raw_category = resources.get("Shading");
  if (raw_category == nullptr) return unaccounted();
  Held category = follow(store, *raw_category, holder);
  const Dictionary* shadings = category.obj != nullptr ? category.obj->dict_or_stream_dict() : nullptr;
  if (shadings == nullptr) return unaccounted();
  const PdfObject* raw = shadings->get(*name);
  if (raw == nullptr) return unaccounted();
  Held shading = follow(store, *raw, category.holder);
  const Dictionary* d = shading.obj != nullptr ? shading.obj->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return unaccounted();
  // Follows one field of the shading. The caller must keep the returned Held for as long as it
  // uses a pointer into it, as space does for space_name.
  auto entry = [&](std::string_view key) -> Held {
    const PdfObject* v = d->get(key);
    return v != nullptr ? follow(store, *v, shading.holder) : Held{};
  };
  const Held type_value = entry("ShadingType");
  const auto type = type_value.obj != nullptr ? type_value.obj->as_int() : std::nullopt;
  if (!type || *type < 1 || *type > 7) return unaccounted();
  // Types 4 to 7 are the meshes, whose data is in the stream, so a plain dictionary will not do
  // for them.
  if (*type >= 4 && !shading.obj->is_stream()) return unaccounted();
  const Held space = entry("ColorSpace");
  const core::Name* space_name = space.obj != nullptr ? space.obj->as_name() : nullptr;
  // Only a bare device name passes. An array such as an ICCBased space has no name, so space_name
  // is null and the shading is unaccounted for.
  if (space_name == nullptr ||
      (*space_name != "DeviceGray" && *space_name != "DeviceRGB" && *space_name != "DeviceCMYK")) {
    return unaccounted();
  }
  const PdfObject* function = d->get("Function");
  // A mesh can carry colours in its own data and passes without a function, while types 1 to 3
  // have no other source of colour. Type 6 without Function is Supported, type 2 is not.
  if (function == nullptr) return *type >= 4 ? Disposition::Supported : unaccounted();
  // A function that is present must parse for meshes too, so a type 4 shading with a broken
  // Function is turned down although it could have left it out.
  if (!core::colorspace::parse_function(store, *function)) return unaccounted();
  return Disposition::Supported;
}

}  // namespace pagewren::content::paint_profile
