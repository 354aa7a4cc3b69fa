// Line grouping (baseline clusters, rows, segments, sub-lines, short-line
// attachment) and line assembly (blank filter, right-to-left order, spans,
// synthetic spaces, superscripts, quads), with the small utilities shared by
// the grouping and block stages.
#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/large_buffer.h"
#include "text/layout.h"
#include "text/bidi.h"
#include "text/layout_util.h"
#include "text/line_metrics.h"
#include "text/page_memory.h"

namespace pagewren::text::layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double along(Point p, Point d) { return p.x * d.x + p.y * d.y; }
double perp(Point p, Point d) { return p.y * d.x - p.x * d.y; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

struct Extent {
  double lo = kInf;
  double hi = -kInf;
};

Extent extent(const LayoutGlyph& g) {
  Extent e;
  const Rect& b = g.bbox;
  for (Point p : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x0, b.y1}, Point{b.x1, b.y1}}) {
    const double v = along(p, g.dir());
    if (std::isnan(v)) continue;
    e.lo = min_num(e.lo, v);
    e.hi = max_num(e.hi, v);
  }
  return e;
}

double glyph_perp(const LayoutGlyph& g) { return perp(g.origin, g.dir()); }
double glyph_along(const LayoutGlyph& g) { return along(g.origin, g.dir()); }

std::uint32_t first_cp(std::string_view s) {
  if (s.empty()) return 0xFFFFFFFFu;
  if (static_cast<unsigned char>(s.front()) < 0x80) return static_cast<unsigned char>(s.front());
  char32_t cp = 0;
  core::decode_utf8(s, 0, cp);
  return cp;
}
std::uint32_t last_cp(std::string_view s) {
  if (s.empty()) return 0xFFFFFFFFu;
  if (static_cast<unsigned char>(s.back()) < 0x80) return static_cast<unsigned char>(s.back());
  std::uint32_t last = 0xFFFFFFFFu;
  for_each_code_point(s, [&](std::uint32_t cp) { last = cp; });
  return last;
}

bool ascii_only(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// What the grouping and assembly passes measure of a glyph, worked out once
// for each glyph of the page rather than at every look.
// The later passes read these rather than the glyph record itself.
struct GlyphFacts {
  Extent ext;          // extent along the glyph's direction
  double size = 0.0;   // effective_size
  double perp = 0.0;   // origin's offset across the direction
  double along = 0.0;  // origin's position along the direction
  double xmin = 0.0;   // smaller and larger of the box's x edges (NaN skipped)
  double xmax = 0.0;
  double dy = 0.0;     // bbox.y1 - bbox.y0, as it comes
  bool blank = false;  // glyph_is_blank
  bool ascii = true;   // the glyph's text is ASCII only
};

// What the page keeps of a glyph's facts (16 bytes): the size and text
// tests of a glyph whose other facts follow from its box and origin, or
// where its facts are in the page's side list.
// (No member initialisers: the page's list is sized by zeroing, then each
// slot is set.)
struct FactSlot {
  static constexpr std::uint32_t kOwn = std::numeric_limits<std::uint32_t>::max();
  double size;
  std::uint32_t general;
  bool blank;
  bool ascii;
};

struct PageFacts {
  std::vector<FactSlot, platform::LargeBufferAllocator<FactSlot>> slots;  // one per glyph
  std::vector<GlyphFacts> general;  // those of glyphs in no plain horizontal run
};

// Where a synthetic space goes before a glyph: none, in the gap after the
// glyph before it, or (in a line put into right-to-left order) in the gap
// to its left.
enum class SpaceBefore : std::uint8_t { kNone, kForward, kBackward };

// A span of the line: its first glyph, its values and the room its
// characters and text take (every byte of its glyphs' texts and its
// synthetic spaces; a character per byte at most).
struct PlannedSpan {
  std::size_t first = 0;
  double rendered = 0.0;
  std::uint32_t flags = 0;
  std::size_t room = 0;
};

// Step 6a, per glyph: its rendered size and span flags, where spans start,
// and where synthetic spaces go. A glyph continues the span before it when
// it runs in the same direction on nearly the same baseline with nearly the
// same matrix, and shares its font, size, colour and flags.
struct SpanPlan {
  std::vector<double> rendered_at;
  std::vector<SpaceBefore> space_at;
  std::vector<PlannedSpan> spans;
};

// The extent of a span's glyph quads along and across its direction.
struct SpanExtent {
  Point dir;
  double a0 = kInf, a1 = -kInf, p0 = kInf, p1 = -kInf;

  void add(const Quad& q) {
    const Point c[4] = {q.ul, q.ur, q.ll, q.lr};
    double a[4], pp[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = along(c[i], dir);
      pp[i] = perp(c[i], dir);
    }
    const bool any_nan = std::isnan(a[0]) || std::isnan(a[1]) || std::isnan(a[2]) || std::isnan(a[3]) ||
                         std::isnan(pp[0]) || std::isnan(pp[1]) || std::isnan(pp[2]) || std::isnan(pp[3]);
    if (any_nan) {
      for (int i = 0; i < 4; ++i) {
        if (!std::isnan(a[i])) {
          a0 = min_num(a0, a[i]);
          a1 = max_num(a1, a[i]);
        }
        if (!std::isnan(pp[i])) {
          p0 = min_num(p0, pp[i]);
          p1 = max_num(p1, pp[i]);
        }
      }
      return;
    }
    // min_num and max_num of numbers, corner by corner (ties keep the
    // later corner, as they do).
    for (int i = 0; i < 4; ++i) {
      a0 = a0 < a[i] ? a0 : a[i];
      a1 = a1 > a[i] ? a1 : a[i];
      p0 = p0 < pp[i] ? p0 : pp[i];
      p1 = p1 > pp[i] ? p1 : pp[i];
    }
  }
  // The quad aligned with the direction; all zeros when nothing was added.
  Quad quad() const {
    if (!std::isfinite(a0) || !std::isfinite(p0)) return Quad{};
    auto pt = [&](double a, double p) { return Point{a * dir.x - p * dir.y, a * dir.y + p * dir.x}; };
    return Quad{pt(a0, p0), pt(a1, p0), pt(a0, p1), pt(a1, p1)};
  }
};

// The working lists of line assembly, reused from line to line. A huge
// line does not leave them held.
struct LineScratch {
  std::vector<double> spacing;
  std::vector<char> marked;
  SpanPlan plan;
  // A line made without characters: the metrics of them, gathered as it
  // is filled.
  MetricsScratch metrics;

  void trim() {
    constexpr std::size_t kKeep = std::size_t{1} << 14;
    if (spacing.capacity() > kKeep) *this = LineScratch{};
    metrics.trim();
  }
};

// Working lists of the grouping and assembly passes, taken once per page
// (not looked up per row or per line) and reused from row to row and line
// to line.
struct PassScratch {
  PageFacts facts;                // the page's
  std::vector<double> heights;    // the page's, then a row's glyph heights
  std::vector<double> perps;      // a line's baselines
  std::vector<double> sizes;      // the page's, then a line's sizes
  GlyphIndices kept;              // a line's glyphs less its stray blanks
  std::vector<std::size_t> cuts;  // where a row is cut into segments
  std::vector<std::pair<std::size_t, double>> wide_cuts;  // a row's cuts at wide gaps
  std::vector<double> spaces;     // a row's word spaces
  LineScratch line;               // line assembly's

  static constexpr std::size_t kKeep = std::size_t{1} << 14;
  static constexpr std::size_t kKeepFacts = std::size_t{1} << 13;

  // The page's sizes and heights, once their medians are taken: the rows
  // and lines reuse the lists at their own, much smaller sizes, so a huge
  // page's lists are let go before its lines are assembled.
  void shed_page_lists() {
    // (Swapped with empty lists: assigning {} would keep the capacity.)
    if (sizes.capacity() > kKeep) std::vector<double>().swap(sizes);
    if (heights.capacity() > kKeep) std::vector<double>().swap(heights);
  }

  // A huge page does not leave its lists held by the thread.
  void trim() {
    if (facts.slots.capacity() > kKeepFacts || facts.general.capacity() > kKeepFacts || heights.capacity() > kKeep ||
        perps.capacity() > kKeep || sizes.capacity() > kKeep || kept.capacity() > kKeep || cuts.capacity() > kKeep ||
        wide_cuts.capacity() > kKeep || spaces.capacity() > kKeep) {
      *this = PassScratch{};
    }
  }
};

// This thread's lists. Looked up once per page through a call the compiler
// cannot see into: a thread-local variable's address in a shared object is
// itself a call, which the compiler would otherwise repeat after every
// call in the loops that use it.
[[gnu::noinline]] PassScratch& thread_pass_scratch() {
  thread_local PassScratch scratch;
  return scratch;
}

// The page's glyph facts, with the scratch lists of the pass reading them.
// A glyph with a slot of its own has its facts read off its box and origin
// at each look; any other glyph's are read from the side list. The passes
// are made for two kinds of page: kMixed is false for a page whose glyphs
// all have slots of their own (most pages), where nothing else is looked
// at.
template <bool kMixed>
class FactsOf {
 public:
  FactsOf(std::span<const LayoutGlyph> glyphs, const PageFacts& facts, PassScratch& scratch)
      : glyphs_(glyphs.data()),
        slots_(facts.slots.data()),
        general_(facts.general.data()),
        scratch_(&scratch) {}
  // All of a glyph's facts; the accessors below work out only the one asked.
  [[gnu::always_inline]] GlyphFacts operator[](std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return *f;
    const FactSlot& s = slots_[i];
    const Rect& b = glyphs_[i].bbox;
    return GlyphFacts{Extent{b.x0, b.x1}, s.size, plain_perp(i), plain_along(i), b.x0, b.x1, b.y1 - b.y0,
                      s.blank, s.ascii};
  }
  [[gnu::always_inline]] Extent ext(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->ext;
    return Extent{glyphs_[i].bbox.x0, glyphs_[i].bbox.x1};
  }
  [[gnu::always_inline]] double size(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->size;
    return slots_[i].size;
  }
  [[gnu::always_inline]] double perp(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->perp;
    return plain_perp(i);
  }
  [[gnu::always_inline]] double along(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->along;
    return plain_along(i);
  }
  [[gnu::always_inline]] double dy(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->dy;
    return glyphs_[i].bbox.y1 - glyphs_[i].bbox.y0;
  }
  [[gnu::always_inline]] bool blank(std::size_t i) const {
    if (const GlyphFacts* f = general(i)) [[unlikely]] return f->blank;
    return slots_[i].blank;
  }
  PassScratch& scratch() const { return *scratch_; }

 private:
  const GlyphFacts* general(std::size_t i) const {
    if constexpr (!kMixed) return nullptr;
    const std::uint32_t k = slots_[i].general;
    return k == FactSlot::kOwn ? nullptr : general_ + k;
  }
  double plain_perp(std::size_t i) const { return glyphs_[i].origin.y; }
  double plain_along(std::size_t i) const { return glyphs_[i].origin.x; }

  const LayoutGlyph* glyphs_;
  const FactSlot* slots_;
  const GlyphFacts* general_;
  PassScratch* scratch_;
};

// effective_size's measure from the glyph's extent across its direction
// (the box's height for horizontal text), relative to the font's height.
[[gnu::always_inline]] inline double size_from_extent(const LayoutGlyph& g, double ext) {
  const double s = std::abs(g.size());
  const double r = g.ascender() - g.descender();
  const double q = std::abs(r) > kEps ? std::abs(ext / r) : 0.0;
  if (q > kEps && q != kInf) return q;
  if (std::isnan(s)) return kEps;
  return std::max(s, kEps);
}

[[gnu::noinline]] GlyphFacts general_facts_of(const LayoutGlyph& g) {
  return GlyphFacts{extent(g),
                    effective_size(g),
                    glyph_perp(g),
                    glyph_along(g),
                    min_num(g.bbox.x0, g.bbox.x1),
                    max_num(g.bbox.x0, g.bbox.x1),
                    g.bbox.y1 - g.bbox.y0,
                    glyph_is_blank(g),
                    ascii_only(g.text)};
}

// The glyph's facts, the page's record of them set as `slot`: a glyph of
// text running straight along x, with a finite box whose x edges are not
// zero and come in order and a finite origin off both axes, keeps only its
// size and text tests there. A point's position along the direction,
// x * 1 + y * 0, is then its x exactly (a finite y gives a zero, which
// leaves a non-zero x as it is), and its offset across it, y * 1 - x * 0,
// its y: so the extent is the box's x range, with no corner to skip (x0 to
// x1, which are also the smaller and larger x edge), and the origin's
// offset and position are its y and x. Any other glyph's facts go to
// `general`.
[[gnu::always_inline]] inline GlyphFacts facts_of(const LayoutGlyph& g, FactSlot& slot,
                                                  std::vector<GlyphFacts>& general) {
  const Rect& b = g.bbox;
  const Point d = g.dir();
  const Point o = g.origin;
  // (Tested together, without a branch for each: `finite` is 0 when the box
  // and origin are finite, else NaN. Summed in pairs, not in one chain of
  // additions each waiting on the last.)
  const double finite =
      ((b.x0 - b.x0) + (b.y0 - b.y0)) + ((b.x1 - b.x1) + (b.y1 - b.y1)) + ((o.x - o.x) + (o.y - o.y));
  const bool plain = (d.x == 1.0) & (d.y == 0.0) & (b.x0 != 0.0) & (b.x1 != 0.0) & (b.x0 <= b.x1) &
                     (finite == 0.0) & (o.x != 0.0) & (o.y != 0.0);
  if (plain) {
    const std::string_view t = g.text;
    const bool one_ascii = t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80;
    // effective_size: a direction with no y part measures the height.
    const double ylo = b.y0 < b.y1 ? b.y0 : b.y1;
    const double yhi = b.y0 > b.y1 ? b.y0 : b.y1;
    slot.size = size_from_extent(g, yhi - ylo);
    slot.general = FactSlot::kOwn;
    slot.blank = one_ascii ? is_white_space(static_cast<unsigned char>(t[0])) : glyph_is_blank(g);
    slot.ascii = one_ascii || ascii_only(t);
    return GlyphFacts{Extent{b.x0, b.x1}, slot.size, o.y, o.x, b.x0, b.x1, b.y1 - b.y0, slot.blank, slot.ascii};
  }
  // (More glyphs than a slot can index would be some hundreds of gigabytes
  // of layout records: the seq is 32 bits too.)
  slot.general = static_cast<std::uint32_t>(general.size());
  return general.emplace_back(general_facts_of(g));
}

// The facts of every glyph, into `out`.
void fill_page_facts(std::span<const LayoutGlyph> glyphs, PageFacts& out) {
  out.slots.resize(glyphs.size());
  out.general.clear();
  for (std::size_t i = 0; i < glyphs.size(); ++i) facts_of(glyphs[i], out.slots[i], out.general);
}

// True when the glyphs' baseline offsets are finite and lie within half a
// point of each other: then no step between neighbours in baseline order can
// exceed the sub-line tolerance (half the larger size, at least half a
// point), and the segment stays one line.
template <class Facts>
bool on_one_baseline(const GlyphIndices& seg, Facts facts) {
  double lo = facts.perp(seg.front()), hi = lo;
  for (std::uint64_t gi : seg) {
    const double p = facts.perp(gi);
    if (!std::isfinite(p)) return false;
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  return hi - lo <= 0.5;
}

// How far apart two neighbouring glyphs' baselines may lie within one line
// (sub-lines of a segment): half the larger size (a superscript or a
// larger word sits within that), at least half a point, but never beyond
// 0.9 of the smaller size. Lines are set at least about their own size
// apart, so a large glyph (an initial in another font, a big operator or
// bullet) reaches only the line whose baseline it shares, never the one
// above or below it as well.
inline double baseline_tolerance(double a, double b) {
  const double larger = std::max(std::max(a, b), 1.0);
  const double smaller = std::max(std::min(a, b), 1.0);
  return std::min(0.5 * larger, 0.9 * smaller);
}

template <class Facts>
void sort_by_along(GlyphIndices& v, Facts facts) {
  stable_sort_total(v.begin(), v.end(), [&](std::uint64_t i) { return facts.along(i); });
}

}  // namespace

double effective_size(const LayoutGlyph& g) {
  const double s = std::abs(g.size());
  const double dx = g.dir().x, dy = g.dir().y;
  if (std::abs(dx) > 1e-6 && std::abs(dy) > 1e-6 && std::isfinite(s) && s > kEps) return s;
  const double xmin = min_num(g.bbox.x0, g.bbox.x1), xmax = max_num(g.bbox.x0, g.bbox.x1);
  const double ymin = min_num(g.bbox.y0, g.bbox.y1), ymax = max_num(g.bbox.y0, g.bbox.y1);
  const double ext = std::abs(dy) < std::abs(dx) ? ymax - ymin : xmax - xmin;
  return size_from_extent(g, ext);
}

bool glyph_is_blank(const LayoutGlyph& g) {
  if (g.text.empty()) return false;
  const std::string_view t = g.text;
  if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) return is_white_space(static_cast<unsigned char>(t[0]));
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp;
    i = core::decode_utf8(t, i, cp);
    if (!is_white_space(cp)) return false;
  }
  return true;
}

