/*
 * Turns a recorded display list into a filtered stream of operations and plays chosen operations
 * back. One walk checks the geometry, tracks the clip and drops painting that cannot touch the
 * requested area; build_events and build_selection both run on it, so they keep the same
 * operations for the same request. A selection of operation indexes then drives replay_pixmap,
 * which draws onto a target, and replay_textpage, which gathers the chosen glyphs and images. All
 * of them start from base_transform, the page's orientation followed by the caller's matrix.
 */
#include "api/replay.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "text/layout.h"

namespace pagewren::api {

namespace replay {

namespace {

using content::interp::kItemCurve;
using content::interp::kItemLine;
using core::Matrix;
using core::Point;
using core::Rect;

constexpr std::string_view kRequestNotFinite = "replay geometry must be finite";
constexpr std::string_view kRecordedNotFinite = "recorded replay geometry is nonfinite or overflows";
constexpr std::string_view kBoundsOverflow = "replay transformed bounds overflow";

bool finite(const Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}
bool finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A matrix and the matrix followed by T are both finite.
bool finite_under(const Matrix& m, const Matrix& t) { return finite(m) && finite(core::concat(m, t)); }

// Written as negated comparisons so that a NaN coordinate counts as empty, as do zero width and
// inverted corners.
bool empty(const Rect& r) { return !(r.x1 > r.x0) || !(r.y1 > r.y0); }

// The larger lower corner and the smaller upper one; a NaN coordinate of
// the result keeps `keep`'s.
Rect intersect(const Rect& keep, const Rect& other) {
  // Disjoint boxes give inverted corners, which empty() recognises: x from 0 to 10 against 20 to
  // 30 gives x0 = 20 and x1 = 10.
  auto pick = [](double kept, double v) { return std::isnan(v) ? kept : v; };
  return Rect{pick(keep.x0, std::max(keep.x0, other.x0)), pick(keep.y0, std::max(keep.y0, other.y0)),
              pick(keep.x1, std::min(keep.x1, other.x1)), pick(keep.y1, std::min(keep.y1, other.y1))};
}

// Calls f on every point of the path: both ends of a line, all four points
// of a curve, the four corners of a rectangle.
template <class F>
bool all_points(std::span<const PathItem> items, F&& f) {
  // Stops at the first point f refuses. A caller that wants every point visited, such as
  // path_bounds, must return true from f.
  for (const PathItem& item : items) {
    const auto& p = item.points;
    if (item.kind == kItemLine) {
      if (!f(p[0]) || !f(p[1])) return false;
    } else if (item.kind == kItemCurve) {
      if (!f(p[0]) || !f(p[1]) || !f(p[2]) || !f(p[3])) return false;
    } else {
      // Any other kind is read as a rectangle held by two opposite corners; (1, 2) and (5, 6) also
      // give (5, 2) and (1, 6). All four are needed because a rotation or shear can make any of
      // them the outermost.
      if (!f(p[0]) || !f(Point{p[1].x, p[0].y}) || !f(Point{p[0].x, p[1].y}) || !f(p[1])) return false;
    }
  }
  return true;
}

// Points are tested before and after T, since a finite recorded coordinate can still overflow when
// it is multiplied.
bool path_is_finite(std::span<const PathItem> items, const Matrix& t) {
  return all_points(items, [&](Point p) { return finite(p) && finite(core::transform(t, p)); });
}

// The box of the path's points mapped by T; none for an empty path. NaN
// candidates keep the running value.
std::optional<Rect> path_bounds(std::span<const PathItem> items, const Matrix& t) {
  // Control points of curves count too. A curve stays within the hull of its four points, so the
  // box may be larger than the curve but does not cut it off.
  std::optional<Rect> box;
  all_points(items, [&](Point p) {
    const Point q = core::transform(t, p);
    if (!box) {
      box = Rect{q.x, q.y, q.x, q.y};
    } else {
      box->x0 = core::min_num(box->x0, q.x);
      box->y0 = core::min_num(box->y0, q.y);
      box->x1 = core::max_num(box->x1, q.x);
      box->y1 = core::max_num(box->y1, q.y);
    }
    return true;
  });
  return box;
}

// An image fills the unit square of its matrix, so the mapped corners bound it: scales 100 and 50
// with offset (10, 20) give the box (10, 20, 110, 70). The caller passes the matrix with T already
// applied.
Rect unit_square_bounds(const Matrix& m) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Rect box{inf, inf, -inf, -inf};
  for (Point corner : {Point{0, 0}, Point{1, 0}, Point{0, 1}, Point{1, 1}}) {
    const Point q = core::transform(m, corner);
    box.x0 = core::min_num(box.x0, q.x);
    box.y0 = core::min_num(box.y0, q.y);
    box.x1 = core::max_num(box.x1, q.x);
    box.y1 = core::max_num(box.y1, q.y);
  }
  return box;
}

bool text_is_finite(const display::Text& text, const Matrix& t) {
  if (!finite_under(text.matrix, t) || !std::isfinite(text.line_width)) return false;
  for (std::size_t i = 0; i < text.glyphs.size(); ++i) {
    const auto& g = text.glyphs[i];
    // A matrix recorded for the glyph at this index takes precedence; glyphs past the end of that
    // list use the one computed from the glyph list.
    const Matrix m = i < text.matrices.size() ? text.matrices[i] : text.glyphs.trm(g);
    if (!finite_under(m, t)) return false;
    for (double v : text.glyphs.glyph_box(g)) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// What one operation contributes to the stream.
struct OpFacts {
  EventKind kind;
  // None means unknown, not empty: the walk then judges the operation by the clip alone.
  std::optional<Rect> bounds;
  bool adds_to_clip;  // a text render mode past 3
};

// The operation's kind and bounds once its geometry is found good.
Result<OpFacts> op_facts(const DisplayOp& op, const Matrix& t) {
  const auto bad = [] { return fail(ApiError::value(std::string(kRecordedNotFinite))); };
  return std::visit(
      [&](const auto& v) -> Result<OpFacts> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, display::Save>) {
          return OpFacts{EventKind::Save, std::nullopt, false};
        } else if constexpr (std::is_same_v<V, display::Restore>) {
          return OpFacts{EventKind::Restore, std::nullopt, false};
        } else if constexpr (std::is_same_v<V, display::Fill> || std::is_same_v<V, display::Clip>) {
          if (!path_is_finite(v.items, t)) return bad();
          // A path without items has no box and is no error.
          auto box = path_bounds(v.items, t);
          if (box && !finite(*box)) return fail(ApiError::value(std::string(kBoundsOverflow)));
          return OpFacts{std::is_same_v<V, display::Fill> ? EventKind::Fill : EventKind::Clip, box, false};
        } else if constexpr (std::is_same_v<V, display::Stroke>) {
          if (!path_is_finite(v.items, t) || !finite_under(v.ctm, t) || !std::isfinite(v.line_width)) return bad();
          // No bounds are given, as a box of the path's points would leave out the width of the
          // line.
          return OpFacts{EventKind::Stroke, std::nullopt, false};
        } else if constexpr (std::is_same_v<V, display::Text>) {
          if (!text_is_finite(v, t)) return bad();
          // Text is kept without bounds too, but modes 4 to 7 also extend the clip, which the walk
          // must know before it drops anything.
          return OpFacts{EventKind::Text, std::nullopt, v.render_mode > 3};
        } else if constexpr (std::is_same_v<V, display::Image>) {
          if (!finite_under(v.ctm, t)) return bad();
          const Rect box = unit_square_bounds(core::concat(v.ctm, t));
          if (!finite(box)) return fail(ApiError::value(std::string(kBoundsOverflow)));
          return OpFacts{EventKind::Image, box, false};
        } else {
          if (!finite_under(v.ctm, t)) return bad();
          return OpFacts{EventKind::Shading, std::nullopt, false};
        }
      },
      op);
}

// Walks the recording and calls emit(kind, op index, bounds, depth) for
// every event of the stream, "begin" and "end" included; T is set first.
template <class Emit>
Status walk(const DisplayList& list, const std::optional<Matrix>& matrix, const std::optional<Rect>& area,
            Matrix& t, Emit&& emit) {
  // The request is checked before the first event, and T must be finite as well as the matrix it
  // was made from. A bad recorded operation is found only on reaching it, after events have gone
  // out, so callers discard what they collected when the walk fails.
  const auto request_error = [] { return fail(ApiError::value(std::string(kRequestNotFinite))); };
  if (matrix && !finite(*matrix)) return request_error();
  t = base_transform(list.rect, list.rotation, matrix);
  if (!finite(t)) return request_error();
  if (area && !finite(*area)) return request_error();
  const bool area_empty = area && empty(*area);

  emit(EventKind::Begin, std::nullopt, std::nullopt, 0);
  // None means unclipped. The clip is kept as a box that may be larger than the true clip shape,
  // so testing against it errs towards keeping an operation.
  std::optional<Rect> clip;
  std::vector<std::optional<Rect>> saved;
  for (std::size_t i = 0; i < list.ops.size(); ++i) {
    auto facts = op_facts(list.ops[i], t);
    if (!facts) return fail(std::move(facts.error()));
    bool keep = true;
    // Save, Restore and Clip stay in the stream even when the area is empty, so the graphics state
    // of what remains is balanced.
    switch (facts->kind) {
      case EventKind::Save:
        saved.push_back(clip);
        break;
      case EventKind::Restore:
        // A Restore with no matching Save leaves the clip alone and is still emitted, at depth 0.
        if (!saved.empty()) {
          clip = saved.back();
          saved.pop_back();
        }
        break;
      case EventKind::Clip:
        if (facts->bounds) clip = clip ? intersect(*clip, *facts->bounds) : *facts->bounds;
        break;
      default:
        keep = !area_empty;
        // Text that adds to the clip is kept even outside the area, because later operations are
        // limited by it. Only an empty area drops it.
        if (!keep || facts->adds_to_clip) break;
        if (clip && empty(*clip)) {
          keep = false;
          break;
        }
        // What can show is the operation's box cut by the clip. A fill over x 0 to 50 under a clip
        // from 40 to 100 shows only 40 to 50, so an area of 0 to 30 drops it although the fill
        // alone would meet it. With neither box nor clip known, the operation is kept.
        std::optional<Rect> effective = facts->bounds;
        if (facts->bounds && clip) effective = intersect(*facts->bounds, *clip);
        else if (clip) effective = clip;
        if (area && effective && empty(intersect(*area, *effective))) keep = false;
        break;
    }
    // The bounds passed on are the operation's own, not cut by the clip. The depth is read after
    // the switch, so Save, Fill, Restore give 1, 1, 0.
    if (keep) emit(facts->kind, std::uint64_t{i}, facts->bounds, saved.size());
  }
  emit(EventKind::End, std::nullopt, std::nullopt, 0);
  return {};
}

}  // namespace

// The views point at string literals and stay valid for the whole run.
std::string_view kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Begin: return "begin";
    case EventKind::End: return "end";
    case EventKind::Save: return "save";
    case EventKind::Restore: return "restore";
    case EventKind::Fill: return "fill";
    case EventKind::Stroke: return "stroke";
    case EventKind::Clip: return "clip";
    case EventKind::Text: return "text";
    case EventKind::Image: return "image";
    case EventKind::Shading: return "shading";
  }
  return "begin";
}

