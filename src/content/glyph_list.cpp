// The compact glyph list: run and font tables, text pool, derived values.
#include "content/glyph_list.h"

#include <bit>
#include <cstring>

#include "core/numeric.h"

namespace pagewren::content::interp {

namespace {

// Compares bit patterns, not values: 0.0 and -0.0 differ, while a NaN matches a NaN with the same
// bits, so a run holding one can still be merged with its repeat.
bool same_bits(double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); }

bool same_bits(const Matrix& m, const Matrix& n) {
  return same_bits(m.a, n.a) && same_bits(m.b, n.b) && same_bits(m.c, n.c) && same_bits(m.d, n.d) &&
         same_bits(m.e, n.e) && same_bits(m.f, n.f);
}

bool same_bits(const std::array<double, 2>& p, const std::array<double, 2>& q) {
  return same_bits(p[0], q[0]) && same_bits(p[1], q[1]);
}

// Runs with the same bits give their glyphs the same values.
bool same_run(const GlyphRun& r, const GlyphRun& s) {
  // All six entries of the text matrix count here, e and f included, so two runs that differ just
  // in that unused translation stay separate.
  return same_bits(r.text_matrix, s.text_matrix) && same_bits(r.ctm, s.ctm) && same_bits(r.size, s.size) &&
         same_bits(r.horizontal_scaling, s.horizontal_scaling) && same_bits(r.rise, s.rise) &&
         same_bits(r.ascender, s.ascender) && same_bits(r.descender, s.descender) && same_bits(r.dir, s.dir) &&
         same_bits(r.spacing, s.spacing) && same_bits(r.word_spacing, s.word_spacing) && r.font == s.font &&
         r.color == s.color && r.render_mode == s.render_mode && r.vertical == s.vertical;
}

// The font table's key: the name and the identity of the subset name.
std::string font_key(std::string_view name, const SharedName& subset) {
  std::string key(name);
  // The address stands for the subset name, so equal names in two string objects make two fonts.
  // The entry in fonts_ owns the string, which keeps its address from being reused while the key
  // exists.
  const auto id = reinterpret_cast<std::uintptr_t>(subset.get());
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&id), sizeof id);
  return key;
}

}  // namespace

// ---- reading ----

GlyphPlacement GlyphList::explicit_placement(const CapturedGlyph& g) const {
  // Values given by hand are returned as they came, without the replacement of non-finite numbers
  // that derived placements get.
  const Explicit& x = explicit_[g.extra];
  GlyphPlacement out;
  out.trm = x.trm;
  out.bbox = x.bbox;
  out.glyph_box = x.glyph_box;
  out.origin = x.origin;
  return out;
}

GlyphPlacement GlyphList::general_placement(const CapturedGlyph& g) const {
  if (g.flags & kGlyphExplicit) return explicit_placement(g);
  const GlyphRun& r = runs_[g.run];
  const Matrix trm = rendering_matrix(r, g.tm_e, g.tm_f);
  double vx = 0.0, vy = 0.0;
  if (g.flags & kGlyphVerticalOrigin) {
    vx = vertical_origins_[g.extra][0];
    vy = vertical_origins_[g.extra][1];
  }
  const GlyphShape shape = glyph_shape(r.vertical != 0, g.advance, vx, vy, r.ascender, r.descender);
  // The box is taken from the raw matrix and made finite afterwards; zeroing matrix entries first
  // would give other corners. If every corner's x is NaN, x0 stays +infinity and x1 -infinity, and
  // both then read as 0.
  const Rect b = glyph_bounds(trm, shape);
  GlyphPlacement out;
  out.trm = finite_matrix(trm);
  out.bbox = Rect{finite_or_zero(b.x0), finite_or_zero(b.y0), finite_or_zero(b.x1), finite_or_zero(b.y1)};
  for (std::size_t i = 0; i < 4; ++i) out.glyph_box[i] = finite_or_zero(shape.box[i]);
  out.origin = {out.trm.e, out.trm.f};
  return out;
}

std::array<double, 2> GlyphList::origin(const CapturedGlyph& g) const {
  if (g.flags & kGlyphExplicit) return explicit_[g.extra].origin;
  const Matrix trm = rendering_matrix(runs_[g.run], g.tm_e, g.tm_f);
  return {finite_or_zero(trm.e), finite_or_zero(trm.f)};
}

