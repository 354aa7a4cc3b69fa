/*
 * Edits a page by copying its dictionary, changing /Resources or /Contents in the copy and storing
 * that copy under the same object number. Lookups are either views that point into shared store
 * objects, for reading, or dictionaries moved or copied out, for editing. Functions ending in _in
 * change a page copy held by the caller and leave the write to it. Their counterparts without the
 * suffix take the edit lock, load the page, call the _in form and write last, so an earlier error
 * leaves the stored page as it was. The rest builds operand text for content streams.
 */
#include "edit/resources.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/number_text.h"
#include "core/pagetree.h"
#include "core/serialize.h"
#include "core/utf8.h"

namespace pagewren::edit::resources {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

core::Result<ObjectRef> add_stream(core::DocumentStore& store, std::string bytes) {
  return store.add_object(new_stream_object(std::move(bytes)));
}

// Brackets the content a /Contents reference names. A blank stream is
// dropped. A reference to an array of streams has its items bracketed: an
// array nested in the new /Contents array would be no content at all. Any
// other target (not a stream, unresolvable, undecodable) is kept as it is.
core::Status bracket_reference(core::DocumentStore& store, ObjectRef ref, std::vector<PdfObject>& list) {
  auto obj = store.resolve(ref);
  if (obj && *obj) {
    if (const core::PdfStream* s = (*obj)->as_stream()) {
      auto data = store.stream_data(*s);
      // Returning with the list untouched is what drops the stream: the caller then adds only its
      // own content. Data that is an image or fails to decode is not taken for blank.
      if (data && !data->is_image() && is_blank_content(data->data)) return {};
    } else if (const core::Array* a = (*obj)->as_array()) {
      if (a->empty()) return {};
      // The items are copied out of the shared array, so another page that names the same array
      // object sees no change.
      return bracket_contents(store, *a, list);
    }
  }
  return bracket_contents(store, {PdfObject(ref)}, list);
}

}  // namespace

core::Result<ObjectRef> page_at(core::DocumentStore& store, std::uint64_t index) {
  const std::vector<ObjectRef> refs = core::pagetree::page_refs(store);
  if (index >= refs.size()) return core::fail(CoreError::unsupported("page index out of range"));
  return refs[index];
}

core::Result<Dictionary> page_dictionary(const PageTarget& target) {
  auto obj = target.store.resolve(target.page);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return core::fail(CoreError::xref(0, "page leaf is not a dictionary"));
  // Returned by value: the caller may change the copy freely, and the stored object changes only
  // when write_page is called.
  return *d;
}

core::Result<Dictionary> value_to_dictionary(core::DocumentStore& store, const PdfObject* value) {
  if (value == nullptr) return Dictionary();
  if (const Dictionary* d = value->as_dict()) return *d;
  if (auto r = value->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj) return core::fail(std::move(obj.error()));
    const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
    // A reference to null or to another kind gives an empty dictionary, while a failed resolve is
    // an error. An edit can thus rebuild a malformed entry but does not overwrite one that could
    // not be read.
    return d != nullptr ? *d : Dictionary();
  }
  return Dictionary();
}

namespace {

// The dictionary under `slot` for editing: a direct dictionary is moved out
// (the caller puts the edited one back), a referenced one copied; absent or
// another kind gives an empty dictionary.
core::Result<Dictionary> take_dictionary(core::DocumentStore& store, PdfObject* slot) {
  if (slot == nullptr) return Dictionary();
  // The move leaves the entry in the page copy hollow, so after a later failure that copy must be
  // dropped, not written.
  if (Dictionary* d = slot->as_dict_mut()) return std::move(*d);
  return value_to_dictionary(store, slot);
}

// The resources an edit of the page starts from: its own /Resources, else a
// copy of the inherited ones, so that the earlier content keeps its fonts
// and images.
core::Result<Dictionary> take_resources(const PageTarget& target, Dictionary& page) {
  PdfObject* own = page.get_mut("Resources");
  if (own != nullptr && !own->is_null()) return take_dictionary(target.store, own);
  // A page's own /Resources replaces the inherited one instead of adding to it. With only the new
  // entry there, a font F1 defined on the parent would no longer be found.
  const SharedDict inherited = inherited_resources(target.store, target.page);
  return inherited.dict != nullptr ? *inherited.dict : Dictionary();
}

}  // namespace

