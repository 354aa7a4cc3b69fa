/*
 * Text forms for numbers, reference following and optional-content checks for the interpreter.
 * lookup passes a present entry on to resolve_value, so a missing key and a failed reference both
 * end in an empty Found.
 */
#include "content/interp_support.h"

#include <cmath>

#include "core/number_text.h"
#include "core/ocg.h"

namespace pagewren::content::interp {

std::string format_number(double x) {
  // NaN and the infinities are answered here, so decimal4 only receives finite values.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return core::decimal4(x);
}

}  // namespace pagewren::content::interp

namespace pagewren::content::interp::detail {

using core::DocumentStore;
using core::PdfObject;

Found lookup(DocumentStore& store, const core::Dictionary& dict, core::BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return {};
  return resolve_value(store, *v);
}

Found resolve_value(DocumentStore& store, const PdfObject& value) {
  if (auto r = value.as_ref()) {
    auto res = store.resolve(*r);
    if (!res || !*res || (*res)->is_null()) return {};
    Found f;
    // obj is taken from hold after the move, so it points at the object this Found keeps alive.
    f.hold = std::move(*res);
    f.obj = f.hold.get();
    return f;
  }
  return Found{&value, nullptr};
}

HiddenOcgSet hidden_ocgs(DocumentStore& store) {
  return core::ocg::hidden_ocgs(store);
}

bool oc_hidden(const HiddenOcgSet& set, DocumentStore& store, const PdfObject& value) {
  if (set.empty()) return false;
  return core::ocg::is_hidden(set, store, value);
}


}  // namespace pagewren::content::interp::detail
