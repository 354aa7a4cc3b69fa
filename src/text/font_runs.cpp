/*
 * Cuts text spans into runs of characters that share a displayed font name and gives each run its
 * text, box, quad, origin, matrix and sequence number. A sequence-level iterator walks the spans
 * in order and hands each to a per-span cursor, which remembers where the next run starts. A run
 * covering its whole span copies the span's own values, while a partial run has them rebuilt from
 * its characters by the helpers here.
 */
#include "text/font_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/utf8.h"

namespace pagewren::text::font_display {
namespace {

const std::string& run_key(const TextSpan& span, const TextChar& ch) {
  const std::string* name = ch.subset_name();
  return name ? *name : span.font;
}

// The first character's box widened by every further non-empty box; empty
// boxes only normalise the running box. A NaN never replaces a value.
Rect run_bbox(std::span<const TextChar> chars) {
  Rect acc = chars.front().bbox;
  for (const TextChar& ch : chars.subspan(1)) {
    const Rect& b = ch.bbox;
    if (b.x1 <= b.x0 || b.y1 <= b.y0) {
      // An empty running box, such as one from a leading zero-width character, is replaced by the
      // new box rather than merged, so its position doesn't stretch the result.
      acc = core::normalized(acc);
    } else if (acc.x0 < acc.x1 && acc.y0 < acc.y1) {
      const Rect nb = core::normalized(b);
      acc = Rect{std::fmin(acc.x0, nb.x0), std::fmin(acc.y0, nb.y0), std::fmax(acc.x1, nb.x1),
                 std::fmax(acc.y1, nb.y1)};
    } else {
      acc = core::normalized(b);
    }
  }
  return acc;
}

}  // namespace

void push_chars_utf8(std::span<const TextChar> chars, std::string& out) {
  for (const TextChar& ch : chars) {
    if (ch.c < 0x80) {
      out.push_back(static_cast<char>(ch.c));
    } else {
      core::append_utf8(out, static_cast<char32_t>(ch.c));
    }
  }
}

Quad covering_quad(std::span<const TextChar> chars, Point dir, bool real_chars_only) {
  const bool skip_synthetic =
      real_chars_only && !std::all_of(chars.begin(), chars.end(), [](const TextChar& c) { return c.synthetic; });
  const double dx = dir.x;
  const double dy = dir.y;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double umin = inf, umax = -inf, vmin = inf, vmax = -inf;
  for (const TextChar& ch : chars) {
    if (skip_synthetic && ch.synthetic) continue;
    const Quad q = ch.quad();
    for (const Point& p : {q.ul, q.ur, q.ll, q.lr}) {
      // Projects each corner onto the direction (u) and its perpendicular (v). With dir (0, 1),
      // the point (3, 5) gives u = 5 and v = -3, which back() turns into (3, 5) again; a non-unit
      // dir would scale the result.
      const double u = p.x * dx + p.y * dy;
      const double v = p.y * dx - p.x * dy;
      if (!std::isnan(u)) {
        umin = std::min(umin, u);
        umax = std::max(umax, u);
      }
      if (!std::isnan(v)) {
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
      }
    }
  }
  // The minima are still infinite when no corner gave a usable coordinate, as with no characters.
  if (!std::isfinite(umin) || !std::isfinite(vmin)) return Quad{};
  auto back = [&](double u, double v) { return Point{u * dx - v * dy, u * dy + v * dx}; };
  return Quad{back(umin, vmin), back(umax, vmin), back(umin, vmax), back(umax, vmax)};
}

std::optional<FontRun> FontRunIter::next() {
  if (exhausted_) return std::nullopt;
  if (finished_) {
    exhausted_ = true;
    return std::nullopt;
  }
  const TextSpan& span = *span_;
  const std::size_t n = span.chars.size();
  const std::size_t p = static_cast<std::size_t>(position_);
  std::size_t e = n;
  // Keys A A B B B give [0, 2), then [2, 5). Starting e at p + 1 makes every split run advance.
  if (split_ && n > 0) {
    const std::string& key = run_key(span, span.chars[p]);
    e = p + 1;
    while (e < n && run_key(span, span.chars[e]) == key) ++e;
  }

  FontRun run;
  run.span = &span;
  run.chars = std::span<const TextChar>(span.chars).subspan(p, e - p);
  run.font = (split_ && n > 0) ? std::string_view(run_key(span, span.chars[p])) : std::string_view(span.font);
  if (p == 0) {
    run.text_matrix = span.text_matrix();
    run.ctm = span.ctm();
  }
  // An empty span also lands here and yields one run, so the front() calls below always have a
  // character.
  if (p == 0 && e == n) {
    run.bbox = span.bbox;
    run.quad = span.quad();
    run.origin = span.origin;
    run.matrix = span.matrix();
    run.rendered_size = span.rendered_size;
    run.seq = span.seq;
  } else {
    std::string text;
    text.reserve(e - p);
    push_chars_utf8(run.chars, text);
    run.owned_text = std::move(text);
    run.bbox = run_bbox(run.chars);
    run.quad = covering_quad(run.chars, span.dir);
    const TextChar& first = run.chars.front();
    run.origin = first.origin;
    run.matrix = first.matrix();
    run.rendered_size = first.rendered_size();
    run.seq = first.seq;
    // Characters needn't be in sequence order, so the run takes the lowest number.
    for (const TextChar& ch : run.chars) run.seq = std::min(run.seq, ch.seq);
  }
  position_ = e;
  if (e == n) finished_ = true;
  return run;
}

std::optional<FontRun> FontRuns::next() {
  while (true) {
    if (!cursor_) {
      if (index_ >= spans_.size()) return std::nullopt;
      cursor_.emplace(spans_[index_++], split_);
    }
    if (auto run = cursor_->next()) return run;
    cursor_.reset();
  }
}

}  // namespace pagewren::text::font_display