core::Result<SharedDict> dict_entry(core::DocumentStore& store, const SharedDict& in, std::string_view key) {
  const PdfObject* v = in.dict != nullptr ? in.dict->get(key) : nullptr;
  if (v == nullptr) return SharedDict{};
  if (auto r = v->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj) return core::fail(std::move(obj.error()));
    const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
    // The pointer was taken before the owner is moved; both concern the same shared object, so it
    // stays valid as long as the returned view.
    return SharedDict{std::move(*obj), d};
  }
  // A direct value lies inside the containing object, so the result shares that object's owner.
  return SharedDict{in.owner, v->dict_or_stream_dict()};
}

SharedDict inherited_resources(core::DocumentStore& store, ObjectRef page) {
  const std::uint64_t limit = store.limits().max_recursion_depth;
  std::vector<std::uint32_t> visited;
  ObjectRef node = page;
  for (std::uint64_t n = 0; n < limit; ++n) {
    // Parent links in a damaged file can form a loop, say page 5 to node 3 and back to 5; meeting
    // 5 again ends the walk.
    if (std::find(visited.begin(), visited.end(), node.num) != visited.end()) break;
    visited.push_back(node.num);
    auto obj = store.resolve(node);
    if (!obj || !*obj) break;
    const SharedDict here{*obj, (*obj)->dict_or_stream_dict()};
    if (here.dict == nullptr) break;
    const PdfObject* res = here.dict->get("Resources");
    if (res != nullptr && !res->is_null()) {
      auto found = dict_entry(store, here, "Resources");
      if (found && found->dict != nullptr) return *found;
      // A direct /Resources of another kind ends the search with an empty view; its ancestors are
      // not asked.
      if (!res->is_ref()) return {};
      // An unresolvable reference counts as absent: look further up.
    }
    const PdfObject* parent = here.dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) break;
    node = *parent->as_ref();
  }
  return {};
}

core::Result<SharedDict> page_resources_view(const PageTarget& target) {
  auto obj = target.store.resolve(target.page);
  if (!obj) return core::fail(std::move(obj.error()));
  const SharedDict page{*obj, *obj ? (*obj)->dict_or_stream_dict() : nullptr};
  if (page.dict == nullptr) return core::fail(CoreError::xref(0, "page leaf is not a dictionary"));
  const PdfObject* own = page.dict->get("Resources");
  // A non-null own entry rules out inheritance even if it turns out to be no dictionary.
  // take_resources chooses the same way, so a name looked up here and a name added there concern
  // the same resources.
  if (own != nullptr && !own->is_null()) return dict_entry(target.store, page, "Resources");
  return inherited_resources(target.store, target.page);
}

// The dictionary replaces the stored object whole, so it should come from a page_dictionary call
// made under the same lock; otherwise changes written in between are lost.
core::Status write_page(const PageTarget& target, Dictionary page) {
  return target.store.update_object(target.page.num, PdfObject(std::move(page)));
}