int glyph_bidi_class(const LayoutGlyph& g) {
  const std::string_view t = g.text;
  for (std::size_t i = 0; i < t.size();) {
    char32_t cp;
    i = core::decode_utf8(t, i, cp);
    if (is_rtl(cp)) return 0;
    if ((cp >= '0' && cp <= '9') || is_letter(cp)) return 1;
  }
  return 2;
}

namespace {

// How close (in sizes of the glyph) a glyph repeating the text of one just
// before it lies for the two to be one glyph drawn twice.
constexpr double kRepeatReach = 0.1;

// Sizes at least this far apart are clearly different (body text and its
// headings, not a superscript beside its base).
constexpr double kCrossingSizeRatio = 1.3;

// How far (in sizes of the base line) a superscript is raised and a
// subscript lowered at most.
constexpr double kSuperscriptRise = 0.6;
constexpr double kSubscriptDrop = 0.4;

// A row's word spaces times this: the narrowest wide gap that still cuts a
// row of three or more word spaces.
constexpr double kSentenceSpaceRatio = 2.5;

// Where split_row cuts the row: the positions of the glyphs that start a
// new segment, ascending (the first glyph never counts).
template <class Facts>
void row_cuts(const GlyphIndices& row, Facts facts, std::span<const ColumnGap> gaps, double median_height,
              bool header_mode, std::vector<std::size_t>& cuts) {
  cuts.clear();
  if (row.empty()) return;
  // The row's median height only decides whether gaps are used at all.
  bool use_gaps = !gaps.empty();
  if (use_gaps) {
    MedianInput heights(facts.scratch().heights);
    for (std::uint64_t i : row) {
      const double h = facts.dy(i);
      if (h != 0 && !std::isnan(h)) heights.add(std::abs(h));
    }
    const double e = heights.median();
    use_gaps = !(median_height > 0 && e > 1.6 * median_height);
  }

  // Cuts made only because a gap is wide, with the gap's width; the word
  // spaces of the row (gaps narrower than that, wider than a letter gap).
  std::vector<std::pair<std::size_t, double>>& wide = facts.scratch().wide_cuts;
  wide.clear();
  MedianInput spaces(facts.scratch().spaces);
  std::size_t space_count = 0;
  double px = 0, pperp = 0, pes = 0, phi = 0;
  for (std::size_t k = 0; k < row.size(); ++k) {
    const GlyphFacts& f = facts[row[k]];
    const double x = f.xmin;
    const Extent ex = f.ext;
    const double es = f.size;
    const double gp = f.perp;
    if (k > 0) {
      const double m = pes < es ? es : pes;
      const double gap_width = ex.lo - phi;
      bool gap_cut = false;
      if (gap_width > 0.15 * m && use_gaps) {
        for (const ColumnGap& gap : gaps) {
          const double w = gap.x1 - gap.x0;
          const double mid = (gap.x0 + gap.x1) / 2 - 0.5;
          if (!(px < mid && mid <= x && 0.8 * w <= gap_width)) continue;
          if (header_mode && std::abs(gp - pperp) <= 1e-6 && gap_width < 0.4 * m && !(w >= 0.4 * m || gap.confirmed)) {
            continue;
          }
          gap_cut = true;
          break;
        }
      }
      if (gap_cut) {
        cuts.push_back(k);
      } else if (gap_width >= 0.8 * m - 1e-6) {
        cuts.push_back(k);
        wide.emplace_back(k, gap_width);
      } else if (gap_width > 0.15 * m) {
        spaces.add(gap_width);
        ++space_count;
      }
    }
    px = x;
    pperp = gp;
    pes = es;
    phi = ex.hi;
  }
  // A justified line stretches its word spaces, and a sentence space more
  // than the others: in a loose line it passes the width that cuts a row
  // (columns, table cells, a label and its value) while it is still about
  // twice the line's own word space. A row with three or more word spaces
  // is cut at a wide gap only when that gap is well beyond them.
  if (!wide.empty() && space_count >= 3) {
    const double space = spaces.median();
    // (Both lists ascend: one walk pairs them.)
    std::size_t w = 0;
    std::erase_if(cuts, [&](std::size_t k) {
      while (w < wide.size() && wide[w].first < k) ++w;
      return w < wide.size() && wide[w].first == k && wide[w].second < kSentenceSpaceRatio * space;
    });
  }
}

// The row cut at `cuts` into segments, each its own exactly sized list.
std::vector<GlyphIndices> cut_row(const GlyphIndices& row, std::span<const std::size_t> cuts) {
  std::vector<GlyphIndices> out;
  if (row.empty()) return out;
  out.reserve(cuts.size() + 1);
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : row.size();
    out.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(from), row.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  return out;
}

}  // namespace

