/*
 * Reads the interactive form of a PDF: its field tree, the attributes, names and values of fields,
 * and the look and states of their widgets. Lookups start at the catalog's /AcroForm or at a
 * WidgetRef (a store and an object reference), resolve objects through the store and climb /Parent
 * where a field inherits. Missing, mistyped or unresolvable entries yield an empty result or a
 * default instead of an error. Internal helpers hand out pointers into loaded objects, which stay
 * valid only while the matching SharedObject lives, so the public functions return copies. The one
 * writer, set_need_appearances, takes the store's edit lock and reports failures as a Status.
 */
#include "edit/form.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "edit/annot.h"
#include "edit/edit_util.h"
#include "edit/toc.h"

namespace pagewren::edit::form {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;
using core::SharedObject;

// The object under the reference, null when it cannot be resolved.
SharedObject load(core::DocumentStore& store, ObjectRef ref) {
  // A failed resolve is reduced to null here, so callers of load cannot tell a broken object from
  // an absent one and treat both as "no entry".
  auto obj = store.resolve(ref);
  if (!obj) return nullptr;
  return std::move(*obj);
}

// The dictionary of a loaded object (a stream's dictionary counts).
const Dictionary* dict_of(const SharedObject& obj) { return obj ? obj->dict_or_stream_dict() : nullptr; }

// A value as a dictionary read in place: a direct dictionary, or the one a
// reference names (kept alive by `held`).
const Dictionary* dict_in(core::DocumentStore& store, const PdfObject* value, SharedObject& held) {
  // For a direct dictionary `held` is left untouched and the result points into `value`, so the
  // object that owns `value` must outlive the result. For a reference it is `held` that must
  // outlive it. One reference step is followed, not a chain.
  if (value == nullptr) return nullptr;
  if (const Dictionary* d = value->as_dict()) return d;
  if (auto r = value->as_ref()) {
    held = load(store, *r);
    return dict_of(held);
  }
  return nullptr;
}

// A value as an array read in place: a direct array, or the one a reference
// names.
const core::Array* array_in(core::DocumentStore& store, const PdfObject* value, SharedObject& held) {
  // The lifetime rule is that of dict_in: the array lives either in the owner of `value` or in
  // `held`. Callers therefore keep both in scope while they iterate.
  if (value == nullptr) return nullptr;
  if (const core::Array* a = value->as_array()) return a;
  if (auto r = value->as_ref()) {
    held = load(store, *r);
    return held ? held->as_array() : nullptr;
  }
  return nullptr;
}

std::string text_of(const core::PdfString& s) { return annot::text_string_to_utf8(s.bytes); }

// Strings alone count here; a name or a number under the key gives nothing, and so does a
// reference, since there is no store to resolve it with.
std::optional<std::string> string_text(const PdfObject* v) {
  if (v == nullptr || !v->as_string()) return std::nullopt;
  return text_of(*v->as_string());
}

// The catalog, loaded.
SharedObject catalog(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return nullptr;
  return load(store, *root);
}

// The form dictionary read in place.
const Dictionary* acroform_in(core::DocumentStore& store, SharedObject& cat, SharedObject& held) {
  // Two holders are needed because the form may sit in either place: a direct /AcroForm lies
  // inside the catalog object kept by `cat`, an indirect one in the object kept by `held`. A
  // caller must keep both while it uses the result.
  cat = catalog(store);
  const Dictionary* c = dict_of(cat);
  if (c == nullptr) return nullptr;
  return dict_in(store, c->get("AcroForm"), held);
}

// A decimal number with optional sign, fraction and exponent, or one of the
// words inf, infinity and nan in any case; the whole token must be used.
std::optional<double> parse_number_token(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string_view body = t;
  // std::from_chars takes a minus sign but no plus, so a plus is cut off first. The check after it
  // refuses "+", "+-5" and "++5", of which "+-5" would otherwise be read as -5.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  double v = 0.0;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, v, std::chars_format::general);
  // A token with a tail, such as "12pt", stops the scan before the end and is refused whole
  // instead of being read as 12.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives the infinity of the sign; underflow zero.
    const bool neg = body.front() == '-';
    // from_chars leaves `v` unchanged when the value is out of range, so the result is picked from
    // the text: "1e400" gives infinity, "-1e400" minus infinity and "1e-400" zero.
    const auto e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && body.find('-', e) != std::string_view::npos;
    return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Whether a dictionary in a /Kids array stands for a field of its own: it
// has /T, or it has /FT without being a widget. A widget without /T belongs
// to its parent field even when it repeats the parent's /FT (as some
// producers write on the kids of a radio group).
bool is_field_node(const Dictionary& d) {
  if (d.contains("T")) return true;
  if (!d.contains("FT")) return false;
  const PdfObject* sub = d.get("Subtype");
  // A dictionary with /FT and no /Subtype counts as a field; /Subtype /Widget is what turns the
  // answer to no.
  return sub == nullptr || !sub->is_name("Widget");
}

// The state of one walk over the field tree: the visited object numbers,
// and whether an object is field-like (is_field_node), kept so that a /Kids
// array shared by many nodes is examined once per object.
struct FieldWalk {
  core::DocumentStore& store;
  // Keyed by object number. It ends cycles in /Kids and also keeps a node that is reachable by two
  // paths from being listed twice.
  std::unordered_set<std::uint32_t> visited;
  std::unordered_map<std::uint32_t, bool> field_like;
  std::unordered_map<std::uint32_t, bool> shared_kids;  // by the number of an indirect /Kids array
  // The terminal fields found so far, in depth-first order of /Fields and /Kids.
  std::vector<ObjectRef> out;
  FieldTreeReads* read = nullptr;  // what the walk resolved, when asked

  // Records a field or kid object the walk looked at; the catalog, form and array objects that
  // hold the tree together go to note instead.
  void note_node(std::uint32_t num) {
    if (read != nullptr) read->nodes.insert(num);
  }
  void note(std::uint32_t num) {
    if (read != nullptr) read->structure.insert(num);
  }

  // Stops at the first field-like kid, so the kids behind it are neither loaded nor noted at this
  // point; visit reaches them later.
  bool any_field_like(const std::vector<ObjectRef>& kids) {
    for (const ObjectRef& kid : kids)
      if (is_field_like(kid)) return true;
    return false;
  }

  bool is_field_like(ObjectRef ref) {
    // One lookup both tests and reserves the slot. The iterator stays valid because nothing is
    // inserted into this map before the answer is stored, and an object that cannot be loaded
    // keeps the answer false.
    auto [it, fresh] = field_like.try_emplace(ref.num, false);
    if (fresh) {
      note_node(ref.num);
      SharedObject k = load(store, ref);
      const Dictionary* kd = dict_of(k);
      it->second = kd != nullptr && is_field_node(*kd);
    }
    return it->second;
  }

  void visit(ObjectRef node, int depth) {
    // The depth test comes before the node is marked as visited, so a node met too deep is skipped
    // on this path but can still be taken when a shorter path leads to it.
    if (depth > kMaxFieldDepth) return;
    if (!visited.insert(node.num).second) return;
    note_node(node.num);
    SharedObject obj = load(store, node);
    const Dictionary* d = dict_of(obj);
    // A node that does not resolve to a dictionary is dropped and never listed as a field.
    if (d == nullptr) return;
    const std::vector<ObjectRef> kids = kid_refs(store, *d);
    bool kids_are_fields = false;
    const PdfObject* kids_entry = d->get("Kids");
    // A /Kids array that is an object of its own can be named by many nodes. Its answer is cached
    // under the array's number, so with 1000 nodes sharing an array of 1000 widgets the kids are
    // scanned once and not 1000 times.
    if (auto shared = kids_entry != nullptr ? kids_entry->as_ref() : std::nullopt) {
      note(shared->num);
      auto [it, fresh] = shared_kids.try_emplace(shared->num, false);
      if (fresh) it->second = any_field_like(kids);
      kids_are_fields = it->second;
    } else {
      kids_are_fields = any_field_like(kids);
    }
    // Without a field-like kid the node is terminal and its kids are just its widgets. A radio
    // group whose three kids are widgets without /T is thus listed once, as the group.
    if (!kids_are_fields) {
      out.push_back(node);
      return;
    }
    // One field-like kid is enough to descend into them all, so a plain widget that sits beside
    // subfields is visited too and ends up in the list as an entry of its own.
    for (const ObjectRef& kid : kids) visit(kid, depth + 1);
  }
};

double number_or_zero(const PdfObject& o) { return o.as_number().value_or(0.0); }

// Rounded half away from zero, saturated to the 64-bit range; NaN as 0.
std::int64_t round_saturated(double v) {
  // NaN must be caught first: it fails both range tests below, and casting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // As a double this literal is 2^63, the first value that no longer fits, so the test has to be
  // >= and not >. The lower bound -2^63 does fit, and returning the minimum for it is exact.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::string_view field_kind_name(FieldKind kind) {
  // The switch has no default, so a compiler can warn when a new kind is added without a name
  // here.
  switch (kind) {
    case FieldKind::Text: return "Text";
    case FieldKind::CheckBox: return "CheckBox";
    case FieldKind::RadioButton: return "RadioButton";
    case FieldKind::PushButton: return "PushButton";
    case FieldKind::ComboBox: return "ComboBox";
    case FieldKind::ListBox: return "ListBox";
    case FieldKind::Signature: return "Signature";
    case FieldKind::Unknown: break;
  }
  return "Unknown";
}

// ---- document level ----

std::optional<Dictionary> acroform_dict(core::DocumentStore& store) {
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return std::nullopt;
  // Copied because the form points into `cat` or `held`, both of which end with this function.
  return *form;
}

std::optional<ObjectRef> acroform_ref(core::DocumentStore& store) {
  SharedObject cat = catalog(store);
  const Dictionary* c = dict_of(cat);
  if (c == nullptr) return std::nullopt;
  const PdfObject* f = c->get("AcroForm");
  if (f == nullptr) return std::nullopt;
  // Empty also when the form is a direct dictionary inside the catalog. An empty result therefore
  // does not mean that the document has no form; set_need_appearances relies on this to choose
  // which object to rewrite.
  return f->as_ref();
}

std::optional<Dictionary> dict_value(core::DocumentStore& store, const PdfObject& value) {
  SharedObject held;
  const Dictionary* d = dict_in(store, &value, held);
  if (d == nullptr) return std::nullopt;
  return *d;
}

std::optional<std::string> acroform_da(core::DocumentStore& store) {
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return std::nullopt;
  const PdfObject* da = form->get("DA");
  if (da == nullptr || !da->as_string()) return std::nullopt;
  // /DA holds content stream operators and not a text string, so its bytes skip the decoding that
  // text_of applies.
  return core::utf8_lossy(da->as_string()->bytes);
}

std::optional<Dictionary> default_resources(core::DocumentStore& store) {
  SharedObject cat, held, dr_held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return std::nullopt;
  const Dictionary* dr = dict_in(store, form->get("DR"), dr_held);
  if (dr == nullptr) return std::nullopt;
  return *dr;
}

std::optional<std::vector<ObjectRef>> field_refs(core::DocumentStore& store, const Dictionary& form) {
  SharedObject held;
  const core::Array* a = array_in(store, form.get("Fields"), held);
  // No /Fields array gives nullopt, while an array without references gives an empty list;
  // is_form_pdf treats the two alike.
  if (a == nullptr) return std::nullopt;
  return edit_util::collect_array_refs(*a);
}

// Walks the whole tree from /Fields and returns the fields that have no subfields. With `read` set
// it also records the object numbers the result depends on: nodes in `nodes`, the objects that
// link them in `structure`.
std::vector<ObjectRef> terminal_fields(core::DocumentStore& store, FieldTreeReads* read) {
  FieldWalk walk{store, {}, {}, {}, {}, read};
  // Noted before the early returns below, so that `read` names the catalog and the form object
  // even when there is no usable form or /Fields array.
  if (auto root = store.root_ref()) walk.note(root->num);
  if (auto form_ref = acroform_ref(store)) walk.note(form_ref->num);
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return {};
  if (const PdfObject* f = form->get("Fields"); f != nullptr && f->as_ref()) walk.note(f->as_ref()->num);
  auto fields = field_refs(store, *form);
  if (!fields) return {};
  // All top-level fields share one walk, and with it the visited set, so a field that is listed
  // twice in /Fields comes out once.
  for (const ObjectRef& f : *fields) walk.visit(f, 0);
  return std::move(walk.out);
}

// ---- fields and widgets ----

std::optional<Dictionary> widget_dict(const WidgetRef& target) {
  // A default-made reference without a store is answered here. Callers that got a dictionary back
  // may therefore use `store` without testing it again.
  if (target.store == nullptr) return std::nullopt;
  SharedObject obj = load(*target.store, target.widget);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return std::nullopt;
  return *d;
}

// Looks up an inheritable attribute: the object itself comes first, then each /Parent in turn, and
// the nearest entry wins. A cycle, a node that is no dictionary or the depth limit ends the climb
// with nothing.
std::optional<PdfObject> field_attr(core::DocumentStore& store, ObjectRef object, std::string_view key) {
  std::unordered_set<std::uint32_t> visited;
  ObjectRef current = object;
  for (int step = 0;; ++step) {
    if (!visited.insert(current.num).second) return std::nullopt;
    SharedObject obj = load(store, current);
    const Dictionary* d = dict_of(obj);
    if (d == nullptr) return std::nullopt;
    if (const PdfObject* v = d->get(key)) {
      if (auto r = v->as_ref()) {
        SharedObject target = load(store, *r);
        // An entry whose target cannot be loaded ends the search; the climb does not go on to a
        // parent that might hold a usable value.
        if (!target) return std::nullopt;
        return *target;
      }
      return *v;
    }
    const PdfObject* parent = d->get("Parent");
    auto pref = parent != nullptr ? parent->as_ref() : std::nullopt;
    // Step 0 is the object itself, so at most kMaxFieldDepth + 1 dictionaries are read.
    if (!pref || step >= kMaxFieldDepth) return std::nullopt;
    current = *pref;
  }
}

std::int64_t int_attr(core::DocumentStore& store, ObjectRef object, std::string_view key, std::int64_t fallback) {
  auto v = field_attr(store, object, key);
  // An entry of another type, a real number included, gives the fallback just as a missing one
  // does.
  if (!v || !v->is_int()) return fallback;
  return *v->as_int();
}

WidgetRef field_of_widget(const WidgetRef& widget) {
  if (widget.store == nullptr) return widget;
  SharedObject obj = load(*widget.store, widget.widget);
  const Dictionary* d = dict_of(obj);
  // The object is its own field only when it has /FT and also passes is_field_node. A radio widget
  // that repeats /FT but has no /T goes on to its parent, and so does a widget with /T but no /FT.
  if (d == nullptr || (d->contains("FT") && is_field_node(*d))) return widget;
  const PdfObject* parent = d->get("Parent");
  // One step up is enough, as field_attr climbs the rest of the way for inherited entries.
  if (auto r = parent != nullptr ? parent->as_ref() : std::nullopt) return {widget.store, *r};
  // With no parent to go to, the object has to serve as the field itself.
  return widget;
}

FieldKind field_kind(const WidgetRef& field) {
  if (field.store == nullptr) return FieldKind::Unknown;
  // /FT and /Ff are looked up separately and may come from different levels of the tree, for
  // instance the type from a parent and the flags from the field.
  auto ft = field_attr(*field.store, field.widget, "FT");
  if (!ft || !ft->as_name()) return FieldKind::Unknown;
  const std::uint32_t ff = static_cast<std::uint32_t>(int_attr(*field.store, field.widget, "Ff"));
  const std::string& name = *ft->as_name();
  if (name == "Tx") return FieldKind::Text;
  if (name == "Sig") return FieldKind::Signature;
  if (name == "Btn") {
    // The push button flag is tested first and wins when the radio flag is set as well; a button
    // with neither flag is a check box.
    if ((ff & kFfPushButton) != 0) return FieldKind::PushButton;
    if ((ff & kFfRadio) != 0) return FieldKind::RadioButton;
    return FieldKind::CheckBox;
  }
  if (name == "Ch") return (ff & kFfCombo) != 0 ? FieldKind::ComboBox : FieldKind::ListBox;
  return FieldKind::Unknown;
}

// Builds the fully qualified name by climbing /Parent and collecting each /T. A field "city" under
// a parent "address" gives the parts "city", "address" and the result "address.city".
std::string field_name(const WidgetRef& field) {
  if (field.store == nullptr) return {};
  std::vector<std::string> parts;
  std::unordered_set<std::uint32_t> visited;
  ObjectRef current = field.widget;
  for (int step = 0;; ++step) {
    if (!visited.insert(current.num).second) break;
    SharedObject obj = load(*field.store, current);
    const Dictionary* d = dict_of(obj);
    if (d == nullptr) break;
    // A node without /T adds no part, so a bare widget gets the name of its parent field, with no
    // stray dot.
    if (auto t = string_text(d->get("T"))) parts.push_back(std::move(*t));
    const PdfObject* parent = d->get("Parent");
    auto pref = parent != nullptr ? parent->as_ref() : std::nullopt;
    if (!pref || step >= kMaxFieldDepth) break;
    current = *pref;
  }
  std::string out;
  // The parts were gathered from the leaf up and are joined in reverse, with a dot before each one
  // but the first written.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) out += '.';
    out += *it;
  }
  return out;
}

std::optional<std::string> value_from_object(const PdfObject& value) {
  // An array stands for its first item, nested arrays included (followed
  // without recursion).
  const PdfObject* v = &value;
  // For [[(a) (b)] (c)] the loop steps to the inner array and then to (a), so the result is "a".
  // An empty array at any step gives nothing.
  while (const core::Array* a = v->as_array()) {
    if (a->empty()) return std::nullopt;
    v = &a->front();
  }
  if (const core::PdfString* s = v->as_string()) return text_of(*s);
  if (const core::Name* n = v->as_name()) return name_text(*n);
  return std::nullopt;
}

// Unlike value_from_object, this keeps every string and name of an array, as a list box with
// several selections needs. Items of other types, nested arrays included, are skipped: [(a) 3 /b]
// gives "a" and "b". A single value gives a list of one or none.
std::vector<std::string> values_from_object(const PdfObject& value) {
  std::vector<std::string> out;
  if (const core::Array* a = value.as_array()) {
    for (const PdfObject& item : *a) {
      if (const core::PdfString* s = item.as_string()) out.push_back(text_of(*s));
      else if (const core::Name* n = item.as_name()) out.push_back(name_text(*n));
    }
    return out;
  }
  if (auto v = value_from_object(value)) out.push_back(std::move(*v));
  return out;
}

std::vector<ObjectRef> kid_refs(core::DocumentStore& store, const Dictionary& dict) {
  SharedObject held;
  const core::Array* a = array_in(store, dict.get("Kids"), held);
  if (a == nullptr) return {};
  return edit_util::collect_array_refs(*a);
}

std::vector<ObjectRef> field_widgets(const WidgetRef& field) {
  if (field.store == nullptr) return {};
  SharedObject obj = load(*field.store, field.widget);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return {};
  std::vector<ObjectRef> kids = kid_refs(*field.store, *d);
  // A field without kids is taken as merged with its only widget, so the field object itself is
  // the widget. The result is empty only when the field has no store or is no dictionary.
  if (kids.empty()) kids.push_back(field.widget);
  return kids;
}

std::optional<double> da_number(std::string_view token) { return parse_number_token(token); }

// Operators follow their operands, so each one found looks back at the tokens before it. In "/Helv
// 12 Tf 0 0 1 rg", Tf at index 2 gives the font "Helv" and size 12, and rg at index 6 takes tokens
// 3 to 5 as the color 0 0 1.
DaSpec parse_da(std::string_view da) {
  DaSpec out;
  const std::vector<std::string_view> t = edit_util::split_whitespace_vec(da);
  auto operands = [&](std::size_t i, std::size_t n) -> std::optional<std::vector<double>> {
    // Guards the unsigned subtraction below: an operator with too few tokens before it would
    // otherwise wrap around to a huge index.
    if (i < n) return std::nullopt;
    std::vector<double> v;
    for (std::size_t k = i - n; k < i; ++k) {
      auto x = parse_number_token(t[k]);
      if (!x) return std::nullopt;
      v.push_back(*x);
    }
    return v;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string_view op = t[i];
    if (op == "g" || op == "rg" || op == "k") {
      const std::size_t n = op == "g" ? 1 : op == "rg" ? 3 : 4;
      // A later color operator replaces an earlier one, and the number of values tells the color
      // space: 1 gray, 3 RGB, 4 CMYK. When an operand is no number, the color set before stays.
      if (auto v = operands(i, n)) out.color = std::move(*v);
    } else if (op == "Tf" && i >= 2) {
      std::string_view font = t[i - 2];
      while (!font.empty() && font.front() == '/') font.remove_prefix(1);
      out.font = std::string(font);
      // An unreadable size leaves the size as it was, although the font name has already been
      // taken.
      if (auto size = parse_number_token(t[i - 1])) out.size = *size;
    }
  }
  return out;
}

// Finds the default appearance in three steps: the widget's own direct /DA, the inherited one,
// then the form's. It returns an empty string when none of them is a string.
std::string da_string(const WidgetRef& widget) {
  if (widget.store == nullptr) return {};
  if (auto d = widget_dict(widget)) {
    if (const PdfObject* da = d->get("DA"); da != nullptr && da->as_string())
      return core::utf8_lossy(da->as_string()->bytes);
  }
  // The search starts at the widget again, which also covers a /DA that the widget gives by
  // reference. If the nearest entry is not a string, the form's default is used.
  if (auto v = field_attr(*widget.store, widget.widget, "DA"); v && v->as_string())
    return core::utf8_lossy(v->as_string()->bytes);
  return acroform_da(*widget.store).value_or(std::string());
}

// ---- pages and appearance states ----

std::vector<ObjectRef> page_annot_refs(core::DocumentStore& store, ObjectRef page) {
  SharedObject obj = load(store, page);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return {};
  SharedObject held;
  const core::Array* a = array_in(store, d->get("Annots"), held);
  if (a == nullptr) return {};
  return edit_util::collect_array_refs(*a);
}

bool is_widget(core::DocumentStore& store, ObjectRef ref) {
  SharedObject obj = load(store, ref);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return false;
  const PdfObject* sub = d->get("Subtype");
  return sub != nullptr && sub->is_name("Widget");
}

std::vector<ObjectRef> page_widgets(core::DocumentStore& store, std::uint64_t index) {
  const std::vector<ObjectRef> pages = core::pagetree::page_refs(store);
  // `index` counts from zero; an index past the last page gives an empty list, not an error.
  if (index >= pages.size()) return {};
  std::vector<ObjectRef> out;
  for (const ObjectRef& r : page_annot_refs(store, pages[index]))
    if (is_widget(store, r)) out.push_back(r);
  return out;
}

namespace {

// The bytes of a name written with the octal escapes of a string (\376,
// as TeX's hyperref writes the state names of radio buttons); none when
// the name holds no such escape.
std::optional<std::string> unescape_octal(std::string_view name) {
  // Names without a backslash are the common case and leave at once, with no copy made.
  if (name.find('\\') == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    // Reads up to three octal digits after the backslash: \376 is 3*64 + 7*8 + 6 = 254, the byte
    // 0xFE.
    std::size_t j = i + 1;
    unsigned v = 0;
    while (j < name.size() && j < i + 4 && name[j] >= '0' && name[j] <= '7') v = v * 8 + (name[j++] - '0');
    // A backslash without an octal digit, or a value above one byte such as \777 = 511, means the
    // name is not written this way, and the whole name is given up rather than half decoded.
    if (j == i + 1 || v > 0xFF) return std::nullopt;
    out += static_cast<char>(v);
    // The loop's own increment then lands on the first character after the escape.
    i = j - 1;
  }
  return out;
}

}  // namespace

std::string name_text(std::string_view name) {
  // FE FF is the UTF-16BE byte order mark that also starts PDF text strings; it is cut off before
  // the conversion.
  if (name.starts_with("\xFE\xFF")) return core::utf16be_to_utf8(name.substr(2));
  // Unescaped bytes are used only when they begin with the same mark. Any other name with
  // backslashes keeps them as written.
  if (auto bytes = unescape_octal(name); bytes && bytes->starts_with("\xFE\xFF"))
    return core::utf16be_to_utf8(std::string_view(*bytes).substr(2));
  return core::utf8_lossy(name);
}

namespace {

// The state names of /AP /N as written, in key order.
std::vector<core::Name> state_keys(core::DocumentStore& store, const Dictionary& widget) {
  SharedObject ap_held, n_held;
  const Dictionary* ap = dict_in(store, widget.get("AP"), ap_held);
  if (ap == nullptr) return {};
  const PdfObject* n = ap->get("N");
  if (n == nullptr) return {};
  // as_dict is used here on purpose instead of dict_of: the dictionary of an appearance stream
  // would offer keys such as /BBox as if they were states.
  const Dictionary* states = n->as_dict();
  if (auto r = n->as_ref()) {
    n_held = load(store, *r);
    states = n_held ? n_held->as_dict() : nullptr;  // a stream has no states
  }
  if (states == nullptr) return {};
  std::vector<core::Name> out;
  out.reserve(states->size());
  for (const auto& [key, value] : *states) out.push_back(key);
  return out;
}

}  // namespace

std::vector<std::string> appearance_state_names(core::DocumentStore& store, const Dictionary& widget) {
  std::vector<std::string> out;
  for (const core::Name& key : state_keys(store, widget)) out.push_back(name_text(key));
  return out;
}

// The states without "Off", compared after decoding, so an "Off" written in UTF-16 is removed too.
std::vector<std::string> appearance_states(core::DocumentStore& store, const Dictionary& widget) {
  std::vector<std::string> out = appearance_state_names(store, widget);
  std::erase(out, "Off");
  return out;
}

// Gives the first state other than "Off" as the raw key. Code that must match the /AP /N entry
// needs this form, since the text from widget_on_state may differ from the bytes of the key.
std::optional<core::Name> widget_on_state_name(core::DocumentStore& store, ObjectRef ref) {
  SharedObject obj = load(store, ref);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return std::nullopt;
  for (core::Name& key : state_keys(store, *d))
    if (key != "Off") return std::move(key);
  return std::nullopt;
}

std::optional<std::string> widget_on_state(core::DocumentStore& store, ObjectRef ref) {
  auto name = widget_on_state_name(store, ref);
  if (!name) return std::nullopt;
  return name_text(*name);
}

std::array<double, 4> rect_entry(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  // Anything but a direct array of exactly four items gives zeros. Within such an array an item
  // that is not a number counts as 0 and the others are kept.
  if (a == nullptr || a->size() != 4) return {0.0, 0.0, 0.0, 0.0};
  return {number_or_zero((*a)[0]), number_or_zero((*a)[1]), number_or_zero((*a)[2]), number_or_zero((*a)[3])};
}

// ---- widget properties ----

core::Rect widget_rect(const WidgetRef& widget) {
  auto d = widget_dict(widget);
  if (!d) return {};
  const auto r = rect_entry(*d, "Rect");
  // A PDF rectangle may name any two opposite corners, so the corners are put through normalized
  // before callers compute with them.
  return core::normalized(core::Rect{r[0], r[1], r[2], r[3]});
}

std::optional<std::string> field_tooltip(const Dictionary& field) { return string_text(field.get("TU")); }

std::optional<std::string> field_label(const WidgetRef& widget) {
  if (auto d = widget_dict(widget))
    if (auto tu = field_tooltip(*d)) return tu;
  // When the widget is its own field this repeats the lookup above and again finds nothing. A
  // tooltip higher up than the field is not searched for.
  if (auto f = widget_dict(field_of_widget(widget))) return field_tooltip(*f);
  return std::nullopt;
}

namespace {

// The widget's entry `key` as a dictionary (/BS, /MK), resolved.
std::optional<Dictionary> widget_entry_dict(const WidgetRef& widget, std::string_view key) {
  auto d = widget_dict(widget);
  if (!d) return std::nullopt;
  const PdfObject* entry = d->get(key);
  if (entry == nullptr) return std::nullopt;
  // Resolved into a copy, because `entry` points into the local `d`.
  return dict_value(*widget.store, *entry);
}

}  // namespace

std::optional<Dictionary> bs_dict(const WidgetRef& widget) { return widget_entry_dict(widget, "BS"); }

std::string border_style(const WidgetRef& widget) {
  auto bs = bs_dict(widget);
  if (!bs) return "Solid";
  const PdfObject* s = bs->get("S");
  if (s == nullptr || !s->as_name() || s->as_name()->empty()) return "Solid";
  // The first letter alone decides, so /B and /Beveled read alike. The test above has ruled out an
  // empty name, for which front() would be undefined.
  switch (s->as_name()->front()) {
    case 'B': return "Beveled";
    case 'D': return "Dashed";
    case 'I': return "Inset";
    case 'U': return "Underline";
    default: return "Solid";
  }
}

double border_width(const WidgetRef& widget) {
  auto bs = bs_dict(widget);
  if (!bs) return 1.0;
  const PdfObject* w = bs->get("W");
  const double v = w != nullptr ? w->as_number().value_or(0.0) : 0.0;
  // A missing, non-numeric or zero /W comes back as 1.0, as does a widget without /BS; a negative
  // width is returned unchanged.
  return v == 0.0 ? 1.0 : v;
}

std::optional<std::vector<std::int64_t>> border_dashes(const WidgetRef& widget) {
  auto bs = bs_dict(widget);
  if (!bs) return std::nullopt;
  const PdfObject* d = bs->get("D");
  if (d == nullptr || !d->as_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  // Each item yields one number so that dashes and gaps keep their places: [3 2.5 /x] gives 3, 3,
  // 0.
  for (const PdfObject& item : *d->as_array()) {
    if (auto i = item.as_int(); i && item.is_int()) out.push_back(*i);
    else if (item.is_real()) out.push_back(round_saturated(*item.as_real()));
    else out.push_back(0);
  }
  return out;
}

std::optional<std::vector<double>> mk_color(const WidgetRef& widget, std::string_view key) {
  auto mkd = widget_entry_dict(widget, "MK");
  if (!mkd) return std::nullopt;
  const PdfObject* c = mkd->get(key);
  if (c == nullptr || !c->as_array()) return std::nullopt;
  return edit_util::numbers_or_zero(*c->as_array());
}

// Includes "Off" when the widget defines it; appearance_states is the list without it.
std::vector<std::string> button_states(const WidgetRef& widget) {
  auto d = widget_dict(widget);
  if (!d) return {};
  return appearance_state_names(*widget.store, *d);
}

std::optional<std::string> on_state(const WidgetRef& widget) {
  // The kind is asked of the field because /FT often stands on the parent. A widget without a
  // store gives Unknown and leaves at the next line, before `store` is used.
  const FieldKind kind = field_kind(field_of_widget(widget));
  if (kind != FieldKind::CheckBox && kind != FieldKind::RadioButton) return std::nullopt;
  return widget_on_state(*widget.store, widget.widget);
}

std::optional<std::string> button_caption(const WidgetRef& widget) {
  auto mkd = widget_entry_dict(widget, "MK");
  if (!mkd) return std::nullopt;
  return string_text(mkd->get("CA"));
}

// Reduces the annotation flags in /F to one display code. F = 4 gives 0, F = 0 or no /F gives 2
// (shown but not printed), F = 36 gives 3 (printed but not shown), and F = 2 or F = 32 gives 1.
int field_display(const WidgetRef& widget) {
  constexpr std::int64_t kHidden = 2, kPrint = 4, kNoView = 32;
  auto d = widget_dict(widget);
  std::int64_t f = 0;
  if (d) {
    const PdfObject* v = d->get("F");
    if (v != nullptr && v->is_int()) f = *v->as_int() & 0xFF;
  }
  // Hidden outranks the other flags, so F = 6 gives 1 although the print flag is set.
  if ((f & kHidden) != 0) return 1;
  if ((f & kNoView) != 0) return (f & kPrint) != 0 ? 3 : 1;
  return (f & kPrint) != 0 ? 0 : 2;
}

double text_fontsize(const WidgetRef& widget) { return parse_da(da_string(widget)).size; }

std::optional<std::uint32_t> rb_parent(const WidgetRef& widget) {
  // This also covers a widget without a store, whose kind is Unknown.
  if (field_kind(field_of_widget(widget)) != FieldKind::RadioButton) return std::nullopt;
  auto d = widget_dict(widget);
  if (!d) return std::nullopt;
  const PdfObject* p = d->get("Parent");
  auto r = p != nullptr ? p->as_ref() : std::nullopt;
  if (!r) return std::nullopt;
  return r->num;
}

// Reads /Opt from the given object only, without climbing to a parent, so callers pass the field
// and not one of its widgets.
std::vector<ChoiceOption> choice_options(const WidgetRef& field) {
  if (field.store == nullptr) return {};
  SharedObject obj = load(*field.store, field.widget);
  const Dictionary* d = dict_of(obj);
  if (d == nullptr) return {};
  SharedObject held;
  const core::Array* opt = array_in(*field.store, d->get("Opt"), held);
  if (opt == nullptr) return {};
  std::vector<ChoiceOption> out;
  out.reserve(opt->size());
  for (const PdfObject& item : *opt) {
    // An item of an unexpected type still adds an entry with empty texts, so positions in the
    // result match positions in /Opt.
    ChoiceOption o;
    if (const core::PdfString* s = item.as_string()) {
      o.value = text_of(*s);
      o.display = o.value;
    } else if (const core::Array* pair = item.as_array(); pair != nullptr && !pair->empty() &&
                                                          pair->front().as_string()) {
      // [(us) (United States)] gives the value "us", the display text "United States" and `pair`
      // true. [(us)] gives "us" for both and `pair` false.
      o.value = text_of(*pair->front().as_string());
      const core::PdfString* shown = pair->size() >= 2 ? (*pair)[1].as_string() : nullptr;
      o.pair = shown != nullptr;
      o.display = shown != nullptr ? text_of(*shown) : o.value;
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<std::string> choice_values(const WidgetRef& field) {
  std::vector<std::string> out;
  for (ChoiceOption& o : choice_options(field)) out.push_back(std::move(o.value));
  return out;
}

std::int64_t quadding(const WidgetRef& widget) {
  if (widget.store == nullptr) return 0;
  // Any /Q found on the way up settles the result, and one that is no integer counts as 0. The
  // form's default is read only when neither the widget nor its parents have the entry.
  if (auto q = field_attr(*widget.store, widget.widget, "Q")) return q->is_int() ? *q->as_int() : 0;
  SharedObject cat, held;
  const Dictionary* form = acroform_in(*widget.store, cat, held);
  const PdfObject* q = form != nullptr ? form->get("Q") : nullptr;
  return q != nullptr && q->is_int() ? *q->as_int() : 0;
}

// ---- document form settings ----

std::vector<std::string> form_fonts(core::DocumentStore& store) {
  SharedObject cat, held, dr_held, font_held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return {};
  const Dictionary* dr = dict_in(store, form->get("DR"), dr_held);
  if (dr == nullptr) return {};
  const Dictionary* fonts = dict_in(store, dr->get("Font"), font_held);
  if (fonts == nullptr) return {};
  std::vector<std::string> out;
  // These are the resource names that a /DA string refers to, such as "Helv", and not the
  // /BaseFont names of the fonts.
  for (const auto& [key, value] : *fonts) out.push_back(core::utf8_lossy(key));
  return out;
}

bool is_form_pdf(core::DocumentStore& store) {
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return false;
  auto refs = field_refs(store, *form);
  // A form whose /Fields is missing or holds no references does not count as a form.
  return refs && !refs->empty();
}

bool need_appearances(core::DocumentStore& store) {
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  if (form == nullptr) return false;
  const PdfObject* v = form->get("NeedAppearances");
  return v != nullptr && v->as_bool().value_or(false);
}

std::int32_t get_sigflags(core::DocumentStore& store) {
  SharedObject cat, held;
  const Dictionary* form = acroform_in(store, cat, held);
  // -1 stands for a document without a form, 0 for a form without usable signature flags.
  if (form == nullptr) return -1;
  const PdfObject* v = form->get("SigFlags");
  if (v == nullptr || !v->is_int()) return 0;
  // Keeps the low 32 bits through unsigned casts: 4294967299 (2^32 + 3) gives 3.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_int())));
}

core::Status set_need_appearances(core::DocumentStore& store, bool value) {
  // Held until the function returns, so that no other edit under this lock comes between reading
  // the dictionary and writing the changed copy.
  auto edits = store.lock_edits();
  if (auto fref = acroform_ref(store)) {
    auto obj = store.resolve(*fref);
    if (!obj) return core::fail(std::move(obj.error()));
    const Dictionary* d = dict_of(*obj);
    if (d == nullptr) return core::fail(core::CoreError::invalid_argument("/AcroForm is not a dictionary"));
    // The loaded object is shared with other readers, so the change is made on a copy and goes in
    // through the store.
    Dictionary copy = *d;
    copy.set("NeedAppearances", PdfObject(value));
    return store.update_object(fref->num, PdfObject(std::move(copy)));
  }
  // No reference was found, so the form is either a direct part of the catalog or absent. A direct
  // form has no object number of its own, and the catalog around it must be rewritten.
  auto root = store.root_ref();
  if (!root) return core::fail(core::CoreError::invalid_argument("document has no /Root"));
  auto obj = store.resolve(*root);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* c = dict_of(*obj);
  if (c == nullptr) return core::fail(core::CoreError::invalid_argument("/Root is not a dictionary"));
  const PdfObject* f = c->get("AcroForm");
  // A document without a form counts as success: nothing is written and no form is created.
  if (f == nullptr || !f->as_dict()) return {};
  Dictionary cat = *c;
  Dictionary form = *f->as_dict();
  form.set("NeedAppearances", PdfObject(value));
  cat.set("AcroForm", PdfObject(std::move(form)));
  return toc::write_dict_back(store, root->num, **obj, std::move(cat));
}

}  // namespace pagewren::edit::form
