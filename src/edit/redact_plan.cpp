// The redaction plan of one page (see redact_plan.h).
#include "edit/redact_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace pagewren::edit::redact {

using content::interp::ContentTrace;
using content::interp::TracedContent;
using content::interp::TracedXObjectKind;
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

class Planner {
 public:
  Planner(const content::interp::TracedPage& traced, std::span<const Rect> areas)
      : traced_(traced), trace_(traced.trace), areas_(areas), dirty_(trace_.contents.size(), false) {}

  Plan run() {
    plan_.runs.resize(std::max<std::size_t>(trace_.contents.size(), 1));
    if (trace_.contents.empty()) return std::move(plan_);
    text();
    paths();
    boxes(trace_.inline_images);
    boxes(trace_.shadings);
    xobjects();
    direct_forms();
    reach();
    images();
    marks();
    return std::move(plan_);
  }

 private:
  bool meets(const Rect& box) const {
    return std::any_of(areas_.begin(), areas_.end(), [&](const Rect& a) { return box_meets(box, a); });
  }
  bool covers(const Point& p) const {
    return std::any_of(areas_.begin(), areas_.end(), [&](const Rect& a) { return point_in(p, a); });
  }

  // Whether a glyph goes: the areas hold the centre of its box, or cover
  // at least half of it. The box is the advance across and one em from 0.2
  // below the baseline to 0.8 above, whatever the font's ascent and descent
  // say: those reach into the lines above and below, which an area over
  // one line then grazes. A glyph that an area merely grazes stays.
  bool glyph_covered(const content::interp::GlyphList& glyphs, const content::interp::CapturedGlyph& g) const {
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
      if (std::isfinite(quick.x0 + quick.y0 + quick.x1 + quick.y1) && !meets(quick)) return false;
    }
    const content::interp::GlyphPlacement placed = glyphs.placement(g);
    // The text-space box as the font's metrics place it; only its vertical
    // extent is replaced (a vertical glyph keeps its shift from the origin).
    const std::array<double, 4> font_box = glyphs.glyph_box(g);
    const double base = font_box[1] - glyphs.descender(g);
    const content::interp::GlyphShape shape{font_box[0], base + kGlyphBottom, font_box[2], base + kGlyphTop, {}};
    const Rect box = content::interp::glyph_bounds(placed.trm, shape);
    if (!meets(box)) return false;
    const Point centre = core::transform(placed.trm, Point{(shape.x0 + shape.x1) / 2, (shape.y0 + shape.y1) / 2});
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return true;  // no place to judge by: it goes
    if (covers(centre)) return true;
    const double whole = (box.x1 - box.x0) * (box.y1 - box.y0);
    if (!(whole > 0.0)) return false;
    double covered = 0.0;
    for (const Rect& a : areas_) {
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
      const std::uint64_t end = std::min<std::uint64_t>(t.end_glyph, std::min(glyphs.size(), trace_.glyphs.size()));
      for (std::uint64_t g = t.first_glyph; g < end; ++g) {
        const content::interp::TracedGlyph& tg = trace_.glyphs[g];
        const bool removed = glyph_covered(glyphs, glyphs[g]);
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

  void paths() {
    for (const content::interp::TracedPath& p : trace_.paths) {
      // A path that only clips stays as it is.
      if (!p.paints && p.clip_op) continue;
      dropped_.clear();
      for (std::uint32_t s = p.first_subpath; s < p.end_subpath && s < trace_.subpaths.size(); ++s) {
        const content::interp::TracedSubpath& sp = trace_.subpaths[s];
        const std::uint64_t end = std::min<std::uint64_t>(sp.end_point, trace_.points.size());
        for (std::uint64_t i = sp.first_point; i < end; ++i) {
          if (covers(trace_.points[i])) {
            dropped_.push_back(s);
            break;
          }
        }
      }
      if (dropped_.empty()) continue;
      ContentEdits* e = edits(p.content);
      if (e == nullptr) continue;
      for (std::uint32_t s : dropped_) {
        const content::interp::TracedSubpath& sp = trace_.subpaths[s];
        for (std::uint32_t k = sp.first_op; k < sp.end_op && k < trace_.path_ops.size(); ++k) {
          e->drop.insert(trace_.path_ops[k]);
        }
      }
      const bool emptied = dropped_.size() == p.end_subpath - p.first_subpath;
      if (emptied) e->drop.insert(p.op);
      if (p.clip_op) {
        // The clip is set again from the whole path after the painting.
        e->drop.insert(*p.clip_op);
        e->clip_after[p.op] = p.clip_rule;
      }
    }
  }

  void boxes(const std::vector<content::interp::TracedBox>& list) {
    for (const content::interp::TracedBox& b : list) {
      if (!meets(b.box)) continue;
      if (ContentEdits* e = edits(b.content)) e->drop.insert(b.op);
    }
  }

  void xobjects() {
    for (const content::interp::TracedXObject& x : trace_.xobjects) {
      if (x.kind == TracedXObjectKind::Form) {
        // A form whose content was not looked at cannot stay over an area.
        if (x.outcome != content::FormOutcome::Walked && meets(x.box)) {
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
      d.meets = meets(x.box);
      if (d.meets) {
        const bool flat = !(x.box.x1 - x.box.x0 > 0.0) || !(x.box.y1 - x.box.y0 > 0.0);
        const bool covered =
            flat || std::any_of(areas_.begin(), areas_.end(), [&](const Rect& a) { return area_contains(a, x.box); });
        if (covered) {
          if (ContentEdits* e = edits(x.content)) e->drop.insert(x.op);
        }
      }
      plan_.images.push_back(std::move(d));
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

  // Replacement text of a marked section goes when something inside went.
  void marks() {
    std::map<const ContentEdits*, std::vector<std::uint32_t>> touched;
    for (const content::interp::TracedMark& m : trace_.marks) {
      ContentEdits* e = plan_.edits_of(trace_, m.content);
      if (e == nullptr || (e->drop.empty() && e->text.empty())) continue;
      auto [it, fresh] = touched.try_emplace(e);
      if (fresh) {
        for (std::uint32_t p : e->drop) it->second.push_back(p);
        for (const auto& [p, g] : e->text) it->second.push_back(p);
        std::sort(it->second.begin(), it->second.end());
      }
      const auto at = std::lower_bound(it->second.begin(), it->second.end(), m.begin_op);
      if (at != it->second.end() && *at <= m.end_op) e->strip_marks.insert(m.begin_op);
    }
  }

  const content::interp::TracedPage& traced_;
  const ContentTrace& trace_;
  std::span<const Rect> areas_;
  std::vector<bool> dirty_;
  std::vector<std::uint32_t> dropped_;
  Plan plan_;
};

}  // namespace

Plan build_plan(const content::interp::TracedPage& traced, std::span<const Rect> areas) {
  return Planner(traced, areas).run();
}

}  // namespace pagewren::edit::redact