std::vector<GlyphIndices> split_row(const GlyphIndices& row, std::span<const LayoutGlyph> glyphs,
                                    std::span<const ColumnGap> gaps, double median_height, bool header_mode) {
  PassScratch scratch;
  fill_page_facts(glyphs, scratch.facts);
  std::vector<std::size_t> cuts;
  row_cuts(row, FactsOf<true>(glyphs, scratch.facts, scratch), gaps, median_height, header_mode, cuts);
  return cut_row(row, cuts);
}

std::uint32_t median_count(std::span<const std::uint32_t> counters, std::size_t first, std::size_t end) {
  if (first >= end) return 0;
  std::vector<std::uint32_t> v(counters.begin() + static_cast<std::ptrdiff_t>(first),
                               counters.begin() + static_cast<std::ptrdiff_t>(end));
  std::sort(v.begin(), v.end());
  return v[(end - first) / 2];
}

namespace {

bool line_is_blank(const TextLine& l) {
  if (l.summary) return l.summary->blank;
  for (const TextSpan& s : l.spans) {
    for (const TextChar& c : s.chars) {
      if (!is_white_space(c.c)) return false;
    }
  }
  return true;
}

void push_block(std::vector<TextLine> lines, std::vector<TextBlock>& blocks) {
  TextBlock b;
  b.seq = std::numeric_limits<std::uint64_t>::max();
  for (const TextLine& l : lines) {
    include_rect(b.bbox, l.bbox);
    b.seq = std::min(b.seq, l.seq);
  }
  if (rect_empty(b.bbox)) b.bbox = Rect{};
  if (lines.empty()) b.seq = 0;
  b.lines = std::move(lines);
  b.type = kTextBlock;
  blocks.push_back(std::move(b));
}

}  // namespace

void make_block(std::vector<TextLine> lines, std::vector<TextBlock>& blocks) {
  std::size_t trailing = 0;
  while (trailing < lines.size() && line_is_blank(lines[lines.size() - 1 - trailing])) ++trailing;
  if (trailing == 0 || trailing == lines.size()) {
    push_block(std::move(lines), blocks);
    return;
  }
  const std::size_t n_idx = lines.size() - 1 - trailing;
  const Rect& n = lines[n_idx].bbox;
  Rect u{};
  for (std::size_t i = n_idx + 1; i < lines.size(); ++i) include_rect(u, lines[i].bbox);
  const double nx0 = min_num(n.x0, n.x1), nx1 = max_num(n.x0, n.x1);
  if (max_num(nx0, u.x0) < min_num(nx1, u.x1)) {
    push_block(std::move(lines), blocks);
    return;
  }
  std::vector<TextLine> tail(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(n_idx + 1)),
                             std::make_move_iterator(lines.end()));
  lines.resize(n_idx + 1);
  push_block(std::move(lines), blocks);
  push_block(std::move(tail), blocks);
}

bool is_label_reference(std::string_view label, std::string_view rest) {
  if (label.empty() || label.size() > 12) return false;
  for (std::uint32_t cp : code_points(label)) {
    if (!is_letter(cp)) return false;
  }
  auto cps = code_points(rest);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  bool digit = false, mark = false;
  for (std::size_t i = b; i < e; ++i) {
    if (is_white_space(cps[i])) return false;
  }
  for (std::uint32_t cp : cps) {
    if (cp >= '0' && cp <= '9') digit = true;
    if (cp == '.' || cp == '/') mark = true;
  }
  return digit && mark;
}