Matrix base_transform(const Rect& page_box, std::int64_t rotation, const std::optional<Matrix>& matrix) {
  // The remainder keeps the sign of the dividend, hence the second step: -90 becomes 270, and 450
  // becomes 90. An angle that is no quarter turn, such as 45, counts as 0.
  const std::int64_t r = ((rotation % 360) + 360) % 360;
  const int quarter = (r == 90 || r == 180 || r == 270) ? static_cast<int>(r) : 0;
  return core::concat(core::page_display_matrix(page_box, quarter), matrix.value_or(Matrix{}));
}

Result<std::vector<ReplayEvent>> build_events(const SharedDisplayList& list, const std::optional<Matrix>& matrix,
                                              const std::optional<Rect>& area) {
  std::vector<ReplayEvent> events;
  // No recording gives no events at all, not even begin and end, and the matrix and area go
  // unchecked.
  if (!list) return events;
  Matrix t;
  auto done = walk(*list, matrix, area, t,
                   [&](EventKind kind, std::optional<std::uint64_t> op, std::optional<Rect> bounds, std::uint64_t depth) {
                     // The vector's size before the push numbers the events from 0. T is captured
                     // by reference and has its value by now, as the walk sets it before the first
                     // emit. Each event also carries the list handle.
                     events.push_back(ReplayEvent{op, bounds, area, list, kind, events.size(), t, depth});
                   });
  if (!done) return fail(std::move(done.error()));
  return events;
}

