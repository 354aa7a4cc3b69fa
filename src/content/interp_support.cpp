#include "content/interp_support.h"

#include <cmath>
#include <cstdio>

#include "core/ocg.h"

namespace pagewren::content::interp {

std::string format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    return std::to_string(static_cast<long long>(x));
  }
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.4f", x);
  if (n <= 0) return "0";
  std::string s(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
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
