/*
 * Prints numbers compactly, follows indirect references through the document store, and decides
 * whether optional content is hidden. Dictionary lookups go through one resolving step that also
 * keeps the resolved object alive. hidden_ocgs gathers the object numbers of hidden groups, and
 * oc_hidden tests a value against that set. With core/ocg.h present both hand over to that module;
 * otherwise they read the catalog and membership dictionaries here.
 */
#include "text/interp_support.h"

#include <cmath>
#include <cstdio>

#if __has_include("core/ocg.h")
#include "core/ocg.h"
#define PAGEWREN_TEXT_HAVE_OCG 1
#endif

namespace pagewren::text::interp {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  // Whole values print without a point, 12.0 as "12". The bound keeps infinities and values beyond
  // long long's range out of the cast.
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    return std::to_string(static_cast<long long>(x));
  }
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.4f", x);
  if (n <= 0) return "0";
  std::string s(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
  // The point stops the stripping, so a number's own zeros stay: 0.5 goes from "0.5000" to "0.5",
  // and 1e15 loses only its four decimals and the point.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace pagewren::text::interp

namespace pagewren::text::interp::detail {

using core::DocumentStore;
using core::PdfObject;

Found lookup(DocumentStore& store, const core::Dictionary& dict, core::BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return {};
  return resolve_value(store, *v);
}

// A referenced object is owned by `hold`, with `obj` pointing into it; a failed or null resolution
// gives an empty Found. A direct value is only borrowed, so it must outlive the result.
Found resolve_value(DocumentStore& store, const PdfObject& value) {
  if (auto r = value.as_ref()) {
    auto res = store.resolve(*r);
    if (!res || !*res || (*res)->is_null()) return {};
    Found f;
    f.hold = std::move(*res);
    f.obj = f.hold.get();
    return f;
  }
  return Found{&value, nullptr};
}

std::shared_ptr<const PdfObject> StoreObjectReader::resolve(core::ObjectRef ref) const {
  auto r = store_->resolve(ref);
  if (!r) return nullptr;
  return *r;
}

std::optional<core::SharedBytes> StoreObjectReader::stream_data(const core::PdfStream& stream) const {
  auto r = store_->stream_data(stream);
  if (!r || r->is_image()) return std::nullopt;
  return core::make_shared_bytes(std::move(r->data));
}

#ifdef PAGEWREN_TEXT_HAVE_OCG

HiddenOcgSet hidden_ocgs(DocumentStore& store) {
  auto set = core::ocg::hidden_ocgs(store);
  return HiddenOcgSet(set.begin(), set.end());
}

bool oc_hidden(const HiddenOcgSet& set, DocumentStore& store, const PdfObject& value) {
  if (set.empty()) return false;
  core::ocg::HiddenOcgSet s(set.begin(), set.end());
  return core::ocg::is_hidden(s, store, value);
}

#else

// Until the optional-content module is available: the /OFF groups of the
// default configuration, and membership dictionaries by their /OCGs with the
// /P policy.
HiddenOcgSet hidden_ocgs(DocumentStore& store) {
  HiddenOcgSet out;
  auto root = store.root_ref();
  if (!root) return out;
  auto catalog = store.resolve(*root);
  if (!catalog || !*catalog) return out;
  const core::Dictionary* cat = (*catalog)->dict_or_stream_dict();
  if (cat == nullptr) return out;
  Found props = lookup(store, *cat, "OCProperties");
  if (!props.dict()) return out;
  Found d = lookup(store, *props.dict(), "D");
  if (!d.dict()) return out;
  Found off = lookup(store, *d.dict(), "OFF");
  if (!off || !off->is_array()) return out;
  for (const PdfObject& item : *off->as_array()) {
    // Groups are known by object number alone, so an entry that is not a reference cannot be
    // matched and is passed over.
    if (auto r = item.as_ref()) out.insert(r->num);
  }
  return out;
}

bool oc_hidden(const HiddenOcgSet& set, DocumentStore& store, const PdfObject& value) {
  if (set.empty()) return false;
  auto membership = [&](const core::Dictionary& md) -> std::optional<bool> {
    const PdfObject* type = md.get("Type");
    if (type == nullptr || !type->is_name("OCMD")) return std::nullopt;
    Found ocgs = lookup(store, md, "OCGs");
    std::vector<std::uint32_t> nums;
    // When /OCGs names a single group, lookup has already followed the reference and lost its
    // number, so the raw entry is read again for it.
    if (ocgs && ocgs->is_array()) {
      for (const PdfObject& o : *ocgs->as_array()) {
        if (auto r = o.as_ref()) nums.push_back(r->num);
      }
    } else if (auto r = md.get("OCGs") ? md.get("OCGs")->as_ref() : std::nullopt) {
      nums.push_back(r->num);
    }
    if (nums.empty()) return false;
    const PdfObject* p = md.get("P");
    std::string_view policy = p && p->as_name() ? std::string_view(*p->as_name()) : "AnyOn";
    std::size_t hidden = 0;
    for (auto n : nums) hidden += set.count(n);
    // With groups 5 and 7 and only 7 in the set, hidden and on are both 1: AllOn and AllOff hide
    // the content, AnyOn and AnyOff show it. An unknown policy is treated as AnyOn.
    const std::size_t on = nums.size() - hidden;
    if (policy == "AllOn") return hidden != 0;
    if (policy == "AnyOff") return hidden == 0;
    if (policy == "AllOff") return on != 0;
    return on == 0;
  };
  if (auto r = value.as_ref()) {
    auto res = store.resolve(*r);
    if (!res || !*res) return false;
    if (const core::Dictionary* d = (*res)->dict_or_stream_dict()) {
      if (auto v = membership(*d)) return *v;
    }
    return set.count(r->num) != 0;
  }
  // A direct dictionary has no object number to look up, so only a membership dictionary can be
  // hidden here.
  if (const core::Dictionary* d = value.as_dict()) {
    if (auto v = membership(*d)) return *v;
  }
  return false;
}

#endif

}  // namespace pagewren::text::interp::detail