namespace {

// prefix + the smallest counter (decimal, no leading zeros) that no key of
// the dictionary uses; one pass over the keys.
std::string first_free_name(const Dictionary& dict, std::string_view prefix) {
  // With k keys at most k counters are taken, so one of 0 to k is free and k + 1 flags suffice.
  // For prefix F and keys F0, F1 and F7 there are four flags, for 0 to 3; F7 falls outside and the
  // result is F2.
  std::vector<bool> used(dict.size() + 1, false);
  for (const auto& [key, value] : dict) {
    if (!key.starts_with(prefix) || key.size() == prefix.size()) continue;
    const std::string_view digits = std::string_view(key).substr(prefix.size());
    // F07 is a different name from F7 and is not one this function produces, so it blocks no
    // counter.
    if (digits.size() > 1 && digits[0] == '0') continue;
    std::uint64_t n = 0;
    bool number = true;
    for (char c : digits) {
      // The size of `n` is tested before each further digit, so a long run of digits stops early
      // and the multiplication cannot overflow.
      if (c < '0' || c > '9' || n > used.size()) {
        number = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number && n < used.size()) used[n] = true;
  }
  std::size_t n = 0;
  while (used[n]) ++n;
  return std::string(prefix) + std::to_string(n);
}

}  // namespace

core::Result<std::string> add_named_resource_in(const PageTarget& target, Dictionary& page, std::string_view category,
                                                std::string_view prefix, PdfObject value) {
  auto res = take_resources(target, page);
  if (!res) return core::fail(std::move(res.error()));
  auto cat = take_dictionary(target.store, res->get_mut(category));
  if (!cat) return core::fail(std::move(cat.error()));
  std::string name = first_free_name(*cat, prefix);
  cat->set(name, std::move(value));
  res->set(category, PdfObject(std::move(*cat)));
  page.set("Resources", PdfObject(std::move(*res)));
  return name;
}

core::Result<std::string> add_named_resource(const PageTarget& target, std::string_view category,
                                             std::string_view prefix, PdfObject value) {
  // Held from the read to the write: without it two edits could load the same dictionary and pick
  // the same free name, and the later write would discard the earlier entry.
  auto edits = target.store.lock_edits();
  auto page = page_dictionary(target);
  if (!page) return core::fail(std::move(page.error()));
  auto name = add_named_resource_in(target, *page, category, prefix, std::move(value));
  if (!name) return name;
  if (auto done = write_page(target, std::move(*page)); !done) return core::fail(std::move(done.error()));
  return name;
}

core::Status bracket_contents(core::DocumentStore& store, std::vector<PdfObject> items, std::vector<PdfObject>& out) {
  // Saving the graphics state here and restoring it after the items undoes a matrix or colour the
  // earlier content leaves set, so what follows starts from the state in force before that
  // content.
  auto open = add_stream(store, "q\n");
  if (!open) return core::fail(std::move(open.error()));
  out.reserve(out.size() + items.size() + 2);
  out.emplace_back(*open);
  for (PdfObject& item : items) out.push_back(std::move(item));
  // The leading line feed keeps Q apart from the last token of the earlier content, even where
  // streams are joined without a gap.
  auto close = add_stream(store, "\nQ\n");
  // On this error `out` already holds the opening stream and the items, so the caller must give up
  // the list.
  if (!close) return core::fail(std::move(close.error()));
  out.emplace_back(*close);
  return {};
}

core::Status append_contents_in(const PageTarget& target, Dictionary& page, std::string content) {
  auto added = add_stream(target.store, std::move(content));
  if (!added) return core::fail(std::move(added.error()));
  std::vector<PdfObject> list;
  if (PdfObject* old = page.get_mut("Contents")) {
    // An empty array matches neither branch, so no q and Q pair is written around nothing.
    if (core::Array* a = old->as_array_mut(); a != nullptr && !a->empty()) {
      auto done = bracket_contents(target.store, std::move(*a), list);
      if (!done) return done;
    } else if (auto r = old->as_ref()) {
      auto done = bracket_reference(target.store, *r, list);
      if (!done) return done;
    }
  }
  // Coming after the closing Q, the new stream paints over the earlier content.
  list.emplace_back(*added);
  page.set("Contents", PdfObject(std::move(list)));
  return {};
}

core::Status append_contents(const PageTarget& target, std::string content) {
  auto edits = target.store.lock_edits();
  auto page = page_dictionary(target);
  if (!page) return core::fail(std::move(page.error()));
  if (auto done = append_contents_in(target, *page, std::move(content)); !done) return done;
  return write_page(target, std::move(*page));
}

core::Result<OcFault> oc_fault(core::DocumentStore& store, std::uint32_t oc) {
  // Object 0 heads the free list of a PDF cross-reference table and is no usable object, so no
  // load is tried.
  if (oc == 0) return OcFault::NoObject;
  auto obj = store.load_object(oc);
  if (!obj) {
    if (obj.error().kind == core::CoreErrorKind::MissingObject) return OcFault::NoObject;
    return core::fail(std::move(obj.error()));
  }
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  const PdfObject* type = d != nullptr ? d->get("Type") : nullptr;
  if (type == nullptr || !(type->is_name("OCG") || type->is_name("OCMD"))) return OcFault::NotGroup;
  return OcFault::None;
}

core::Status check_oc_xref(core::DocumentStore& store, std::uint32_t oc) {
  auto fault = oc_fault(store, oc);
  if (!fault) return core::fail(std::move(fault.error()));
  switch (*fault) {
    case OcFault::None: return {};
    case OcFault::NoObject: return core::fail(CoreError::invalid_argument("bad xref"));
    case OcFault::NotGroup: return core::fail(CoreError::invalid_argument("bad optional content: 'oc'"));
  }
  return {};
}

core::Result<std::string> oc_property_name(const PageTarget& target, std::uint32_t oc) {
  // add_named_resource takes this lock again while it is held here, so lock_edits must allow
  // nesting on one thread. Holding it across search and addition keeps another edit from adding an
  // entry for the same group in between.
  auto edits = target.store.lock_edits();
  auto checked = check_oc_xref(target.store, oc);
  if (!checked) return core::fail(std::move(checked.error()));
  auto res = page_resources_view(target);
  if (!res) return core::fail(std::move(res.error()));
  auto props = dict_entry(target.store, *res, "Properties");
  if (!props) return core::fail(std::move(props.error()));
  if (props->dict != nullptr) {
    for (const auto& [key, value] : *props->dict) {
      auto r = value.as_ref();
      // Only the object number is compared, not the generation. A group listed solely under a key
      // that is not valid UTF-8 gets a second entry.
      if (r && r->num == oc && core::is_valid_utf8(key)) return key;
    }
  }
  return add_named_resource(target, "Properties", "MC", PdfObject::ref(oc, 0));
}

PdfObject new_stream_object(std::string bytes) {
  Dictionary dict;
  // The size has to be read before the next statement moves the bytes away.
  dict.set("Length", PdfObject(static_cast<std::int64_t>(bytes.size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(bytes))}, std::move(dict)});
}

