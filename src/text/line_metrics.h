#pragma once
// Line metrics gathered character by character: the one pass block making
// and reading order take over a line's characters, whether the line keeps
// them (read off its spans) or is made without them (fed as it is filled).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/layout_util.h"
#include "text/textpage.h"

namespace pagewren::text::layout {

// The values a median is taken of, kept as up to kDistinct distinct values
// (by bits) with their counts while there are no more (one baseline, one
// glyph height, a few font sizes: the common cases), and written out into
// the list at the first value past them. The median is the one the full
// list would give.
class MedianInput {
 public:
  explicit MedianInput(std::vector<double>& list) : list_(list) { list_.clear(); }
  [[gnu::always_inline]] void add(double v) {
    if (listed_) {
      list_.push_back(v);
      return;
    }
    const auto b = std::bit_cast<std::uint64_t>(v);
    if (distinct_ != 0 && b == bits_[0]) {
      ++counts_[0];
      return;
    }
    add_other(b);
  }
  bool empty() const { return distinct_ == 0; }
  // Every value added is the first one.
  bool one_value() const { return distinct_ == 1; }
  // The element at index n/2 in total order, as median_total_in_place gives
  // it (values equal in total order are the same bits).
  double median() {
    if (listed_) return median_total_in_place(list_);
    if (distinct_ == 0) return 0.0;
    if (distinct_ == 1) return value(0);
    std::array<std::size_t, kDistinct> order{};
    std::size_t total = 0;
    for (std::size_t k = 0; k < distinct_; ++k) {
      order[k] = k;
      total += counts_[k];
    }
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(distinct_),
              [&](std::size_t a, std::size_t b) { return total_less(value(a), value(b)); });
    std::size_t seen = 0;
    for (std::size_t k = 0; k < distinct_; ++k) {
      seen += counts_[order[k]];
      if (seen > total / 2) return value(order[k]);
    }
    return value(order[distinct_ - 1]);
  }

 private:
  static constexpr std::size_t kDistinct = 8;

  double value(std::size_t k) const { return std::bit_cast<double>(bits_[k]); }

  void add_other(std::uint64_t b) {
    for (std::size_t k = 1; k < distinct_; ++k) {
      if (bits_[k] == b) {
        ++counts_[k];
        return;
      }
    }
    if (distinct_ < kDistinct) {
      bits_[distinct_] = b;
      counts_[distinct_] = 1;
      ++distinct_;
      return;
    }
    for (std::size_t k = 0; k < distinct_; ++k) list_.insert(list_.end(), counts_[k], value(k));
    list_.push_back(std::bit_cast<double>(b));
    listed_ = true;
  }

  std::vector<double>& list_;
  std::array<std::uint64_t, kDistinct> bits_{};
  std::array<std::size_t, kDistinct> counts_{};
  std::size_t distinct_ = 0;
  bool listed_ = false;
};

// The lists line metrics are worked out in, reused from line to line.
struct MetricsScratch {
  std::vector<double> sizes, scales, offs;
  std::vector<Point> points;  // the finite char origins, for the anchor

  // A huge line does not leave its lists held.
  void trim() {
    constexpr std::size_t kKeep = std::size_t{1} << 14;
    if (offs.capacity() > kKeep || scales.capacity() > kKeep || sizes.capacity() > kKeep ||
        points.capacity() > kKeep) {
      *this = MetricsScratch{};
    }
  }
};

// A line's metrics from its characters, given span by span: begin_span
// for each span, then add for each of its characters, in the line's order;
// finish once the line's spans and box are in place. Gathers the offsets of
// the char origins across the direction (for the median baseline), the
// first origin along the direction, the glyph scales and the marker, and
// counts the characters and whether any is not white space.
class LineMetricsBuilder {
 public:
  // Works in `scratch`, which it clears; the line's direction and writing
  // mode are read now.
  LineMetricsBuilder(const TextLine& line, MetricsScratch& scratch)
      : sizes_(scratch.sizes), scales_(scratch.scales), offs_(scratch.offs), points_(scratch.points) {
    points_.clear();
    m_.dir = line.dir;
    m_.wmode = line.wmode;
  }

  void begin_span(const TextSpan& s) {
    const double ds = std::abs(s.declared_size);
    if (std::isfinite(ds) && ds > kEps) sizes_.add(ds);
    ascent_ = std::abs(s.ascender - s.descender);
    use_scale_ = std::isfinite(ascent_) && ascent_ > kEps;
    have_last_ = false;
  }

  [[gnu::always_inline]] void add(Point origin, const Rect& bbox, std::uint32_t c) {
    ++chars_;
    if (std::isfinite(origin.x) && std::isfinite(origin.y)) take_point(origin);
    if (use_scale_) {
      const double dx = m_.dir.x, dy = m_.dir.y;
      const double w = max_num(bbox.x0, bbox.x1) - min_num(bbox.x0, bbox.x1);
      const double h = max_num(bbox.y0, bbox.y1) - min_num(bbox.y0, bbox.y1);
      const double num = std::abs(w * dy) + std::abs(h * dx);
      // The glyphs of a span mostly share one height: the quotient is kept
      // for a numerator of the same bits.
      const std::uint64_t num_bits = std::bit_cast<std::uint64_t>(num);
      if (!have_last_ || num_bits != last_num_) {
        last_num_ = num_bits;
        last_v_ = num / ascent_;
        have_last_ = true;
      }
      if (std::isfinite(last_v_) && last_v_ > kEps) scales_.add(last_v_);
    }
    if (!marker_decided_ && !is_white_space(c)) decide_marker(c);
  }

  // The metrics; the characters' origins, or the spans' when no character
  // has a finite one, give the anchor and start.
  LineMetrics finish(const TextLine& line);

  std::size_t chars() const { return chars_; }
  // Every character added is white space (or there were none).
  bool blank() const { return !marker_decided_; }

 private:
  [[gnu::always_inline]] void take_point(Point p) {
    const double dx = m_.dir.x, dy = m_.dir.y;
    const double off = p.y * dx - p.x * dy;
    if (std::isfinite(off)) {
      offs_.add(off);
      if (!have_finite_offset_) {
        first_finite_offset_ = p;
        have_finite_offset_ = true;
      }
    }
    const double a = p.x * dx + p.y * dy;
    if (!have_point_ || total_less(a, first_)) {
      first_ = a;
      m_.start = p;
      have_point_ = true;
    }
    points_.push_back(p);
  }
  void decide_marker(std::uint32_t c);

  LineMetrics m_;
  MedianInput sizes_, scales_, offs_;
  std::vector<Point>& points_;
  std::size_t chars_ = 0;
  bool marker_decided_ = false;
  // The point first along the direction so far, and the first point whose
  // offset is finite.
  bool have_point_ = false;
  double first_ = 0;
  bool have_finite_offset_ = false;
  Point first_finite_offset_;
  // The current span's ascent and the last scale worked out in it.
  double ascent_ = 0;
  bool use_scale_ = false;
  bool have_last_ = false;
  std::uint64_t last_num_ = 0;
  double last_v_ = 0;
};

}  // namespace pagewren::text::layout
