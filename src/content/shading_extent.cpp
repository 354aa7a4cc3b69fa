// Where a shading can reach (see shading_extent.h).
#include "content/shading_extent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "content/interp.h"
#include "content/interp_support.h"

namespace pagewren::content::interp {

namespace {

using detail::Found;
using detail::lookup;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The numbers of an array entry (a reference followed), other items skipped.
std::vector<double> numbers(core::DocumentStore& store, const core::Dictionary& d, core::BytesView key) {
  std::vector<double> out;
  Found v = lookup(store, d, key);
  const core::Array* a = v ? v->as_array() : nullptr;
  if (a == nullptr) return out;
  for (const core::PdfObject& item : *a) {
    if (auto n = item.as_number()) out.push_back(*n);
  }
  return out;
}

bool finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// A shading without /Extend, or with [false false], stays between its ends.
bool extended(core::DocumentStore& store, const core::Dictionary& d) {
  Found v = lookup(store, d, "Extend");
  const core::Array* a = v ? v->as_array() : nullptr;
  if (a == nullptr) return false;
  return std::any_of(a->begin(), a->end(), [](const core::PdfObject& item) { return item.as_bool().value_or(true); });
}

Rect meet(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The band lo <= t <= hi along one axis of shading space (x when `along_x`),
// in page space when the CTM keeps it parallel to a page axis.
std::optional<Rect> band(double lo, double hi, bool along_x, const Matrix& m) {
  // Shading x goes to page x (a, e) or page y (b, f); shading y to page x
  // (c, e) or page y (d, f).
  const double to_x = along_x ? m.a : m.c;
  const double to_y = along_x ? m.b : m.d;
  if (to_y == 0.0 && to_x != 0.0) {
    const double p = to_x * lo + m.e, q = to_x * hi + m.e;
    return Rect{std::min(p, q), -kInf, std::max(p, q), kInf};
  }
  if (to_x == 0.0 && to_y != 0.0) {
    const double p = to_y * lo + m.f, q = to_y * hi + m.f;
    return Rect{-kInf, std::min(p, q), kInf, std::max(p, q)};
  }
  return std::nullopt;
}

// The extent that the kind's own entries fix, in page space.
std::optional<Rect> geometry(core::DocumentStore& store, const core::Dictionary& d, const Matrix& ctm) {
  Found kind = lookup(store, d, "ShadingType");
  const auto type = kind ? kind->as_int() : std::nullopt;
  if (!type) return std::nullopt;
  switch (*type) {
    case 1: {
      std::vector<double> domain = numbers(store, d, "Domain");
      if (domain.empty()) domain = {0, 1, 0, 1};
      std::vector<double> m = numbers(store, d, "Matrix");
      if (m.size() < 6) m = {1, 0, 0, 1, 0, 0};
      if (domain.size() < 4 || !finite(domain) || !finite(m)) return std::nullopt;
      const Rect r = transformed_rect_bounds(Rect{domain[0], domain[2], domain[1], domain[3]},
                                             Matrix{m[0], m[1], m[2], m[3], m[4], m[5]});
      return transformed_rect_bounds(r, ctm);
    }
    case 2: {
      const std::vector<double> c = numbers(store, d, "Coords");
      if (c.size() < 4 || !finite(c) || extended(store, d)) return std::nullopt;
      if (c[1] == c[3] && c[0] != c[2]) return band(std::min(c[0], c[2]), std::max(c[0], c[2]), true, ctm);
      if (c[0] == c[2] && c[1] != c[3]) return band(std::min(c[1], c[3]), std::max(c[1], c[3]), false, ctm);
      return std::nullopt;
    }
    case 3: {
      const std::vector<double> c = numbers(store, d, "Coords");
      if (c.size() < 6 || !finite(c) || extended(store, d)) return std::nullopt;
      const double r0 = std::fabs(c[2]), r1 = std::fabs(c[5]);
      const Rect r{std::min(c[0] - r0, c[3] - r1), std::min(c[1] - r0, c[4] - r1), std::max(c[0] + r0, c[3] + r1),
                   std::max(c[1] + r0, c[4] + r1)};
      return transformed_rect_bounds(r, ctm);
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      const std::vector<double> decode = numbers(store, d, "Decode");
      if (decode.size() < 4 || !finite(decode)) return std::nullopt;
      const Rect r{std::min(decode[0], decode[1]), std::min(decode[2], decode[3]), std::max(decode[0], decode[1]),
                   std::max(decode[2], decode[3])};
      return transformed_rect_bounds(r, ctm);
    }
    default: return std::nullopt;
  }
}

}  // namespace

Rect shading_extent(core::DocumentStore& store, const core::Dictionary& shading, const Matrix& ctm) {
  Rect out{-kInf, -kInf, kInf, kInf};
  const std::vector<double> bbox = numbers(store, shading, "BBox");
  if (bbox.size() >= 4 && finite(bbox)) {
    out = meet(out, transformed_rect_bounds(core::normalized(Rect{bbox[0], bbox[1], bbox[2], bbox[3]}), ctm));
  }
  if (auto g = geometry(store, shading, ctm)) out = meet(out, *g);
  return out;
}

}  // namespace pagewren::content::interp