Result<std::vector<std::uint64_t>> build_selection(const DisplayList& list, const std::optional<Matrix>& matrix,
                                                   const std::optional<Rect>& area) {
  std::vector<std::uint64_t> selection;
  Matrix t;
  auto done = walk(list, matrix, area, t, [&](EventKind, std::optional<std::uint64_t> op, auto, std::uint64_t) {
    // Begin and end have no operation index and drop out. The rest comes in recording order: if
    // only the fill of Save, Clip, Fill, Restore misses the area, the result is 0, 1, 3.
    if (op) selection.push_back(*op);
  });
  if (!done) return fail(std::move(done.error()));
  return selection;
}

}  // namespace replay

namespace {

// The page orientation of the recording followed by `matrix`.
core::Matrix view_matrix(const DisplayList& list, const core::Matrix& matrix) {
  return replay::base_transform(list.rect, list.rotation, matrix);
}

}  // namespace

Result<ApiPixmap> replay_pixmap(const DisplayList& list, const ApiPixmap& target, const core::Matrix& matrix,
                                std::int64_t x, std::int64_t y, std::span<const std::uint64_t> selection) {
  core::Matrix t = view_matrix(list, matrix);
  // Moves device space so that pixel (x, y) becomes the target's origin: with x = 100 and y = 50,
  // the device point (130, 70) lands on (30, 20). It must follow the full transform, as the offset
  // is in device pixels.
  t.e -= static_cast<double>(x);
  t.f -= static_cast<double>(y);
  auto drawn = render::replay_into_target(list.recording(), target, t, selection);
  if (!drawn) return fail(ApiError::from_render(std::move(drawn.error())));
  return std::move(*drawn);
}