namespace {

// What line assembly looks at first: whether the line holds a blank glyph
// with a width (step 1 has nothing to do without one) and whether all its
// glyphs' texts are ASCII (step 2 has nothing to do then).
struct LineKinds {
  bool wide_blank = false;
  bool ascii = true;
};

template <class Facts>
LineKinds line_kinds(const GlyphIndices& idx, Facts facts) {
  LineKinds kinds;
  for (std::uint64_t gi : idx) {
    const GlyphFacts& f = facts[gi];
    kinds.wide_blank = kinds.wide_blank || (f.blank && f.ext.hi - f.ext.lo > 0);
    kinds.ascii = kinds.ascii && f.ascii;
  }
  return kinds;
}

// Step 1 of line assembly. Blank glyphs that stand apart from the line's
// text are dropped: a space drawn a second time elsewhere in the content.
// True when glyphs were dropped.
template <class Facts>
bool drop_stray_blanks(GlyphIndices& idx, std::span<const LayoutGlyph> glyphs, Facts facts) {
  // Whether the capture neighbours of the glyph at position k are on the
  // line. A line in capture order (the common case) holds a neighbour only
  // right beside the glyph; any other line is looked up in a sorted copy.
  // (Both are found on the first look: most lines have no blank to check.)
  int in_order = -1;
  GlyphIndices sorted;
  auto in_t = [&](std::size_t k, std::uint64_t i) {
    if (in_order < 0) in_order = std::adjacent_find(idx.begin(), idx.end(), std::greater_equal<>()) == idx.end();
    if (in_order) return (k > 0 && idx[k - 1] == i) || (k + 1 < idx.size() && idx[k + 1] == i);
    if (sorted.empty()) {
      sorted = idx;
      std::sort(sorted.begin(), sorted.end());
    }
    return std::binary_search(sorted.begin(), sorted.end(), i);
  };
  // The kept glyphs are listed from the first one dropped on; until then
  // they are idx's own.
  GlyphIndices& kept = facts.scratch().kept;
  bool dropping = false;
  std::size_t kept_count = 0;
  bool have_last = false;
  double last_hi = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const std::uint64_t gi = idx[k];
    const Extent ex = facts.ext(gi);
    const double w = ex.hi - ex.lo;
    bool keep = !facts.blank(gi) || !(w > 0);
    if (!keep && k > 0 && k + 1 < idx.size() && !facts.blank(idx[k - 1]) && !facts.blank(idx[k + 1])) {
      // A blank that starts well inside the glyph before it and reaches over
      // the glyph after it (a large space laid across a word in small type)
      // separates nothing.
      const Extent pe = facts.ext(idx[k - 1]);
      const Extent ne = facts.ext(idx[k + 1]);
      if (pe.lo < ex.lo && ex.lo < pe.hi - 0.25 * (pe.hi - pe.lo) && ne.lo < ex.hi) {
        if (!dropping) {
          dropping = true;
          kept.assign(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k));
        }
        continue;
      }
    }
    if (!keep) {
      auto near = [&](std::uint64_t n) {
        if (!in_t(k, n) || facts.blank(n)) return false;
        const Extent pe = facts.ext(n);
        return pe.lo <= ex.hi + w && pe.hi >= ex.lo - w;
      };
      if (gi > 0 && near(gi - 1)) keep = true;
      if (!keep && gi + 1 < glyphs.size() && near(gi + 1)) keep = true;
      if (!keep) {
        double right = ex.hi;
        if (k + 1 < idx.size()) right = min_num(right, facts.ext(idx[k + 1]).lo);
        double left = ex.lo;
        if (have_last) left = max_num(left, last_hi);
        keep = right - left >= 0.2 * w;
      }
    }
    if (keep) {
      if (dropping) kept.push_back(gi);
      ++kept_count;
      have_last = true;
      last_hi = ex.hi;
    } else if (!dropping) {
      dropping = true;
      kept.assign(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  if (!dropping || kept_count == 0) return false;
  idx.swap(kept);
  return true;
}

// Step 2. A line mostly in right-to-left script whose visual start is
// right-to-left is put into reading order as a whole, its left-to-right
// runs (Latin words, numbers) kept as they are. Any other line holding
// right-to-left text reads left to right: each of its right-to-left runs
// is put into logical order in place. True when glyphs were reordered.
// A line all in ASCII has no right-to-left text: the caller passes it by.
bool order_right_to_left(GlyphIndices& idx, std::span<const LayoutGlyph> glyphs) {
  std::size_t r = 0, l = 0;
  for (std::uint64_t gi : idx) {
    for_each_code_point(glyphs[gi].text, [&](std::uint32_t cp) {
      if (is_rtl(cp)) {
        ++r;
      } else if (is_letter(cp)) {
        ++l;
      }
    });
  }
  const std::size_t total = r + l;
  if (r == 0 || idx.size() < 2) return false;
  if (!(2 * r > total) || starts_left_to_right(idx, glyphs)) return order_runs_of_ltr_line(idx, glyphs);
  const std::size_t n = idx.size();
  std::vector<int> cls(n);
  for (std::size_t k = 0; k < n; ++k) cls[k] = glyph_bidi_class(glyphs[idx[k]]);
  std::vector<int> prev_strong(n, -1), next_strong(n, -1);
  int last = -1;
  for (std::size_t k = 0; k < n; ++k) {
    prev_strong[k] = last;
    if (cls[k] != 2) last = cls[k];
  }
  last = -1;
  for (std::size_t k = n; k-- > 0;) {
    next_strong[k] = last;
    if (cls[k] != 2) last = cls[k];
  }
  std::vector<char> ltr(n);
  for (std::size_t k = 0; k < n; ++k) {
    ltr[k] = cls[k] == 1 || (cls[k] == 2 && prev_strong[k] == 1 && next_strong[k] == 1);
  }
  std::reverse(idx.begin(), idx.end());
  std::reverse(ltr.begin(), ltr.end());
  for (std::size_t k = 0; k < n;) {
    if (!ltr[k]) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < n && ltr[e]) ++e;
    if (e - k >= 2) std::reverse(idx.begin() + static_cast<std::ptrdiff_t>(k), idx.begin() + static_cast<std::ptrdiff_t>(e));
    k = e;
  }
  return true;
}

// Steps 3 and 4: the line's sequence number, direction and writing mode,
// and the reference values the later steps measure against; in the same
// pass, each glyph's character spacing along its direction (step 5).
struct LineReference {
  double baseline = 0;  // median perpendicular position of the origins
  double size = 0;      // median effective glyph size
};

template <class Facts>
LineReference line_reference(TextLine& line, const GlyphIndices& idx, std::span<const LayoutGlyph> glyphs,
                             Facts facts, std::vector<double>& spacing) {
  // Most lines hold one baseline and one size: the medians are then that
  // value, and the lists for the selection are only filled when the values
  // differ.
  constexpr auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  line.seq = std::numeric_limits<std::uint64_t>::max();
  spacing.resize(idx.size());
  const double perp0 = facts.perp(idx.front());
  bool one_perp = true;
  double size0 = 0;
  bool any_size = false, one_size = true;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const std::uint64_t gi = idx[k];
    const LayoutGlyph& g = glyphs[gi];
    const GlyphFacts& f = facts[gi];
    line.seq = std::min<std::uint64_t>(line.seq, g.seq);
    spacing[k] = along(g.spacing(), g.dir());
    one_perp = one_perp && bits(f.perp) == bits(perp0);
    const double es = f.size;
    if (std::isfinite(es) && es > 0) {
      if (!any_size) {
        size0 = es;
        any_size = true;
      }
      one_size = one_size && bits(es) == bits(size0);
    }
  }
  const LayoutGlyph& g0 = glyphs[idx.front()];
  line.dir = g0.dir();
  line.wmode = g0.wmode();
  LineReference ref;
  ref.baseline = perp0;
  if (!one_perp) {
    std::vector<double>& perps = facts.scratch().perps;
    perps.clear();
    for (std::uint64_t gi : idx) perps.push_back(facts.perp(gi));
    ref.baseline = median_total_in_place(perps);
  }
  ref.size = !any_size ? std::abs(g0.size()) : size0;
  if (any_size && !one_size) {
    std::vector<double>& sizes = facts.scratch().sizes;
    sizes.clear();
    for (std::uint64_t gi : idx) {
      const double es = facts.size(gi);
      if (std::isfinite(es) && es > 0) sizes.push_back(es);
    }
    ref.size = median_total_in_place(sizes);
    // A glyph more than twice the line's size drawn before the rest does
    // not place the line.
    std::uint64_t body = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t gi : idx) {
      if (facts.size(gi) <= 2.0 * ref.size) body = std::min<std::uint64_t>(body, glyphs[gi].seq);
    }
    if (body != std::numeric_limits<std::uint64_t>::max() && body != line.seq) line.order_seq = body;
  }
  return ref;
}

// Step 5: runs of four or more glyphs with equal character spacing
// (letter-spaced words) are marked; the spacing inside them is no gap.
void letter_spaced_runs(const std::vector<double>& spacing, double line_size, std::vector<char>& marked) {
  const std::size_t n = spacing.size();
  marked.assign(n, 0);
  for (std::size_t k = 0; k < n;) {
    std::size_t e = k + 1;
    while (e < n && std::abs(spacing[e] - spacing[k]) <= 1e-6 * std::abs(line_size)) ++e;
    if (e - k >= 4) std::fill(marked.begin() + static_cast<std::ptrdiff_t>(k), marked.begin() + static_cast<std::ptrdiff_t>(e), 1);
    k = e;
  }
}

// Whether glyph g takes a synthetic space before it, after glyph p, whose
// extents along the line are ep and eg: when the gap between them (less
// the letter spacing of a letter-spaced word) is wider than 0.15 of the
// line size and neither side is white space already.
struct SpaceTest {
  const std::vector<double>& spacing;
  const std::vector<char>& marked;
  double line_size;
  bool reversed;

  SpaceBefore before(std::size_t k, const LayoutGlyph& p, const LayoutGlyph& g, Extent ep, Extent eg) const {
    const double forward = eg.lo - ep.hi;
    // In a line put into right-to-left order the next glyph stands to the
    // left of the one before it: measure that gap the other way round.
    const double backward = reversed ? ep.lo - eg.hi : -kInf;
    const bool back = backward > forward;
    const double wide = back ? backward : forward;
    // Taking off the letter spacing (never negative) only narrows the gap:
    // a gap too narrow as it is needs no further look.
    if (!(wide > 0.15 * line_size)) return SpaceBefore::kNone;
    double disc = 0;
    const double sp = spacing[k - 1], sg = spacing[k];
    if (marked[k - 1] && marked[k] && std::abs(sp - sg) <= 1e-6 * line_size && is_alphanumeric(last_cp(p.text)) &&
        is_alphanumeric(first_cp(g.text))) {
      if (0 <= sp && sp <= 0.3 * line_size) disc = sp;
    }
    const double gap = wide - disc;
    if (!(gap > 0.15 * line_size && !is_white_space(last_cp(p.text)) && !is_white_space(first_cp(g.text)))) {
      return SpaceBefore::kNone;
    }
    return back ? SpaceBefore::kBackward : SpaceBefore::kForward;
  }
};

bool finite_linear(const LinearPart& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d);
}
// Equal entries (a NaN never equal): then the two matrices give the same
// rendered size and finiteness, and differ by zero.
bool same_linear(const LinearPart& x, const LinearPart& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d;
}

template <class Facts>
void plan_spans(const GlyphIndices& idx, std::span<const LayoutGlyph> glyphs, Facts facts, double baseline,
                const SpaceTest* spaces, SpanPlan& plan) {
  const std::size_t n = idx.size();
  plan.rendered_at.resize(n);
  plan.space_at.assign(n, SpaceBefore::kNone);
  plan.spans.clear();
  // The glyphs of one run share their matrix: its rendered size and
  // finiteness are worked out once for each change of matrix.
  double root = 0, rendered = 0;
  bool finite = false;
  const LayoutGlyph* p = nullptr;
  const LayoutGlyph* cur = nullptr;  // the first glyph of the current span
  std::uint32_t cur_flags = 0;
  // Two glyphs of one run share its direction, font, size and colour: the
  // tests between them are worked out once per run. `aligned` is the
  // direction test of the run's direction with itself; `same_values`, that
  // the run's size is a number that is not infinite (its difference with
  // itself is then 0).
  const LayoutRun* tested = nullptr;
  bool aligned = false, same_values = false;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t gi = idx[k];
    const LayoutGlyph& g = glyphs[gi];
    const LayoutRun& run = g.run();
    const LinearPart& mg = run.matrix;
    if (&run != tested) {
      tested = &run;
      aligned = dot(run.dir, run.dir) > 0.996;
      same_values = std::abs(run.size - run.size) < 1e-6;
    }
    const bool same_run = p != nullptr && &run == &p->run();
    // A glyph of the run before it has its matrix: equal, when finite.
    const bool same = p != nullptr && ((same_run && finite) || same_linear(p->matrix(), mg));
    const double prev_root = root;
    const bool prev_finite = finite;
    if (!same) {
      root = std::sqrt(std::abs(mg.a * mg.d - mg.b * mg.c));
      rendered = std::isfinite(root) ? root : 0.0;
      finite = finite_linear(mg);
    }
    plan.rendered_at[k] = rendered;
    std::uint32_t flags = g.flags();
    if (baseline - facts.perp(gi) > 0.1 * std::abs(g.size())) flags |= FLAG_SUPERSCRIPT;

    bool cont = false;
    if (p != nullptr) {
      const double q = std::abs((g.origin.y - p->origin.y) * p->dir().x - (g.origin.x - p->origin.x) * p->dir().y);
      const LinearPart& mp = p->matrix();
      if ((same_run ? aligned : dot(g.dir(), p->dir()) > 0.996) && std::isfinite(q) && prev_finite && finite) {
        const double rp = prev_root;
        const double rg = root;
        bool geo;
        if (rp <= kEps || rg <= kEps) {
          geo = q <= 1e-6 && (same || (mp.a == mg.a && mp.b == mg.b && mp.c == mg.c && mp.d == mg.d));
        } else {
          const double r = std::max(rp, rg);
          // Equal matrices differ by zero, and zero over r passes whenever
          // q over r does (r is then a number above kEps).
          if (same) {
            geo = q / r <= 0.100000001;
          } else {
            const double diff = std::max({std::abs(mp.a - mg.a), std::abs(mp.b - mg.b), std::abs(mp.c - mg.c),
                                          std::abs(mp.d - mg.d)});
            geo = q / r <= 0.100000001 && diff / r <= 0.050000001;
          }
        }
        cont = geo &&
               (&cur->run() == &run ? same_values
                                    : cur->font() == g.font() && std::abs(cur->size() - g.size()) < 1e-6 &&
                                          cur->color() == g.color()) &&
               cur_flags == flags;
      }
    }
    if (!cont) {
      plan.spans.push_back(PlannedSpan{k, rendered, flags, 0});
      cur = &g;
      cur_flags = flags;
    }
    PlannedSpan& span = plan.spans.back();
    span.room += g.text.size();
    if (spaces != nullptr && p != nullptr) {
      const SpaceBefore s = spaces->before(k, *p, g, facts.ext(idx[k - 1]), facts.ext(gi));
      plan.space_at[k] = s;
      span.room += s != SpaceBefore::kNone ? 1 : 0;
    }
    p = &g;
  }
}

