// The redaction plan of one page (see redact_plan.h).
#include "edit/redact_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "edit/resources.h"

namespace pagewren::edit::redact {

using content::interp::ContentTrace;
using content::interp::TracedContent;
using content::interp::TracedXObjectKind;
using content::interp::kUnboundedRect;
using core::Point;
using core::Rect;

bool box_meets(const Rect& box, const Rect& area) {
  const bool flat = !(box.x1 - box.x0 > 0.0) || !(box.y1 - box.y0 > 0.0);
  if (flat) {
    return box.x0 <= area.x1 && box.x1 >= area.x0 && box.y0 <= area.y1 && box.y1 >= area.y0;
  }
  return std::min(box.x1, area.x1) > std::max(box.x0, area.x0) && std::min(box.y1, area.y1) > std::max(box.y0, area.y0);
}

bool area_contains(const Rect& area, const Rect& box) {
  return area.x0 <= box.x0 && box.x1 <= area.x1 && area.y0 <= box.y0 && box.y1 <= area.y1;
}

bool areas_cover(std::span<const Rect> areas, const Rect& box) {
  if (!(box.x0 <= box.x1) || !(box.y0 <= box.y1)) return false;  // NaN, or nothing to place
  // What is left of the box after each area: at most four pieces each.
  std::vector<Rect> left{box}, next;
  for (const Rect& a : areas) {
    next.clear();
    for (const Rect& r : left) {
      if (r.x1 < a.x0 || r.x0 > a.x1 || r.y1 < a.y0 || r.y0 > a.y1) {
        next.push_back(r);
        continue;
      }
      if (r.x0 < a.x0) next.push_back(Rect{r.x0, r.y0, a.x0, r.y1});
      if (r.x1 > a.x1) next.push_back(Rect{a.x1, r.y0, r.x1, r.y1});
      const double x0 = std::max(r.x0, a.x0), x1 = std::min(r.x1, a.x1);
      if (r.y0 < a.y0) next.push_back(Rect{x0, r.y0, x1, a.y0});
      if (r.y1 > a.y1) next.push_back(Rect{x0, a.y1, x1, r.y1});
    }
    left.swap(next);
    if (left.empty()) return true;
    if (left.size() > 4096) return false;  // too fragmented to tell: not covered
  }
  return false;
}

ContentEdits* Plan::edits_of(const ContentTrace& trace, std::uint32_t content) {
  const TracedContent& c = trace.contents[content];
  if (!c.parent || c.form) return &runs[content];
  return nullptr;
}

const ContentEdits* Plan::edits_of(const ContentTrace& trace, std::uint32_t content) const {
  const TracedContent& c = trace.contents[content];
  if (!c.parent || c.form) return &runs[content];
  return nullptr;
}

namespace {

// A glyph's box for redaction, in units of the font size from the baseline.
constexpr double kGlyphBottom = -0.2;
constexpr double kGlyphTop = 0.8;

bool point_in(const Point& p, const Rect& a) { return a.x0 <= p.x && p.x <= a.x1 && a.y0 <= p.y && p.y <= a.y1; }

bool finite(const Rect& r) { return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1); }

Rect unite(const Rect& a, const Rect& b) {
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

constexpr Rect kNothing{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

// The clip that keeps what a painted object shows outside `area`: the
// region `outer` with the area cut out (even-odd), both written in the user
// space that `inverse` maps default user space into.
void append_clip(std::string& out, const core::Matrix& inverse, const Rect& outer, const Rect& area) {
  for (const Rect& r : {outer, area}) {
    const Point corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    for (int i = 0; i < 4; ++i) {
      const Point p = core::transform(inverse, corners[i]);
      resources::append_num(out, p.x);
      out.push_back(' ');
      resources::append_num(out, p.y);
      out += i == 0 ? " m\n" : " l\n";
    }
    out += "h\n";
  }
  out += "W* n\n";
}

class Planner {
 public:
  Planner(const content::interp::TracedPage& traced, std::span<const Rect> areas, const Rect& page_box,
          ImageMode images)
      : traced_(traced), trace_(traced.trace), page_box_(page_box), image_mode_(images),
        dirty_(trace_.contents.size(), false) {
    plan_.area_sets.emplace_back(areas.begin(), areas.end());
  }

  Plan run() {
    plan_.runs.resize(std::max<std::size_t>(trace_.contents.size(), 1));
    if (trace_.contents.empty()) return std::move(plan_);
    area_sets();
    text();
    paths();
    shadings();
    inline_images();
    xobjects();
    patterns();
    direct_forms();
    reach();
    images();
    marks();
    return std::move(plan_);
  }

 private:
  std::span<const Rect> areas_of(std::uint32_t content) const { return plan_.areas_of(content); }
  static bool meets(std::span<const Rect> areas, const Rect& box) {
    return std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return box_meets(box, a); });
  }
  static bool covers(std::span<const Rect> areas, const Point& p) {
    return std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return point_in(p, a); });
  }

  // ---- the areas each content sees ----

  // A pattern cell's content was traced where the tiling's first cell
  // lies; the cell at step (i, j) shows it moved by that step. What an area
  // covers of a painted step is moved back onto the traced cell.
  void area_sets() {
    plan_.content_area_set.assign(trace_.contents.size(), 0);
    std::map<std::uint32_t, const content::interp::TracedPattern*> by_run;
    for (const content::interp::TracedPattern& p : trace_.patterns) {
      if (p.run) by_run[*p.run] = &p;
    }
    for (std::uint32_t c = 1; c < trace_.contents.size(); ++c) {
      const TracedContent& tc = trace_.contents[c];
      const std::uint32_t parent = tc.parent && *tc.parent < c ? plan_.content_area_set[*tc.parent] : 0;
      auto it = by_run.find(c);
      if (!tc.pattern || it == by_run.end()) {
        plan_.content_area_set[c] = parent;
        continue;
      }
      std::vector<Rect> moved = steps_under(*it->second, plan_.area_sets[parent]);
      plan_.content_area_set[c] = static_cast<std::uint32_t>(plan_.area_sets.size());
      plan_.area_sets.push_back(std::move(moved));
    }
  }

  static std::vector<Rect> steps_under(const content::interp::TracedPattern& p, std::span<const Rect> areas) {
    std::vector<Rect> out;
    const auto inverse = core::inverse(p.matrix);
    if (!inverse) return out;  // a flat tiling shows nothing
    const double xs = std::fabs(p.x_step) > 1e-9 && std::isfinite(p.x_step) ? p.x_step : 0.0;
    const double ys = std::fabs(p.y_step) > 1e-9 && std::isfinite(p.y_step) ? p.y_step : 0.0;
    // The steps i whose cell [lo + i*step, hi + i*step] meets [r0, r1].
    auto steps = [](double lo, double hi, double r0, double r1, double step, double& first, double& last) {
      if (step == 0.0) {
        first = last = 0.0;
        return;
      }
      double a = (r0 - hi) / step, b = (r1 - lo) / step;
      if (a > b) std::swap(a, b);
      first = std::ceil(a);
      last = std::floor(b);
    };
    std::uint64_t count = 0;
    for (const Rect& painted : p.paints) {
      for (const Rect& a : areas) {
        const Rect r{std::max(a.x0, painted.x0), std::max(a.y0, painted.y0), std::min(a.x1, painted.x1),
                     std::min(a.y1, painted.y1)};
        if (!(r.x0 < r.x1) || !(r.y0 < r.y1)) continue;
        const Rect in = core::transform_rect(*inverse, r);
        double i0 = 0, i1 = 0, j0 = 0, j1 = 0;
        steps(p.bbox.x0, p.bbox.x1, in.x0, in.x1, xs, i0, i1);
        steps(p.bbox.y0, p.bbox.y1, in.y0, in.y1, ys, j0, j1);
        if (!std::isfinite(i0 + i1 + j0 + j1)) return {kUnboundedRect};
        if (i1 < i0 || j1 < j0) continue;
        const double n = (i1 - i0 + 1) * (j1 - j0 + 1);
        if (n + static_cast<double>(count) > kMaxPatternSteps) return {kUnboundedRect};
        count += static_cast<std::uint64_t>(n);
        for (double i = i0; i <= i1; ++i) {
          for (double j = j0; j <= j1; ++j) {
            const double dx = p.matrix.a * i * xs + p.matrix.c * j * ys;
            const double dy = p.matrix.b * i * xs + p.matrix.d * j * ys;
            out.push_back(Rect{r.x0 - dx, r.y0 - dy, r.x1 - dx, r.y1 - dy});
          }
        }
      }
    }
    return out;
  }

  // ---- glyphs ----

  // Whether a glyph goes: the areas hold the centre of its box, or cover
  // at least half of it. The box is the advance across and one em from 0.2
  // below the baseline to 0.8 above, whatever the font's ascent and descent
  // say: those reach into the lines above and below, which an area over
  // one line then grazes. A glyph that an area merely grazes stays.
  bool glyph_covered(std::span<const Rect> areas, const content::interp::GlyphList& glyphs,
                     const content::interp::CapturedGlyph& g) const {
    // Most glyphs are horizontal, finite and far from every area: their
    // box from the run's rendering matrix alone rules them out.
    const content::interp::GlyphRun& run = glyphs.run(g);
    if (!(g.flags & (content::interp::kGlyphExplicit | content::interp::kGlyphVerticalOrigin)) && run.quick_box) {
      const core::Matrix trm = content::interp::rendering_matrix(run, g.tm_e, g.tm_f);
      const double aw = run.trm.a * g.advance, bw = run.trm.b * g.advance;
      const double c0 = run.trm.c * kGlyphBottom, c1 = run.trm.c * kGlyphTop;
      const double d0 = run.trm.d * kGlyphBottom, d1 = run.trm.d * kGlyphTop;
      const Rect quick{std::min(0.0, aw) + std::min(c0, c1) + trm.e, std::min(0.0, bw) + std::min(d0, d1) + trm.f,
                       std::max(0.0, aw) + std::max(c0, c1) + trm.e, std::max(0.0, bw) + std::max(d0, d1) + trm.f};
      if (std::isfinite(quick.x0 + quick.y0 + quick.x1 + quick.y1) && !meets(areas, quick)) return false;
    }
    const content::interp::GlyphPlacement placed = glyphs.placement(g);
    // The text-space box as the font's metrics place it; only its vertical
    // extent is replaced (a vertical glyph keeps its shift from the origin).
    const std::array<double, 4> font_box = glyphs.glyph_box(g);
    const double base = font_box[1] - glyphs.descender(g);
    const content::interp::GlyphShape shape{font_box[0], base + kGlyphBottom, font_box[2], base + kGlyphTop, {}};
    const Rect box = content::interp::glyph_bounds(placed.trm, shape);
    if (!meets(areas, box)) return false;
    const Point centre = core::transform(placed.trm, Point{(shape.x0 + shape.x1) / 2, (shape.y0 + shape.y1) / 2});
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return true;  // no place to judge by: it goes
    if (covers(areas, centre)) return true;
    const double whole = (box.x1 - box.x0) * (box.y1 - box.y0);
    if (!(whole > 0.0)) return false;
    double covered = 0.0;
    for (const Rect& a : areas) {
      const double w = std::min(box.x1, a.x1) - std::max(box.x0, a.x0);
      const double h = std::min(box.y1, a.y1) - std::max(box.y0, a.y0);
      if (w > 0.0 && h > 0.0) covered += w * h;
    }
    return covered >= 0.5 * whole;
  }
  // The edits of a content; a form held directly is marked as having
  // something to remove instead.
  ContentEdits* edits(std::uint32_t content) {
    ContentEdits* e = plan_.edits_of(trace_, content);
    if (e == nullptr) dirty_[content] = true;
    return e;
  }

  void text() {
    const auto& glyphs = traced_.capture.glyphs;
    std::map<std::pair<ContentEdits*, std::uint32_t>, std::vector<GlyphEdit>> ops;
    std::vector<GlyphEdit> run;
    for (const content::interp::TracedText& t : trace_.texts) {
      run.clear();
      bool any = false;
      const std::span<const Rect> areas = areas_of(t.content);
      if (areas.empty()) continue;
      const std::uint64_t end = std::min<std::uint64_t>(t.end_glyph, std::min(glyphs.size(), trace_.glyphs.size()));
      for (std::uint64_t g = t.first_glyph; g < end; ++g) {
        const content::interp::TracedGlyph& tg = trace_.glyphs[g];
        const bool removed = glyph_covered(areas, glyphs, glyphs[g]);
        any = any || removed;
        run.push_back(GlyphEdit{t.item, tg.byte_offset, tg.byte_length, tg.advance, removed});
      }
      if (!any) continue;
      ContentEdits* e = edits(t.content);
      if (e == nullptr) continue;
      merge(ops[{e, t.op}], run, t.item);
    }
    for (auto& [key, list] : ops) key.first->text[key.second] = std::move(list);
  }

  // Adds the glyphs of one item to the operator's list (kept in item
  // order). Should the item be given twice, a glyph of the list goes when a
  // removed glyph of the new run shares a byte with it.
  static void merge(std::vector<GlyphEdit>& list, const std::vector<GlyphEdit>& run, std::uint32_t item) {
    const auto lo = std::lower_bound(list.begin(), list.end(), item,
                                     [](const GlyphEdit& g, std::uint32_t i) { return g.item < i; });
    auto hi = lo;
    while (hi != list.end() && hi->item == item) ++hi;
    if (lo == hi) {
      list.insert(lo, run.begin(), run.end());
      return;
    }
    // Both lists run through the string's bytes in order: one sweep.
    auto it = lo;
    for (const GlyphEdit& r : run) {
      const std::uint64_t r_end = std::uint64_t{r.byte_offset} + r.byte_length;
      while (it != hi && std::uint64_t{it->byte_offset} + it->byte_length <= r.byte_offset) ++it;
      if (!r.removed) continue;
      for (auto g = it; g != hi && g->byte_offset < r_end; ++g) g->removed = true;
    }
  }

  // ---- clipping what crosses an area ----

  // The clips that keep what an object painted by `ctm` shows outside the
  // areas that meet `box`; none when no area does. Under a matrix that
  // cannot be inverted nothing can be written: empty with `singular` set.
  std::string clip_text(std::span<const Rect> areas, const core::Matrix& ctm, const Rect& box, bool& singular) const {
    std::string out;
    singular = false;
    const auto inverse = core::inverse(ctm);
    Rect outer = page_box_;
    if (finite(box)) outer = unite(outer, box);
    const double margin = std::max(outer.x1 - outer.x0, outer.y1 - outer.y0) + 1.0;
    outer = Rect{outer.x0 - margin, outer.y0 - margin, outer.x1 + margin, outer.y1 + margin};
    for (const Rect& a : areas) {
      if (!box_meets(box, a)) continue;
      if (!inverse || !std::isfinite(inverse->a + inverse->b + inverse->c + inverse->d + inverse->e + inverse->f)) {
        singular = true;
        return {};
      }
      if (out.empty()) out = "q\n";
      append_clip(out, *inverse, outer, finite(a) ? a : outer);
    }
    return out;
  }

  // Keeps the object at `first` .. `last` under the clip of the areas it
  // meets; false when that cannot be written (it is then left out).
  bool clip(ContentEdits& e, std::span<const Rect> areas, const core::Matrix& ctm, const Rect& box,
            std::uint32_t first, std::uint32_t last) {
    bool singular = false;
    std::string text = clip_text(areas, ctm, box, singular);
    if (singular) return false;
    if (text.empty()) return true;
    e.clip_before[first] += text;
    e.clip_close.insert(last);
    return true;
  }

  void paths() {
    for (const content::interp::TracedPath& p : trace_.paths) {
      // A path that only clips stays as it is; one ended by n alone paints
      // nothing, but its subpaths inside the areas go all the same.
      if (!p.paints && p.clip_op) continue;
      const std::span<const Rect> areas = areas_of(p.content);
      if (areas.empty()) continue;
      dropped_.clear();
      std::uint32_t own = 0;
      std::optional<std::uint32_t> first_op;
      Rect kept = kNothing;
      bool crossing = false;
      for (std::uint32_t s = p.first_subpath; s < p.end_subpath && s < trace_.subpaths.size(); ++s) {
        const content::interp::TracedSubpath& sp = trace_.subpaths[s];
        if (sp.content != p.content) continue;  // a form's, drawn in the middle of the path
        ++own;
        if (!first_op && sp.first_op < sp.end_op && sp.first_op < trace_.path_ops.size()) {
          first_op = trace_.path_ops[sp.first_op];
        }
        Rect box = kNothing;
        const std::uint64_t end = std::min<std::uint64_t>(sp.end_point, trace_.points.size());
        for (std::uint64_t i = sp.first_point; i < end; ++i) {
          const Point& q = trace_.points[i];
          box = Rect{std::min(box.x0, q.x), std::min(box.y0, q.y), std::max(box.x1, q.x), std::max(box.y1, q.y)};
        }
        if (sp.first_point >= end || !meets(areas, box)) {
          kept = unite(kept, box);
          continue;
        }
        if (areas_cover(areas, box)) {
          dropped_.push_back(s);
        } else {
          crossing = p.paints;
          kept = unite(kept, box);
        }
      }
      if (dropped_.empty() && !crossing) continue;
      ContentEdits* e = edits(p.content);
      if (e == nullptr) continue;
      for (std::uint32_t s : dropped_) {
        const content::interp::TracedSubpath& sp = trace_.subpaths[s];
        for (std::uint32_t k = sp.first_op; k < sp.end_op && k < trace_.path_ops.size(); ++k) {
          e->drop.insert(trace_.path_ops[k]);
        }
      }
      bool emptied = dropped_.size() == own;
      if (!emptied && crossing && first_op && !clip(*e, areas, p.ctm, kept, *first_op, p.op)) {
        // Nothing can be written to cut it: the whole path goes.
        for (std::uint32_t s = p.first_subpath; s < p.end_subpath && s < trace_.subpaths.size(); ++s) {
          const content::interp::TracedSubpath& sp = trace_.subpaths[s];
          if (sp.content != p.content) continue;
          for (std::uint32_t k = sp.first_op; k < sp.end_op && k < trace_.path_ops.size(); ++k) {
            e->drop.insert(trace_.path_ops[k]);
          }
        }
        emptied = true;
      }
      if (emptied) e->drop.insert(p.op);
      if (p.clip_op) {
        // The clip is set again from the whole path after the painting (and
        // after the restore of a clip of its own).
        e->drop.insert(*p.clip_op);
        e->clip_after[p.op] = p.clip_rule;
      }
    }
  }

  void shadings() {
    for (const content::interp::TracedBox& b : trace_.shadings) {
      const std::span<const Rect> areas = areas_of(b.content);
      if (!meets(areas, b.box)) continue;
      ContentEdits* e = edits(b.content);
      if (e == nullptr) continue;
      if (areas_cover(areas, b.box) || !clip(*e, areas, b.ctm, b.box, b.op, b.op)) e->drop.insert(b.op);
    }
  }

  void inline_images() {
    if (image_mode_ == ImageMode::Keep) return;
    for (const content::interp::TracedBox& b : trace_.inline_images) {
      const std::span<const Rect> areas = areas_of(b.content);
      if (!meets(areas, b.box)) continue;
      ContentEdits* e = edits(b.content);
      if (e == nullptr) continue;
      const bool flat = !(b.box.x1 - b.box.x0 > 0.0) || !(b.box.y1 - b.box.y0 > 0.0);
      if (image_mode_ == ImageMode::Remove || flat || areas_cover(areas, b.box)) {
        e->drop.insert(b.op);
        continue;
      }
      plan_.inline_images.push_back(InlineBlank{b.content, b.op, b.ctm, plan_.content_area_set[b.content]});
    }
  }

  void refuse(std::string why) {
    if (!plan_.refusal) plan_.refusal = std::move(why);
  }

  static std::string label(std::optional<std::uint32_t> number) {
    return number ? std::to_string(*number) + " 0 R" : std::string("held in its resources");
  }

  // Forms and cells that the interpreter did not enter: unread, they show
  // nothing and lose their Do; kept out by the bounds, what they show under
  // the area is not known and the redaction stops.
  bool unentered(content::FormOutcome outcome, std::optional<std::uint32_t> number, const char* kind) {
    switch (outcome) {
      case content::FormOutcome::Walked:
      case content::FormOutcome::Unreadable:
      case content::FormOutcome::Cycle: return false;
      case content::FormOutcome::TooDeep:
        refuse(std::string(kind) + " " + label(number) + " under rect is nested too deep to be redacted");
        return true;
      default:
        refuse(std::string(kind) + " " + label(number) +
               " under rect is past the page's bounds on forms read and cannot be redacted");
        return true;
    }
  }

  void xobjects() {
    for (const content::interp::TracedXObject& x : trace_.xobjects) {
      const std::span<const Rect> areas = areas_of(x.content);
      if (x.kind == TracedXObjectKind::Form) {
        if (x.outcome != content::FormOutcome::Walked && meets(areas, x.box)) {
          if (unentered(x.outcome, x.number, "form")) continue;
          // A form whose content was not looked at cannot stay over an area.
          if (ContentEdits* e = edits(x.content)) e->drop.insert(x.op);
        }
        continue;
      }
      ImageDraw d;
      d.content = x.content;
      d.op = x.op;
      d.number = x.number;
      d.name = x.name;
      d.ctm = x.ctm;
      d.area_set = plan_.content_area_set[x.content];
      d.meets = image_mode_ != ImageMode::Keep && meets(areas, x.box);
      if (d.meets) {
        const bool flat = !(x.box.x1 - x.box.x0 > 0.0) || !(x.box.y1 - x.box.y0 > 0.0);
        const bool covered = image_mode_ == ImageMode::Remove || flat || areas_cover(areas, x.box);
        if (covered) {
          if (ContentEdits* e = edits(x.content)) e->drop.insert(x.op);
        }
      }
      plan_.images.push_back(std::move(d));
    }
  }

  void patterns() {
    for (const content::interp::TracedPattern& p : trace_.patterns) {
      if (p.run || p.outcome == content::FormOutcome::Walked) continue;
      // The cell could not be traced: it matters when what it painted meets
      // an area of the content that named it.
      for (const Rect& painted : p.paints) {
        bool met = false;
        for (std::uint32_t c = 0; c < trace_.contents.size() && !met; ++c) met = meets(areas_of(c), painted);
        if (met) {
          unentered(p.outcome, p.number, "pattern");
          break;
        }
      }
    }
  }

  // A form held directly that has something to remove loses its Do (it
  // cannot be stored again on its own); nested ones first.
  void direct_forms() {
    for (std::size_t c = trace_.contents.size(); c-- > 1;) {
      if (!dirty_[c]) continue;
      const TracedContent& tc = trace_.contents[c];
      if (!tc.parent) continue;
      if (ContentEdits* e = edits(*tc.parent)) e->drop.insert(tc.parent_op);
    }
  }

  void reach() {
    plan_.reached.assign(trace_.contents.size(), false);
    plan_.reached[0] = true;
    for (std::size_t c = 1; c < trace_.contents.size(); ++c) {
      const TracedContent& tc = trace_.contents[c];
      if (!tc.parent || *tc.parent >= c) continue;
      bool kept = plan_.reached[*tc.parent] && !dirty_[c];
      if (kept) {
        if (const ContentEdits* e = plan_.edits_of(trace_, *tc.parent)) kept = !e->drop.contains(tc.parent_op);
      }
      plan_.reached[c] = kept;
    }
  }

  void images() {
    for (ImageDraw& d : plan_.images) {
      bool cut = !plan_.reached[d.content];
      if (!cut) {
        if (const ContentEdits* e = plan_.edits_of(trace_, d.content)) cut = e->drop.contains(d.op);
      }
      d.cut = cut;
    }
  }

  // Replacement text of a marked section goes when something inside went;
  // so does the structure tree's text of a section with an /MCID.
  void marks() {
    std::map<std::uint32_t, std::vector<std::uint32_t>> touched;  // by content: positions that changed
    for (std::uint32_t c = 0; c < plan_.runs.size(); ++c) {
      const ContentEdits& e = plan_.runs[c];
      std::vector<std::uint32_t>& list = touched[c];
      for (std::uint32_t p : e.drop) list.push_back(p);
      for (const auto& [p, g] : e.text) list.push_back(p);
      for (std::uint32_t p : e.clip_close) list.push_back(p);
    }
    for (const ImageDraw& d : plan_.images) {
      if (d.meets) touched[d.content].push_back(d.op);
    }
    for (const InlineBlank& b : plan_.inline_images) touched[b.content].push_back(b.op);
    // A form drawn from a section that loses something inside it.
    for (std::uint32_t c = static_cast<std::uint32_t>(trace_.contents.size()); c-- > 1;) {
      const TracedContent& tc = trace_.contents[c];
      auto it = touched.find(c);
      if (it == touched.end() || it->second.empty() || !tc.parent || *tc.parent >= c) continue;
      touched[*tc.parent].push_back(tc.parent_op);
    }
    for (auto& [c, list] : touched) std::sort(list.begin(), list.end());
    for (const content::interp::TracedMark& m : trace_.marks) {
      auto it = touched.find(m.content);
      if (it == touched.end()) continue;
      const auto at = std::lower_bound(it->second.begin(), it->second.end(), m.begin_op);
      if (at == it->second.end() || *at > m.end_op) continue;
      if (m.mcid) plan_.touched_mcids.emplace_back(m.content, *m.mcid);
      if (!m.replacement) continue;
      if (ContentEdits* e = plan_.edits_of(trace_, m.content)) e->strip_marks.insert(m.begin_op);
    }
  }

  const content::interp::TracedPage& traced_;
  const ContentTrace& trace_;
  Rect page_box_;
  ImageMode image_mode_;
  std::vector<bool> dirty_;
  std::vector<std::uint32_t> dropped_;
  Plan plan_;
};

}  // namespace

Plan build_plan(const content::interp::TracedPage& traced, std::span<const Rect> areas, const Rect& page_box,
                ImageMode images) {
  return Planner(traced, areas, page_box, images).run();
}

}  // namespace pagewren::edit::redact
