#pragma once
// Line metrics gathered character by character: the one pass block making
// and reading order take over a line's characters, whether the line keeps
// them (read off its spans) or is made without them (fed as it is filled).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/layout_util.h"
#include "text/textpage.h"

namespace pagewren::text::layout {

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
    if (finite_point(origin)) take_point(origin);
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
  // A point's offset across the line's direction.
  double offset(Point p) const { return p.y * m_.dir.x - p.x * m_.dir.y; }
  [[gnu::always_inline]] void take_point(Point p) {
    const double dx = m_.dir.x, dy = m_.dir.y;
    const double off = offset(p);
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