Matrix GlyphList::text_matrix(const CapturedGlyph& g) const {
  if (g.flags & kGlyphExplicit) return explicit_[g.extra].text_matrix;
  const Matrix& t = runs_[g.run].text_matrix;
  return finite_matrix(Matrix{t.a, t.b, t.c, t.d, g.tm_e, g.tm_f});
}

Matrix GlyphList::ctm(const CapturedGlyph& g) const {
  // An explicit glyph's CTM is kept in its run, as add() stores it, and is returned unaltered.
  if (g.flags & kGlyphExplicit) return runs_[g.run].ctm;
  return finite_matrix(runs_[g.run].ctm);
}

std::array<double, 2> GlyphList::dir(const CapturedGlyph& g) const {
  if (g.flags & kGlyphExplicit) return explicit_[g.extra].dir;
  return runs_[g.run].dir;
}

std::array<double, 2> GlyphList::spacing(const CapturedGlyph& g) const {
  if (g.flags & kGlyphExplicit) return explicit_[g.extra].spacing;
  const GlyphRun& r = runs_[g.run];
  return (g.flags & kGlyphWordSpaced) ? r.word_spacing : r.spacing;
}

GlyphRecord GlyphList::record(std::size_t i) const {
  const CapturedGlyph& g = glyphs_[i];
  const GlyphPlacement p = placement(g);
  // Size, colour, ascender and the like come from the run for explicit glyphs too, since add()
  // puts them there.
  const GlyphRun& r = runs_[g.run];
  GlyphRecord out;
  out.bbox = p.bbox;
  out.glyph_box = p.glyph_box;
  out.origin = p.origin;
  out.dir = dir(g);
  out.spacing = spacing(g);
  out.text_matrix = text_matrix(g);
  out.ctm = ctm(g);
  out.trm = p.trm;
  out.subset_name = subset_name(g);
  out.size = r.size;
  out.ascender = r.ascender;
  out.descender = r.descender;
  out.text = text(g);
  out.font = font(g);
  out.code = g.code;
  out.color = r.color;
  out.render_mode = r.render_mode;
  out.vertical = r.vertical;
  return out;
}

// ---- filling ----

std::uint32_t GlyphList::add_run(const GlyphRun& run) {
  // Only the last run is compared, so runs A, B, A take three entries. A match needs no prepare(),
  // because the stored run has its derived values already.
  if (!runs_.empty() && same_run(runs_.back(), run)) return static_cast<std::uint32_t>(runs_.size() - 1);
  runs_.push_back(run);
  runs_.back().prepare();
  return static_cast<std::uint32_t>(runs_.size() - 1);
}

std::uint32_t GlyphList::add_font(std::string_view name, const SharedName& subset_name) {
  // Text shown again with the same font skips building a key. The bounds test also covers
  // UINT32_MAX, the value before any font is added and after clear().
  if (last_font_ < fonts_.size() && fonts_[last_font_].name == name &&
      fonts_[last_font_].subset_name == subset_name) {
    return last_font_;
  }
  // The size of fonts_ is the index a new font is about to get; when the key exists, the stored
  // index is kept instead.
  auto [it, inserted] = font_index_.try_emplace(font_key(name, subset_name), static_cast<std::uint32_t>(fonts_.size()));
  if (inserted) fonts_.push_back(CapturedFont{std::string(name), subset_name});
  last_font_ = it->second;
  return it->second;
}

void GlyphList::push(CapturedGlyph g, std::string_view text, const double* vertical_origin) {
  g.text_size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
  g.text_at = 0;
  // Three bytes of text are copied into text_at itself, with the fourth left 0; five bytes go to
  // the pool and text_at becomes their offset. text() makes the same split at 4.
  if (g.text_size <= 4) {
    std::memcpy(&g.text_at, text.data(), g.text_size);
  } else {
    g.text_at = static_cast<std::uint32_t>(pool_.size());
    pool_.append(text.substr(0, g.text_size));
  }
  // This takes over `extra`, so a glyph whose `extra` already indexes explicit values must be
  // pushed without a vertical origin.
  if (vertical_origin != nullptr) {
    g.flags |= kGlyphVerticalOrigin;
    g.extra = static_cast<std::uint32_t>(vertical_origins_.size());
    vertical_origins_.push_back({vertical_origin[0], vertical_origin[1]});
  }
  glyphs_.push_back(g);
}