// Step 6b: a new span taking its values from its first glyph g, with room
// for its characters. A plain span leaves out its matrices.
TextSpan& open_span(TextLine& line, const LayoutGlyph& g, const PlannedSpan& planned, TextDetail detail) {
  TextSpan& s = line.spans.emplace_back();
  if (detail != TextDetail::kSpanText) s.chars.reserve(planned.room);
  s.text.reserve(planned.room);
  s.font = g.font().str();
  s.bbox = g.bbox;
  s.ascender = g.ascender();
  s.descender = g.descender();
  s.origin = g.origin;
  if (detail == TextDetail::kFull) {
    SpanShape& shape = s.shape();
    shape.matrix = glyph_matrix(g);
    shape.text_matrix = glyph_text_matrix(g);
    shape.ctm = glyph_ctm(g);
  }
  s.dir = g.dir();
  s.seq = g.seq;
  s.color = g.color();
  s.declared_size = g.size();
  s.rendered_size = planned.rendered;
  s.flags = planned.flags;
  return s;
}

// rect_union of two boxes that are not empty (no edge is NaN): min_num
// and max_num of numbers, as plain comparisons.
inline Rect union_of_boxes(const Rect& a, const Rect& b) {
  return Rect{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
              a.y1 > b.y1 ? a.y1 : b.y1};
}

// Step 6c: the synthetic space before glyph g, after glyph p, on the side
// `where` says.
TextChar synthetic_space(const LayoutGlyph& p, const LayoutGlyph& g, SpaceBefore where, const CharShape* shape) {
  double xa, xb;
  if (where == SpaceBefore::kBackward) {
    xa = g.bbox.x1;
    xb = p.bbox.x0;
  } else {
    xa = p.dir().x >= 0 ? p.bbox.x1 : p.bbox.x0;
    xb = g.origin.x;
  }
  if (std::abs(g.dir().y) > 1e-6) xa = xb = g.origin.x;
  const double x0 = min_num(xa, xb), x1 = max_num(xa, xb);
  // The space takes the next glyph's shape (its matrix, rendered size and
  // subset name); its quad is its own box, axis-aligned.
  return TextChar::of_glyph(g.origin, Rect{x0, g.bbox.y0, x1, g.bbox.y1}, p.seq, 0x20, true, shape);
}

// Step 6d: the glyph's text appended to the span's, and each of its code
// points given to `on_char`.
template <class OnChar>
[[gnu::noinline]] void append_glyph_code_points(std::string& span_text, const LayoutGlyph& g, OnChar& on_char) {
  for_each_code_point(std::string_view(g.text), [&](std::uint32_t cp) {
    append_utf8(span_text, cp);
    on_char(cp);
  });
}
// (Inline: most glyphs are one ASCII character, written here without a call.)
template <class OnChar>
[[gnu::always_inline]] inline void append_glyph_chars(std::string& span_text, const LayoutGlyph& g, OnChar&& on_char) {
  const std::string_view text = g.text;
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
    span_text.push_back(text[0]);
    on_char(static_cast<unsigned char>(text[0]));
    return;
  }
  append_glyph_code_points(span_text, g, on_char);
}

// Steps 6b to 6d and 7: the planned spans filled with the line's glyphs
// and their synthetic spaces; at full detail with the glyphs' shape records
// and the spans' quads. A line of span texts keeps no characters, only the
// summary the layout reads of them, gathered as they are made.
template <TextDetail kDetail>
void fill_spans(TextLine& line, const GlyphIndices& idx, std::span<const LayoutGlyph> glyphs, const SpanPlan& plan,
                const std::shared_ptr<CharShapes>& shapes, LineScratch& scratch) {
  constexpr bool kFull = kDetail == TextDetail::kFull;
  constexpr bool kSpanText = kDetail == TextDetail::kSpanText;
  struct NoMetrics {};
  using Metrics = std::conditional_t<kSpanText, LineMetricsBuilder, NoMetrics>;
  Metrics metrics = [&] {
    if constexpr (kSpanText) {
      return LineMetricsBuilder(line, scratch.metrics);
    } else {
      return NoMetrics{};
    }
  }();
  const std::size_t n = idx.size();
  line.spans.reserve(plan.spans.size());
  bool line_box = false;
  for (std::size_t s = 0; s < plan.spans.size(); ++s) {
    const std::size_t first = plan.spans[s].first;
    const std::size_t end = s + 1 < plan.spans.size() ? plan.spans[s + 1].first : n;
    const LayoutGlyph& g0 = glyphs[idx[first]];
    TextSpan& span = open_span(line, g0, plan.spans[s], kDetail);
    if constexpr (kSpanText) metrics.begin_span(span);
    SpanExtent extent{g0.dir()};
    if constexpr (kFull) span.shapes = shapes;
    // Whether the span's box holds anything yet: it starts as its first
    // glyph's, and a union of boxes that are not empty is not empty.
    bool span_box = !rect_empty(span.bbox);
    for (std::size_t k = first; k < end; ++k) {
      const LayoutGlyph& g = glyphs[idx[k]];
      const CharShape* shape = nullptr;
      if constexpr (kFull) {
        const Rect box = glyph_box(g);
        extent.add(glyph_quad(g, box));
        shape = shapes->add(g.matrix(), box, plan.rendered_at[k], glyph_subset_name(g));
      }
      if (plan.space_at[k] != SpaceBefore::kNone) {
        const TextChar space = synthetic_space(glyphs[idx[k - 1]], g, plan.space_at[k], shape);
        if constexpr (kSpanText) {
          metrics.add(space.origin, space.bbox, space.c);
        } else {
          span.chars.push_back(space);
        }
        span.text.push_back(' ');
      }
      if (!rect_empty(g.bbox)) {
        span.bbox = span_box ? union_of_boxes(span.bbox, g.bbox) : g.bbox;
        span_box = true;
        line.bbox = line_box ? union_of_boxes(line.bbox, g.bbox) : g.bbox;
        line_box = true;
      }
      if constexpr (kSpanText) {
        append_glyph_chars(span.text, g, [&](std::uint32_t cp) { metrics.add(g.origin, g.bbox, cp); });
      } else {
        append_glyph_chars(span.text, g, [&](std::uint32_t cp) {
          span.chars.push_back(TextChar::of_glyph(g.origin, g.bbox, g.seq, cp, false, shape));
        });
      }
    }
    // Step 7: the span's quad aligned with its direction.
    if constexpr (kFull) span.shape().quad = extent.quad();
  }
  if (!line_box) line.bbox = Rect{};
  if constexpr (kSpanText) {
    LineSummary& summary = line.summary.emplace();
    summary.metrics = metrics.finish(line);
    summary.chars = metrics.chars();
    summary.blank = metrics.blank();
  }
}

template <class Facts>
TextLine assemble_line_with(GlyphIndices idx, std::span<const LayoutGlyph> glyphs, Facts facts, bool inhibit_spaces,
                            TextDetail detail, const std::shared_ptr<CharShapes>& shapes) {
  TextLine line;
  LineKinds kinds = line_kinds(idx, facts);
  // Dropping blanks can leave a line all in ASCII.
  if (kinds.wide_blank && drop_stray_blanks(idx, glyphs, facts) && !kinds.ascii) kinds = line_kinds(idx, facts);
  const bool reversed = !kinds.ascii && order_right_to_left(idx, glyphs);
  if (idx.empty()) return line;
  LineScratch& scratch = facts.scratch().line;
  std::vector<double>& spacing = scratch.spacing;
  const LineReference ref = line_reference(line, idx, glyphs, facts, spacing);
  const double s_line = ref.size;
  std::vector<char>& marked = scratch.marked;
  letter_spaced_runs(spacing, s_line, marked);

  SpanPlan& plan = scratch.plan;
  const SpaceTest space_test{spacing, marked, s_line, reversed};
  plan_spans(idx, glyphs, facts, ref.baseline, inhibit_spaces ? nullptr : &space_test, plan);
  if (detail == TextDetail::kFull) {
    fill_spans<TextDetail::kFull>(line, idx, glyphs, plan, shapes, scratch);
  } else if (detail == TextDetail::kSpanText) {
    fill_spans<TextDetail::kSpanText>(line, idx, glyphs, plan, shapes, scratch);
  } else {
    fill_spans<TextDetail::kPlain>(line, idx, glyphs, plan, shapes, scratch);
  }
  scratch.trim();
  return line;
}

}  // namespace

TextLine assemble_line(GlyphIndices idx, std::span<const LayoutGlyph> glyphs, bool inhibit_spaces) {
  PassScratch scratch;
  fill_page_facts(glyphs, scratch.facts);
  const auto shapes = std::make_shared<CharShapes>(idx.size());
  return assemble_line_with(std::move(idx), glyphs, FactsOf<true>(glyphs, scratch.facts, scratch), inhibit_spaces,
                            TextDetail::kFull, shapes);
}