std::optional<TextPage> replay_textpage(const DisplayList& list, std::span<const std::uint64_t> selection,
                                        std::uint32_t flags, const core::Matrix& matrix, const core::Rect& target) {
  // A set, because membership is asked for each run and each image; repeated indexes in the
  // selection have no effect.
  const std::unordered_set<std::uint64_t> chosen(selection.begin(), selection.end());
  const auto& capture = list.capture;
  // Every glyph of the capture belongs to one text run: with every run
  // chosen the capture's own list serves (the usual whole-page replay);
  // otherwise the chosen runs' glyphs are copied out.
  bool all_runs = true;
  // Only a size hint for the copy below, so runs with an inverted or overlong range can be left
  // out of the sum.
  std::size_t chosen_glyphs = 0;
  for (const content::interp::TextRun& run : list.text_runs) {
    if (!chosen.contains(run.op_index)) {
      all_runs = false;
    } else if (run.first_glyph < run.end_glyph && run.end_glyph <= capture.glyphs.size()) {
      chosen_glyphs += run.end_glyph - run.first_glyph;
    }
  }
  content::interp::GlyphList copied;
  if (!all_runs) {
    copied.reserve(chosen_glyphs);
    for (const content::interp::TextRun& run : list.text_runs) {
      if (!chosen.contains(run.op_index)) continue;
      // Clamped to the glyphs that exist: with 10 glyphs, a run from 8 to 12 copies 8 and 9.
      const std::size_t end = std::min<std::size_t>(run.end_glyph, capture.glyphs.size());
      for (std::size_t i = run.first_glyph; i < end; ++i) copied.add(capture.glyphs.record(i));
    }
  }
  const content::interp::GlyphList& glyphs = all_runs ? capture.glyphs : copied;
  std::vector<content::interp::CapturedImage> images;
  // Images and their references are matched by position, so only the length both lists share is
  // read.
  const std::size_t placements = std::min(capture.images.size(), list.image_refs.size());
  for (std::size_t n = 0; n < placements; ++n) {
    const auto [recorded, op_index] = list.image_refs[n];
    if (recorded != 0 && chosen.contains(op_index)) images.push_back(capture.images[n]);
  }
  // Tells the caller that nothing chosen carries text or images, instead of building an empty
  // page.
  if (glyphs.empty() && images.empty()) return std::nullopt;
  return text::layout::build_text_page_from_capture(glyphs, images, list.rect, list.rotation, matrix, target, flags);
}

std::unordered_map<std::string, core::Matrix> textpage_transform(const DisplayList& list, const core::Matrix& matrix) {
  const core::Matrix s = view_matrix(list, matrix);
  // Maps (x, y) to (x, 1 - y), turning image space with its top at 0 into the unit square with its
  // top at 1. Under scales 100 and 50 with offset (10, 20), the image's corner (0, 0) goes to (0,
  // 1) and then to (10, 70), before the view is applied.
  constexpr core::Matrix flip{1, 0, 0, -1, 0, 1};
  std::unordered_map<std::string, core::Matrix> out;
  for (const content::interp::CapturedImage& image : list.capture.images) {
    // Images without a key are left out, and of several placements with one key the last recorded
    // wins.
    if (image.key) out.insert_or_assign(*image.key, core::concat(core::concat(flip, image.ctm), s));
  }
  return out;
}

}  // namespace pagewren::api