void GlyphList::add(const GlyphRecord& r) {
  // The run's text matrix, direction and spacing stay at their defaults, so consecutive records
  // that differ only in those share a run; the real values go into the explicit table.
  GlyphRun run;
  run.ctm = r.ctm;
  run.size = r.size;
  run.ascender = r.ascender;
  run.descender = r.descender;
  run.font = add_font(r.font, r.subset_name);
  run.color = r.color;
  run.render_mode = r.render_mode;
  run.vertical = r.vertical;
  CapturedGlyph g;
  g.run = add_run(run);
  g.code = r.code;
  g.flags = kGlyphExplicit;
  g.extra = static_cast<std::uint32_t>(explicit_.size());
  explicit_.push_back(Explicit{r.bbox, r.glyph_box, r.origin, r.dir, r.spacing, r.text_matrix, r.trm});
  push(g, r.text);
}

// With four runs and own_runs 3, glyphs using runs 2, 2, 3 end up at 4, 4, 3: run 2 is copied once
// to index 4 and run 3 is changed in place. old_run holds the index before rewriting, so a stretch
// of glyphs sharing a run is handled once.
void GlyphList::set_font(std::size_t first, std::size_t own_runs, std::uint32_t font) {
  std::uint32_t old_run = UINT32_MAX, new_run = UINT32_MAX;
  for (std::size_t i = first; i < glyphs_.size(); ++i) {
    CapturedGlyph& g = glyphs_[i];
    if (g.run != old_run) {
      old_run = g.run;
      if (g.run >= own_runs) {
        runs_[g.run].font = font;
        new_run = g.run;
      } else {
        // Glyphs before `first` may still use this run, so it must keep its font. The copy needs
        // no prepare(), as no derived value depends on the font.
        GlyphRun copy = runs_[g.run];
        copy.font = font;
        runs_.push_back(copy);
        new_run = static_cast<std::uint32_t>(runs_.size() - 1);
      }
    }
    g.run = new_run;
  }
}

void GlyphList::truncate(std::size_t n) {
  if (n < glyphs_.size()) glyphs_.resize(n);
}

GlyphList GlyphList::slice(std::size_t first, std::size_t end) const {
  GlyphList out;
  end = std::min(end, glyphs_.size());
  if (first >= end) return out;
  out.glyphs_.reserve(end - first);
  // Maps run indices of this list to those of the slice, so a run is copied once even when its
  // glyphs are not adjacent.
  std::unordered_map<std::uint32_t, std::uint32_t> runs;
  for (std::size_t i = first; i < end; ++i) {
    CapturedGlyph g = glyphs_[i];
    auto [it, inserted] = runs.try_emplace(g.run, 0);
    if (inserted) {
      GlyphRun run = runs_[g.run];
      const CapturedFont& f = fonts_[run.font];
      run.font = out.add_font(f.name, f.subset_name);
      out.runs_.push_back(run);
      it->second = static_cast<std::uint32_t>(out.runs_.size() - 1);
    }
    g.run = it->second;
    const std::uint8_t kind = g.flags & (kGlyphVerticalOrigin | kGlyphExplicit);
    // Both flags are cleared because `extra` still indexes this list's side tables; each branch
    // below sets the flag again along with an index into the slice's own table.
    g.flags &= static_cast<std::uint8_t>(~(kGlyphVerticalOrigin | kGlyphExplicit));
    const std::string_view t = text(glyphs_[i]);
    if (kind & kGlyphExplicit) {
      g.flags |= kGlyphExplicit;
      g.extra = static_cast<std::uint32_t>(out.explicit_.size());
      out.explicit_.push_back(explicit_[glyphs_[i].extra]);
      out.push(g, t);
    } else if (kind & kGlyphVerticalOrigin) {
      out.push(g, t, vertical_origins_[glyphs_[i].extra].data());
    } else {
      out.push(g, t);
    }
  }
  return out;
}

void GlyphList::clear() {
  glyphs_.clear();
  runs_.clear();
  fonts_.clear();
  pool_.clear();
  vertical_origins_.clear();
  explicit_.clear();
  // Must be emptied together with fonts_: a key left behind would give an index into a table that
  // no longer holds its font.
  font_index_.clear();
  last_font_ = UINT32_MAX;
}

std::size_t GlyphList::held_bytes() const {
  // Counts capacity rather than size, so a list that was just cleared still reports the storage it
  // keeps for reuse.
  return glyphs_.capacity() * sizeof(CapturedGlyph) + runs_.capacity() * sizeof(GlyphRun) +
         fonts_.capacity() * sizeof(CapturedFont) + pool_.capacity() +
         vertical_origins_.capacity() * sizeof(std::array<double, 2>) + explicit_.capacity() * sizeof(Explicit);
}

}  // namespace pagewren::content::interp