namespace {

// Baseline clusters: a glyph joins the oldest cluster within tolerance.
// Clusters are indexed by offset; the tolerance never exceeds half the
// largest size seen, which bounds the range to look at. Clusters are only
// ever added and never change, so a glyph measured exactly like the last
// glyph that joined an existing cluster joins that cluster too: the run of
// glyphs of one line costs one lookup.
class BaselineClusters {
 public:
  explicit BaselineClusters(std::size_t glyphs) : cluster_of_(glyphs, kNone) {}

  // Leaves out glyphs from `n` on, none of which was added.
  void keep_first(std::size_t n) { cluster_of_.resize(std::min(n, cluster_of_.size())); }

  // Glyph i, with baseline offset p, effective size e and direction dir;
  // glyphs are added in input order.
  // (Inline: the run of glyphs of one line takes the memo's way.)
  [[gnu::always_inline]] void add(std::size_t i, double p, double e, Point dir) {
    if (memo_ && memo_->perp == bits(p) && memo_->size == bits(e) && memo_->dx == bits(dir.x) &&
        memo_->dy == bits(dir.y)) {
      join(i, memo_->cluster);
      return;
    }
    add_looked_up(i, p, e, dir);
  }

 private:
  [[gnu::noinline]] void add_looked_up(std::size_t i, double p, double e, Point dir) {
    const Memo key{bits(p), bits(e), bits(dir.x), bits(dir.y), 0};
    // The oldest cluster within the tolerance of the larger size, unless
    // one lies within that of the smaller size: a large glyph standing on
    // the baseline of a line of small type joins that line, not an older
    // line above it that its size would reach as well.
    std::size_t best = clusters_.size(), tight = clusters_.size();
    if (!std::isnan(p)) {
      const double bound = 0.5 * std::max(max_size_, e) + 1e-6;
      auto lo = std::isfinite(bound) ? by_perp_.lower_bound(p - bound) : by_perp_.begin();
      auto hi = std::isfinite(bound) ? by_perp_.upper_bound(p + bound) : by_perp_.end();
      for (auto it = lo; it != hi; ++it) {
        const Cluster& c = clusters_[it->second];
        if (!(dot(c.dir, dir) > 0.996)) continue;
        const double d = std::abs(c.perp - p);
        if (it->second < best && d <= 0.5 * std::max(std::max(c.size, e), 1.0) + 1e-6) best = it->second;
        if (it->second < tight && d <= 0.5 * std::max(std::min(c.size, e), 1.0) + 1e-6) tight = it->second;
      }
    }
    if (tight < clusters_.size()) {
      best = tight;
      // (Only a match within the smaller tolerance is remembered: a cluster
      // opened later is never a closer match for these measures.)
      memo_ = key;
      memo_->cluster = best;
    } else if (best < clusters_.size()) {
      memo_.reset();
    } else {
      clusters_.push_back(Cluster{p, e, dir, 0});
      if (!std::isnan(p)) by_perp_.emplace(p, clusters_.size() - 1);
      if (!std::isnan(e)) max_size_ = std::max(max_size_, e);
    }
    join(i, best);
  }

 public:
  // The rows: the clusters by offset (stable), each its members in input
  // order and then by along; each list allocated once, at its size.
  template <class Facts>
  std::vector<GlyphIndices> rows(Facts facts) const {
    std::vector<std::uint32_t> order(clusters_.size());
    for (std::size_t c = 0; c < order.size(); ++c) order[c] = static_cast<std::uint32_t>(c);
    stable_sort_total(order.begin(), order.end(), [&](std::uint32_t c) { return clusters_[c].perp; });
    std::vector<std::uint32_t> row_of(clusters_.size());
    std::vector<GlyphIndices> rows(clusters_.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
      row_of[order[r]] = static_cast<std::uint32_t>(r);
      rows[r].reserve(clusters_[order[r]].count);
    }
    for (std::size_t i = 0; i < cluster_of_.size(); ++i) {
      if (cluster_of_[i] != kNone) rows[row_of[cluster_of_[i]]].push_back(i);
    }
    for (GlyphIndices& row : rows) {
      if (row.size() >= 2) sort_by_along(row, facts);
    }
    return rows;
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Cluster {
    double perp;  // those of the glyph that opened it
    double size;
    Point dir;
    std::size_t count;
  };
  struct Memo {
    std::uint64_t perp, size, dx, dy;  // the bits of the glyph's measures
    std::size_t cluster;
  };
  static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
  void join(std::size_t i, std::size_t c) {
    cluster_of_[i] = static_cast<std::uint32_t>(c);
    ++clusters_[c].count;
  }

  std::vector<Cluster> clusters_;
  std::vector<std::uint32_t> cluster_of_;  // per glyph; kNone for glyphs left out
  std::multimap<double, std::size_t> by_perp_;
  double max_size_ = 1.0;
  std::optional<Memo> memo_;
};

// Whether the bands [a, b) and [b, e) of `t` (glyphs in baseline order)
// run side by side: the stretch the larger band's glyphs fill (its spaces
// included) covers at least 60% of the width of at least two, and at
// least half, of the smaller band's visible glyphs. A superscript touches
// its base glyph's overhang at most; an overlaid line lies across the
// other line's glyphs.
template <class Triples, class Facts>
bool side_by_side(const Triples& t, std::size_t a, std::size_t b, std::size_t e, Facts facts) {
  const auto extents = [&](std::size_t from, std::size_t to, bool blanks) {
    std::vector<Extent> out;
    for (std::size_t k = from; k < to; ++k) {
      const Extent x = facts.ext(t[k].index);
      if ((blanks || !facts.blank(t[k].index)) && x.hi > x.lo) out.push_back(x);
    }
    return out;
  };
  const bool first_smaller = b - a <= e - b;
  const std::vector<Extent> small = first_smaller ? extents(a, b, false) : extents(b, e, false);
  std::vector<Extent> fill = first_smaller ? extents(b, e, true) : extents(a, b, true);
  if (small.size() < 2 || fill.size() < 2) return false;
  // The larger band's stretch as disjoint intervals.
  std::sort(fill.begin(), fill.end(), [](const Extent& x, const Extent& y) { return x.lo < y.lo; });
  std::vector<Extent> merged;
  for (const Extent& x : fill) {
    if (!merged.empty() && x.lo <= merged.back().hi) {
      merged.back().hi = std::max(merged.back().hi, x.hi);
    } else {
      merged.push_back(x);
    }
  }
  std::size_t covered = 0;
  for (const Extent& g : small) {
    double common = 0;
    auto it = std::upper_bound(merged.begin(), merged.end(), g.lo, [](double v, const Extent& x) { return v < x.hi; });
    for (; it != merged.end() && it->lo < g.hi; ++it) common += std::min(g.hi, it->hi) - std::max(g.lo, it->lo);
    if (common >= 0.6 * (g.hi - g.lo)) ++covered;
  }
  return covered >= 2 && 2 * covered >= small.size();
}

// The median size of the band [a, b) of `t`.
template <class Triples>
double band_size(const Triples& t, std::size_t a, std::size_t b) {
  std::vector<double> sizes;
  sizes.reserve(b - a);
  for (std::size_t k = a; k < b; ++k) sizes.push_back(t[k].size);
  return median_total_in_place(sizes);
}

// Whether the bands [a, b) and [b, e) of `t` (glyphs in baseline order, on
// baselines apart) are set in clearly different sizes and cross each other:
// a glyph of the larger type lies over most of a visible glyph of the
// smaller (a heading overprinted on a line of text, a large bullet or space
// laid across a small word). Runs of different sizes are one line only when
// they share a baseline; a superscript or subscript sits beside its base
// glyphs, never over them, and stays with its line.
template <class Triples, class Facts>
bool crossing_sizes(const Triples& t, std::size_t a, std::size_t b, std::size_t e, Facts facts) {
  const double sa = band_size(t, a, b), sb = band_size(t, b, e);
  if (!(std::max(sa, sb) >= kCrossingSizeRatio * std::min(sa, sb))) return false;
  const bool first_small = sa < sb;
  const std::size_t small_from = first_small ? a : b, small_to = first_small ? b : e;
  const std::size_t large_from = first_small ? b : a, large_to = first_small ? e : b;
  std::vector<Extent> large;
  for (std::size_t k = large_from; k < large_to; ++k) {
    const Extent x = facts.ext(t[k].index);
    if (x.hi > x.lo) large.push_back(x);
  }
  if (large.empty()) return false;
  std::sort(large.begin(), large.end(), [](const Extent& x, const Extent& y) { return x.lo < y.lo; });
  std::vector<Extent> merged;
  for (const Extent& x : large) {
    if (!merged.empty() && x.lo <= merged.back().hi) {
      merged.back().hi = std::max(merged.back().hi, x.hi);
    } else {
      merged.push_back(x);
    }
  }
  for (std::size_t k = small_from; k < small_to; ++k) {
    if (facts.blank(t[k].index)) continue;
    const Extent g = facts.ext(t[k].index);
    if (!(g.hi > g.lo)) continue;
    double common = 0;
    auto it = std::upper_bound(merged.begin(), merged.end(), g.lo, [](double v, const Extent& x) { return v < x.hi; });
    for (; it != merged.end() && it->lo < g.hi; ++it) common += std::min(g.hi, it->hi) - std::max(g.lo, it->lo);
    if (common >= 0.6 * (g.hi - g.lo)) return true;
  }
  return false;
}

// A segment cut again where its glyphs sit on clearly different baselines;
// the resulting lines are appended to `lines`.
template <class Facts>
void split_segment(GlyphIndices seg, Facts facts, std::vector<GlyphIndices>& lines) {
  if (seg.size() < 2 || on_one_baseline(seg, facts)) {
    lines.push_back(std::move(seg));
    return;
  }
  struct Triple {
    double perp, size;
    std::uint32_t index;
  };
  std::vector<Triple> t;
  t.reserve(seg.size());
  for (std::uint32_t gi : seg) t.push_back({facts.perp(gi), facts.size(gi), gi});
  stable_sort_total(t.begin(), t.end(), [](const Triple& x) { return x.perp; });
  // Each step between neighbours in baseline order that starts a new line:
  // one beyond the baseline tolerance, or one beyond what the smaller size
  // allows between two bands (runs on one baseline, within half a point)
  // whose glyphs run side by side over the same stretch (a line of large
  // type overlaid between two smaller ones). Accents, superscripts and
  // subscripts sit beside or within their base and stay.
  std::vector<char> cut(t.size(), 0), wide(t.size(), 0);
  std::vector<std::size_t> bands{0};  // where each band starts
  for (std::size_t k = 1; k < t.size(); ++k) {
    const double step = t[k].perp - t[k - 1].perp;
    if (step > baseline_tolerance(t[k].size, t[k - 1].size) + 1e-6) cut[k] = 1;
    if (step > 0.5 * std::max(std::min(t[k].size, t[k - 1].size), 1.0) + 1e-6) wide[k] = 1;
    if (step > 0.5 + 1e-6) bands.push_back(k);
  }
  bands.push_back(t.size());
  for (std::size_t b = 1; b + 1 < bands.size(); ++b) {
    const std::size_t k = bands[b];
    if (cut[k]) continue;
    if (wide[k] && side_by_side(t, bands[b - 1], k, bands[b + 1], facts)) {
      cut[k] = 1;
    } else if (crossing_sizes(t, bands[b - 1], k, bands[b + 1], facts)) {
      cut[k] = 1;
    }
  }
  std::vector<GlyphIndices> groups{{t[0].index}};
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (cut[k]) groups.emplace_back();
    groups.back().push_back(t[k].index);
  }
  if (groups.size() == 1) {
    lines.push_back(std::move(seg));
    return;
  }
  for (GlyphIndices& grp : groups) {
    if (grp.size() >= 2) sort_by_along(grp, facts);
    lines.push_back(std::move(grp));
  }
}

// A glyph that repeats the text of a glyph just before it in the line, at
// nearly the same place and size, is that text drawn a second time (a form
// shown twice, a word overprinted a hair to the side to look bold): only the
// first of them stays. The line's glyphs come in order along it, so only
// the glyphs within reach before each one are looked at.
template <class Facts>
void drop_repeated_glyphs(GlyphIndices& line, std::span<const LayoutGlyph> glyphs, Facts facts) {
  if (line.size() < 2) return;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const std::uint32_t g = line[k];
    const double a = facts.along(g), p = facts.perp(g), s = facts.size(g);
    const double reach = kRepeatReach * s;
    // (A glyph without width, from a font whose widths leave it out, is not
    // drawn over another: it is one of a run drawn at one advance. Blanks
    // drawn over blanks are the stray-blank filter's to sort out.)
    const Extent ex = facts.ext(g);
    bool repeat = false;
    for (std::size_t j = ex.hi > ex.lo && !facts.blank(g) ? kept : 0; j-- > 0;) {
      const std::uint32_t h = line[j];
      if (!(a - facts.along(h) <= reach)) break;
      const double sh = facts.size(h);
      const Extent eh = facts.ext(h);
      if (eh.hi > eh.lo && std::abs(p - facts.perp(h)) <= reach && std::abs(s - sh) <= kRepeatReach * std::max(s, sh) &&
          dot(glyphs[g].dir(), glyphs[h].dir()) > 0.996 && glyphs[g].text == glyphs[h].text) {
        repeat = true;
        break;
      }
    }
    if (!repeat) line[kept++] = g;
  }
  line.resize(kept);
}