// Empty input counts as blank too, so an empty stream is dropped like one of spaces.
bool is_blank_content(core::BytesView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  });
}

// Parentheses are escaped even when balanced, so no nesting has to be counted. A raw carriage
// return in a literal string would be read back as a line feed, hence its escape.
void append_escaped(std::string& out, core::BytesView bytes) {
  for (char c : bytes) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
}

std::string escape_string(core::BytesView bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped(out, bytes);
  return out;
}

void append_num(std::string& out, double v) {
  // PDF has no notation for infinity or NaN; writing 0 keeps the number of operands right.
  if (!std::isfinite(v)) {
    out.push_back('0');
    return;
  }
  // `out` may hold earlier operands with a point in them, so the search below begins at the number
  // just added.
  const std::size_t start = out.size();
  core::append_decimal4(out, v);
  // Whole numbers come out as bare digits, which readers take for an
  // integer: past 2^63 that overflows them, and a point keeps it a real.
  if (std::fabs(v) >= 9223372036854775808.0 && out.find('.', start) == std::string::npos) out += ".0";
}

std::string fmt_num(double v) {
  std::string s;
  append_num(s, v);
  return s;
}

std::string name_token(std::string_view name) {
  std::string out;
  core::serialize::write_name(out, name);
  return out;
}

namespace {

std::string rgb_op(const Rgb& c, std::string_view op) {
  // Clamping keeps NaN, which fmt_num writes as 0.
  const auto clamp = [](double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
  std::string out;
  append_num(out, clamp(c.r));
  out.push_back(' ');
  append_num(out, clamp(c.g));
  out.push_back(' ');
  append_num(out, clamp(c.b));
  out.push_back(' ');
  out += op;
  return out;
}

}  // namespace

// For example, components 1.5, 0 and -1 are clamped to 1, 0 and 0 and give "1 0 0 rg".
std::string fill_rgb_op(const Rgb& color) { return rgb_op(color, "rg"); }
std::string stroke_rgb_op(const Rgb& color) { return rgb_op(color, "RG"); }

}  // namespace pagewren::edit::resources