// What the short-fragment pass measures of a line: its x range, and the
// size, baseline offset and direction of its tallest glyph.
struct LineInfo {
  double min_x = kInf, max_x = -kInf, size = 1.0, perp = 0.0;
  Point dir{1.0, 0.0};
};

template <class Facts>
LineInfo line_info(const GlyphIndices& line, std::span<const LayoutGlyph> glyphs, Facts facts) {
  LineInfo in;
  double best = -1.0;
  for (std::uint64_t gi : line) {
    const GlyphFacts& f = facts[gi];
    if (f.xmin < f.xmax) {
      // Numbers both (min_num and max_num of numbers).
      in.min_x = in.min_x < f.xmin ? in.min_x : f.xmin;
      in.max_x = in.max_x > f.xmax ? in.max_x : f.xmax;
    }
    // |ymax - ymin| is |y1 - y0| unless an edge is NaN.
    double h = std::abs(f.dy);
    if (std::isnan(h)) {
      const Rect& b = glyphs[gi].bbox;
      h = std::abs(max_num(b.y0, b.y1) - min_num(b.y0, b.y1));
    }
    if (h > best) {
      const LayoutGlyph& g = glyphs[gi];
      const double as = std::abs(g.size());
      in.size = std::isnan(as) ? h : std::max(as, h);
      in.perp = f.perp;
      in.dir = g.dir();
      best = h;
    }
  }
  return in;
}

// Where a short fragment goes and how near it lies: the line it joins, the
// distance between their baselines weighed by how the fragment sits (see
// attach_short_lines), and a line of the same row on the fragment's other
// side that it joins up with.
struct Attachment {
  std::size_t target = 0;
  double weight = kInf;
  std::optional<std::size_t> bridged;
};

// Short fragments join the line they belong to. A fragment is a line at
// most three sizes wide (a superscript or subscript set apart, a formula's
// piece, an accent) whose baseline lies within 0.85 sizes of another line's.
// It joins
// - a line of larger type that it follows or precedes closely along the
//   line, raised at most 0.6 or lowered at most 0.4 of that line's size (a
//   superscript or subscript beside its base; when the row was cut in two
//   at the room the fragment fills, both pieces join up again);
// - or a wider line with a hole where the fragment fits, none of that
//   line's glyphs lying over it.
// Of several such lines the nearest baseline wins; a fragment hanging below
// a line counts half as far again as one raised above a line, as
// superscripts are raised further than subscripts are lowered. Lines that
// took fragments are put back in order along them.
template <class Facts>
void attach_short_lines(std::vector<GlyphIndices>& lines, const std::vector<LineInfo>& info,
                        const std::vector<std::uint32_t>& row_of, Facts facts) {
  const std::size_t nl = lines.size();
  if (nl < 2) return;
  double max_line_size = 1.0;
  for (const LineInfo& in : info) {
    if (!std::isnan(in.size)) max_line_size = std::max(max_line_size, in.size);
  }
  std::vector<std::pair<double, std::size_t>> order;  // lines by baseline offset
  order.reserve(nl);
  for (std::size_t j = 0; j < nl; ++j) {
    if (!std::isnan(info[j].perp)) order.emplace_back(info[j].perp, j);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::optional<std::size_t>> attach(nl);
  std::vector<char> taken(nl, 0);  // bridged into another line
  bool any = false;
  // The other piece of row `row` on the fragment's far side from line j:
  // the nearest line of that row starting (or ending) within a word gap of
  // the fragment, on j's baseline.
  const auto bridge_of = [&](std::size_t i, std::size_t j, bool after) -> std::optional<std::size_t> {
    const LineInfo& a = info[i];
    const LineInfo& b = info[j];
    const double room = 0.8 * std::max(b.size, 1.0);
    std::optional<std::size_t> best;
    double best_gap = kInf;
    // (A row's lines stand together in the list.)
    const auto [from, to] = std::equal_range(row_of.begin(), row_of.end(), row_of[j]);
    for (std::size_t k = static_cast<std::size_t>(from - row_of.begin()); k < static_cast<std::size_t>(to - row_of.begin());
         ++k) {
      if (k == i || k == j || lines[k].empty() || attach[k] || taken[k]) continue;
      const LineInfo& c = info[k];
      if (!(std::abs(c.perp - b.perp) <= 0.5) || !(dot(c.dir, b.dir) > 0.996)) continue;
      const double gap = after ? c.min_x - a.max_x : a.min_x - c.max_x;
      if (gap > -0.25 * room && gap < room && gap < best_gap) {
        best = k;
        best_gap = gap;
      }
    }
    return best;
  };
  for (std::size_t i = 0; i < nl; ++i) {
    const LineInfo& a = info[i];
    if (lines[i].empty() || taken[i]) continue;
    const double w = a.max_x - a.min_x;
    if (!(w > 0 && w <= 3.0 * std::max(a.size, 1.0))) continue;
    const double c = (a.min_x + a.max_x) * 0.5;
    if (std::isnan(a.perp)) continue;
    const double bound = 0.85 * std::max(std::max(a.size, max_line_size), 1.0);
    auto it = std::isfinite(bound)
                  ? std::lower_bound(order.begin(), order.end(), std::make_pair(a.perp - bound, std::size_t{0}))
                  : order.begin();
    std::optional<Attachment> found;
    for (; it != order.end(); ++it) {
      if (std::isfinite(bound) && it->first > a.perp + bound) break;
      const std::size_t j = it->second;
      if (j == i || lines[j].empty() || attach[j] || taken[j]) continue;
      const LineInfo& b = info[j];
      if (!(dot(a.dir, b.dir) > 0.996)) continue;
      const double d = std::abs(a.perp - b.perp);
      if (!(d <= 0.85 * std::max(std::max(a.size, b.size), 1.0))) continue;
      // Text space grows downwards: a fragment above j's baseline is raised.
      const double weight = a.perp <= b.perp ? d : 1.5 * d;
      if (found && (weight > found->weight || (weight == found->weight && j > found->target))) continue;
      // Beside its base: smaller type, within a word gap before or after j.
      const double room = 0.8 * std::max(b.size, 1.0);
      const double after = a.min_x - b.max_x;   // the fragment follows j
      const double before = b.min_x - a.max_x;  // the fragment precedes j
      const bool raised = a.perp <= b.perp;
      if (a.size <= 0.9 * b.size && d <= (raised ? kSuperscriptRise : kSubscriptDrop) * b.size &&
          ((after > -0.25 * room && after < room) || (before > -0.25 * room && before < room))) {
        found = Attachment{j, weight, bridge_of(i, j, after > -0.25 * room && after < room)};
        continue;
      }
      // In a hole of a wider line.
      if (!(b.max_x - b.min_x > w) || !(b.min_x <= c && c <= b.max_x)) continue;
      bool fits = true;
      for (std::uint64_t gi : lines[j]) {
        const GlyphFacts f = facts[gi];
        if (f.xmin <= c && c <= f.xmax) {
          fits = false;
          break;
        }
        // A visible glyph lying over a quarter of its width into the fragment.
        const double over = std::min(f.xmax, a.max_x) - std::max(f.xmin, a.min_x);
        if (!f.blank && over > 0.25 * (f.xmax - f.xmin)) {
          fits = false;
          break;
        }
      }
      if (!fits) continue;
      found = Attachment{j, weight, std::nullopt};
    }
    if (found) {
      attach[i] = found->target;
      if (found->bridged) {
        attach[*found->bridged] = found->target;
        taken[*found->bridged] = 1;
      }
      any = true;
    }
  }
  if (!any) return;
  for (std::size_t i = 0; i < nl; ++i) {
    if (!attach[i]) continue;
    // A target that itself joined a line passes the glyphs on.
    std::size_t t = *attach[i];
    for (std::size_t hops = 0; attach[t] && hops < nl; ++hops) t = *attach[t];
    if (t == i) continue;
    GlyphIndices moved = std::move(lines[i]);
    lines[i].clear();
    lines[t].insert(lines[t].end(), moved.begin(), moved.end());
  }
  std::erase_if(lines, [](const GlyphIndices& l) { return l.empty(); });
  for (GlyphIndices& l : lines) {
    if (l.size() >= 2) sort_by_along(l, facts);
  }
}

}  // namespace

// The intake's pass over the glyph records: their facts, the finite sizes
// (for the median size), the heights of horizontal glyphs (for the median
// height) and the baseline clusters, all of them taken as if no glyph were
// a drop cap; a page with drop caps clusters again without them.
struct LineIntake::State {
  explicit State(std::size_t max_glyphs)
      : scratch(thread_pass_scratch()),
        finite_sizes(scratch.sizes),
        heights(scratch.heights),
        clusters(std::in_place, max_glyphs) {
    scratch.facts.slots.resize(max_glyphs);
    scratch.facts.general.clear();
  }

  PassScratch& scratch;
  // (Most pages have one size and one glyph height: the lists stay empty.)
  MedianInput finite_sizes, heights;
  double largest = -kInf;  // the largest size that is a number
  std::optional<BaselineClusters> clusters;
  std::size_t taken = 0;
};

LineIntake::LineIntake(std::size_t max_glyphs) : state_(std::make_unique<State>(max_glyphs)) {}
LineIntake::~LineIntake() = default;
LineIntake::LineIntake(LineIntake&&) noexcept = default;

void LineIntake::take(std::span<const LayoutGlyph> glyphs, std::size_t end) {
  State& st = *state_;
  PageFacts& page_facts = st.scratch.facts;
  for (std::size_t i = st.taken; i < end; ++i) {
    const LayoutGlyph& g = glyphs[i];
    const GlyphFacts f = facts_of(g, page_facts.slots[i], page_facts.general);
    if (std::isfinite(f.size)) st.finite_sizes.add(f.size);
    if (f.size > st.largest) st.largest = f.size;
    if (g.wmode() != 1 && f.dy != 0 && !std::isnan(f.dy)) st.heights.add(std::abs(f.dy));
    st.clusters->add(i, f.perp, f.size, g.dir());
  }
  st.taken = end;
}

std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> group_lines(std::span<const LayoutGlyph> glyphs,
                                                                      bool inhibit_spaces, TextDetail detail,
                                                                      const std::function<void()>& glyph_list_done,
                                                                      bool* list_wanted) {
  // Glyphs are indexed in 32 bits: a longer list (hundreds of gigabytes of
  // records) is grouped up to there, as the builder reads it.
  glyphs = glyphs.first(std::min<std::size_t>(glyphs.size(), std::numeric_limits<std::uint32_t>::max()));
  return group_lines(glyphs, LineIntake(glyphs.size()), inhibit_spaces, detail, glyph_list_done, list_wanted);
}

std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> group_lines(std::span<const LayoutGlyph> glyphs,
                                                                      LineIntake intake, bool inhibit_spaces,
                                                                      TextDetail detail,
                                                                      const std::function<void()>& glyph_list_done,
                                                                      bool* list_wanted) {
  std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> result;
  const std::size_t n = glyphs.size();
  intake.take(glyphs, n);
  LineIntake::State& st = *intake.state_;
  PassScratch& scratch = st.scratch;
  PageFacts& page_facts = scratch.facts;
  // The intake may have been sized for more glyphs than were kept.
  page_facts.slots.resize(n);
  st.clusters->keep_first(n);
  note_page_glyphs(n);
  if (n == 0) return result;
  MedianInput& finite_sizes = st.finite_sizes;
  MedianInput& heights = st.heights;
  const double largest = st.largest;
  std::optional<BaselineClusters>& clusters = st.clusters;
  // The rest of the grouping, made for the page's kind of facts.
  const auto group = [&](auto facts) {
    std::vector<DropCap> caps;
    if (!finite_sizes.empty()) {
      // A drop cap is at least 2.5 times the median size: most pages hold no
      // glyph that large, and the search is left out.
      const double m = finite_sizes.median();
      if (largest >= 2.5 * m) caps = find_drop_caps(glyphs, m);
    }
    if (!caps.empty()) {
      std::vector<char> is_cap(n, 0);
      for (const DropCap& c : caps) {
        if (c.glyph < n) is_cap[c.glyph] = 1;
      }
      clusters.emplace(n);
      for (std::size_t i = 0; i < n; ++i) {
        if (!is_cap[i]) clusters->add(i, facts.perp(i), facts.size(i), glyphs[i].dir());
      }
    }
    std::vector<GlyphIndices> rows = clusters->rows(facts);
    clusters.reset();
    // The median height is taken before row splitting reuses the list.
    const double median_h = heights.median();
    scratch.shed_page_lists();

    const std::vector<ColumnGap> gaps = find_column_gaps(rows, glyphs);
    const std::optional<std::size_t> header = find_spanning_header(rows, glyphs, gaps);
    // Only a full line (a header merge's, or any on a full page) reads the
    // glyphs' boxes and matrices from their captured list.
    if (list_wanted != nullptr && (header || detail == TextDetail::kFull)) {
      // The list is gone, and these lines would read it.
      *list_wanted = true;
      return;
    }
    if (glyph_list_done && detail != TextDetail::kFull && !header) glyph_list_done();
    std::vector<GlyphIndices> lines;
    lines.reserve(rows.size());
    // Each line is measured for the short-fragment pass as it is made, while
    // its glyphs' facts are at hand.
    std::vector<LineInfo> info;
    info.reserve(rows.size());
    std::vector<std::uint32_t> row_of;  // the row each line came from
    row_of.reserve(rows.size());
    std::vector<std::size_t>& cuts = scratch.cuts;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      row_cuts(rows[r], facts, gaps, median_h, false, cuts);
      const bool is_header = header && *header == r;
      if (cuts.empty() && !is_header) {
        // One segment, the row itself: its list moves on as it is.
        if (!rows[r].empty()) split_segment(std::move(rows[r]), facts, lines);
      } else {
        std::vector<GlyphIndices> segments = cut_row(rows[r], cuts);
        if (is_header) {
          // The header pass cuts the row again, and each of its pieces that
          // joins segments is made whole, from the page's facts.
          std::vector<std::size_t> header_cuts;
          row_cuts(rows[r], facts, gaps, median_h, true, header_cuts);
          auto m = header_merges_of(segments, glyphs, cut_row(rows[r], header_cuts), [&](GlyphIndices b) {
            const std::size_t count = b.size();
            return assemble_line_with(std::move(b), glyphs, facts, inhibit_spaces, TextDetail::kFull,
                                      std::make_shared<CharShapes>(count));
          });
          for (HeaderMerge& h : m) result.second.push_back(std::move(h));
        }
        GlyphIndices().swap(rows[r]);  // its glyphs are in the segments now
        for (GlyphIndices& seg : segments) split_segment(std::move(seg), facts, lines);
      }
      while (info.size() < lines.size()) {
        info.push_back(line_info(lines[info.size()], glyphs, facts));
        row_of.push_back(static_cast<std::uint32_t>(r));
      }
    }
    std::vector<GlyphIndices>().swap(rows);  // each row's glyphs are in the lines now

    attach_short_lines(lines, info, row_of, facts);

    std::vector<LineInfo>().swap(info);  // not held while the lines are assembled
    place_drop_caps(lines, caps, glyphs);
    for (GlyphIndices& l : lines) drop_repeated_glyphs(l, glyphs, facts);
    // Header rows are matched to their lines by the lines' characters.
    if (detail == TextDetail::kSpanText && !result.second.empty()) detail = TextDetail::kPlain;

    // One table of shape records for the page's glyphs, shared by the spans
    // of every line; a plain page has none.
    std::shared_ptr<CharShapes> shapes;
    if (detail == TextDetail::kFull) shapes = std::make_shared<CharShapes>(n);
    result.first.reserve(lines.size());
    for (GlyphIndices& l : lines) {
      result.first.push_back(assemble_line_with(std::move(l), glyphs, facts, inhibit_spaces, detail, shapes));
    }
  };
  if (page_facts.general.empty()) {
    group(FactsOf<false>(glyphs, page_facts, scratch));
  } else {
    group(FactsOf<true>(glyphs, page_facts, scratch));
  }
  scratch.trim();
  return result;
}

}  // namespace pagewren::text::layout
