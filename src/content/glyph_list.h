#pragma once
// The glyphs shown by a content run, kept compactly. What the glyphs of one
// text-showing run share (font, size, text matrix, CTM, colour, render mode,
// writing direction, ascender and descender) is kept once in a GlyphRun;
// each CapturedGlyph keeps only what varies from glyph to glyph: the text
// matrix's translation when it was shown, its advance, its code, its text
// and the index of its run (48 bytes, against several hundred for a record
// that repeats the run's state).
//
// Rendering matrices, origins, boxes and spacing are derived when a reader
// asks for them, by the same functions (the same floating-point operations
// in the same order) text showing used when it placed the glyph, so they are
// bit for bit what it computed; non-finite results read as 0 as before.
//
// A glyph's text of at most four bytes is kept inside the record, longer
// text (ligatures, long ToUnicode strings) in one byte pool per list.
// Glyphs made by hand (tests, benchmarks) may carry every value explicitly
// (add(GlyphRecord)); those are kept in a side table.
//
// No locking: a list is filled by one thread; reading a list that no thread
// is changing is safe from several threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "platform/large_buffer.h"

namespace pagewren::content::interp {

using core::Matrix;
using core::Point;
using core::Rect;

using SharedName = std::shared_ptr<const std::string>;

// What the glyphs of one text-showing run share. Matrices are as text
// showing had them (possibly not finite); readers get finite values through
// GlyphList.
struct GlyphRun {
  Matrix text_matrix;  // linear part of the text matrix (e and f unused: each glyph has its own)
  Matrix ctm;
  double size = 0.0;                // font size (Tf)
  double horizontal_scaling = 1.0;  // Tz / 100
  double rise = 0.0;
  double ascender = 0.0;   // in units of the size
  double descender = 0.0;  // in units of the size
  // Unit vector along the rendering matrix's first row (finite).
  std::array<double, 2> dir{1.0, 0.0};
  // Displacement from character spacing, and from character plus word
  // spacing (single-byte code 32), in page space (finite).
  std::array<double, 2> spacing{};
  std::array<double, 2> word_spacing{};
  std::uint32_t font = 0;  // index into the list's fonts
  std::uint32_t color = 0;
  std::uint8_t render_mode = 0;
  std::uint8_t vertical = 0;

  // Derived from the fields above by prepare() (not compared: they follow
  // from them): what of the rendering matrix does not depend on where a
  // glyph is shown. `trm` holds its linear part and, as e and f, the terms
  // of its translation that come from the rise; `tm_ctm` the linear part
  // of the text matrix times the CTM.
  Matrix trm;
  Matrix tm_ctm;
  // The run's part of a horizontal glyph's device box (see quick_bounds):
  // set when the run is horizontal and trm's linear part, the ascender and
  // the descender are finite. cy and dy are the ordered products of trm.c
  // and trm.d with the box's bottom and top.
  bool quick_box = false;
  double cy_lo = 0.0, cy_hi = 0.0;
  double dy_lo = 0.0, dy_hi = 0.0;

  // Works out the derived values; call after setting the matrices, size,
  // scaling, rise, ascender, descender or writing direction.
  void prepare();
};

// A font of a glyph list: the name glyphs are shown with (resource name,
// or base name in snapshot runs) and its subset-tagged name if any.
struct CapturedFont {
  std::string name;
  SharedName subset_name;
};

// One shown glyph (filled in by text showing); read it through GlyphList.
struct CapturedGlyph {
  double tm_e = 0.0;     // text matrix translation when the glyph was shown
  double tm_f = 0.0;
  double advance = 0.0;  // horizontal width in units of the size (width / 1000)
  std::uint32_t code = 0;
  std::uint32_t run = 0;      // index into the list's runs
  std::uint32_t text_at = 0;  // up to 4 bytes of text, or the offset of longer text in the pool
  std::uint32_t text_size = 0;
  std::uint32_t extra = 0;  // index of the vertical origin or of the explicit values
  std::uint8_t flags = 0;   // kGlyph* bits
};

inline constexpr std::uint8_t kGlyphWordSpaced = 1;     // word spacing applied (single-byte code 32)
inline constexpr std::uint8_t kGlyphVerticalOrigin = 2;  // `extra` indexes vertical_origins
inline constexpr std::uint8_t kGlyphExplicit = 4;        // `extra` indexes explicit values

// A glyph with every value given, the way callers that make glyphs by hand
// describe them (these are taken as they are, not derived).
struct GlyphRecord {
  Rect bbox;                            // device-space box, normalised
  std::array<double, 4> glyph_box{};    // text-space box in units of the font size
  std::array<double, 2> origin{};       // device-space origin (trm translation)
  std::array<double, 2> dir{1.0, 0.0};  // unit vector along trm's first row
  std::array<double, 2> spacing{};      // displacement from char and word spacing
  Matrix text_matrix;
  Matrix ctm;
  Matrix trm;
  SharedName subset_name;
  double size = 0.0;
  double ascender = 0.0;
  double descender = 0.0;
  std::string text;  // UTF-8; empty when the font gives none
  std::string font;
  std::uint32_t code = 0;
  std::uint32_t color = 0;
  std::uint8_t render_mode = 0;
  std::uint8_t vertical = 0;
};

// ---- the arithmetic of glyph placement (shared by text showing and readers) ----

// The rendering matrix of a glyph of `run` shown at text matrix translation
// (e, f): [size*Tz 0 0 size 0 rise] x [text matrix] x [CTM], as the full
// product, term by term. Only the translation depends on the glyph, so the
// rest is taken from the prepared run; every value is the one the full
// product gives, bit for bit (the same operations in the same order).
inline Matrix rendering_matrix(const GlyphRun& run, double e, double f) {
  const Matrix& m = run.ctm;
  const double tx = e * m.a + f * m.c + m.e;  // the translation of text matrix x CTM
  const double ty = e * m.b + f * m.d + m.f;
  return Matrix{run.trm.a, run.trm.b, run.trm.c, run.trm.d, run.trm.e + tx, run.trm.f + ty};
}

inline void GlyphRun::prepare() {
  const Matrix tm{text_matrix.a, text_matrix.b, text_matrix.c, text_matrix.d, 0.0, 0.0};
  tm_ctm = core::concat(tm, ctm);
  const Matrix s{size * horizontal_scaling, 0, 0, size, 0, rise};
  trm = core::concat(s, tm_ctm);
  // The product's translation is s.e * a + s.f * c + (its own translation):
  // the first two terms are the glyph's position-free part.
  trm.e = s.e * tm_ctm.a + s.f * tm_ctm.c;
  trm.f = s.e * tm_ctm.b + s.f * tm_ctm.d;
  quick_box = vertical == 0 && std::isfinite(trm.a) && std::isfinite(trm.b) && std::isfinite(trm.c) &&
              std::isfinite(trm.d) && std::isfinite(ascender) && std::isfinite(descender);
  // The box's bottom and top as glyph_shape orders them.
  const double y0 = std::min(ascender, descender);
  const double y1 = std::max(ascender, descender);
  cy_lo = std::min(trm.c * y0, trm.c * y1);
  cy_hi = std::max(trm.c * y0, trm.c * y1);
  dy_lo = std::min(trm.d * y0, trm.d * y1);
  dy_hi = std::max(trm.d * y0, trm.d * y1);
}

// A glyph's box in text space (units of the size): the ordered corners and
// the box as recorded ({x0, y0, x1, y1} with y from descender to ascender).
struct GlyphShape {
  double x0, y0, x1, y1;
  std::array<double, 4> box;
};
inline GlyphShape glyph_shape(bool vertical, double w, double vx, double vy, double asc, double desc) {
  if (vertical) {
    return GlyphShape{std::min(-vx, w - vx), std::min(desc - vy, asc - vy), std::max(-vx, w - vx),
                      std::max(desc - vy, asc - vy), {-vx, desc - vy, w - vx, asc - vy}};
  }
  return GlyphShape{std::min(0.0, w), std::min(asc, desc), std::max(0.0, w), std::max(asc, desc), {0.0, desc, w, asc}};
}

// The box of the shape's corners through `trm` (NaN coordinates skipped;
// may be infinite or empty).
inline Rect glyph_bounds(const Matrix& trm, const GlyphShape& s) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Rect bbox{inf, inf, -inf, -inf};
  const auto add = [&](Point q) {
    if (!std::isnan(q.x)) {
      bbox.x0 = std::min(bbox.x0, q.x);
      bbox.x1 = std::max(bbox.x1, q.x);
    }
    if (!std::isnan(q.y)) {
      bbox.y0 = std::min(bbox.y0, q.y);
      bbox.y1 = std::max(bbox.y1, q.y);
    }
  };
  add(core::transform(trm, Point{s.x0, s.y0}));
  add(core::transform(trm, Point{s.x1, s.y0}));
  add(core::transform(trm, Point{s.x0, s.y1}));
  add(core::transform(trm, Point{s.x1, s.y1}));
  return bbox;
}

// The device box of a horizontal glyph of advance `w` whose rendering
// matrix is the run's with translation (e, f), without going through the
// four corners: false when this shortcut does not apply, and glyph_bounds
// must be asked.
//
// A corner's x is (trm.a * px + trm.c * py) + e over px in {0, w} and py
// in {bottom, top}. Rounding is monotonic, so the smallest x is the
// smallest px term plus the smallest py term, plus e: the same double the
// corner gives, as long as nothing overflows (every result finite) and no
// zero's sign can reach the result (e nonzero); likewise for y. Then the
// box is bit for bit glyph_bounds' box.
inline bool quick_bounds(const GlyphRun& run, double w, double e, double f, Rect& out) {
  if (!run.quick_box || e == 0.0 || f == 0.0) return false;
  const double aw = run.trm.a * w;
  const double bw = run.trm.b * w;
  out.x0 = (std::min(0.0, aw) + run.cy_lo) + e;
  out.x1 = (std::max(0.0, aw) + run.cy_hi) + e;
  out.y0 = (std::min(0.0, bw) + run.dy_lo) + f;
  out.y1 = (std::max(0.0, bw) + run.dy_hi) + f;
  // 0 when every value is finite, else NaN (an overflowing sum only
  // sends a finite box to the general path).
  // (Summed in pairs, not in one chain of additions.)
  const double probe = (w - w) + (((out.x0 - out.x0) + (out.x1 - out.x1)) + ((out.y0 - out.y0) + (out.y1 - out.y1)));
  return probe == 0.0;
}

inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
inline Matrix finite_matrix(const Matrix& m) {
  return Matrix{finite_or_zero(m.a), finite_or_zero(m.b), finite_or_zero(m.c),
                finite_or_zero(m.d), finite_or_zero(m.e), finite_or_zero(m.f)};
}

// What a glyph's placement gives, finite.
struct GlyphPlacement {
  Matrix trm;
  Rect bbox;
  std::array<double, 4> glyph_box{};
  std::array<double, 2> origin{};
};

class GlyphList {
 public:
  GlyphList() = default;
  // A list of glyphs made by hand.
  explicit GlyphList(std::span<const GlyphRecord> records) {
    for (const GlyphRecord& r : records) add(r);
  }

  // ---- reading ----
  std::size_t size() const { return glyphs_.size(); }
  bool empty() const { return glyphs_.empty(); }
  const CapturedGlyph& operator[](std::size_t i) const { return glyphs_[i]; }
  const CapturedGlyph& front() const { return glyphs_.front(); }
  auto begin() const { return glyphs_.begin(); }
  auto end() const { return glyphs_.end(); }
  std::span<const GlyphRun> runs() const { return runs_; }
  std::span<const CapturedFont> fonts() const { return fonts_; }

  const GlyphRun& run(const CapturedGlyph& g) const { return runs_[g.run]; }
  const CapturedFont& font_of(const CapturedGlyph& g) const { return fonts_[runs_[g.run].font]; }
  const std::string& font(const CapturedGlyph& g) const { return font_of(g).name; }
  const SharedName& subset_name(const CapturedGlyph& g) const { return font_of(g).subset_name; }
  // UTF-8; empty when the font gives none. Valid while the list and the
  // glyph are unchanged.
  std::string_view text(const CapturedGlyph& g) const {
    if (g.text_size <= 4) return {reinterpret_cast<const char*>(&g.text_at), g.text_size};
    return std::string_view(pool_).substr(g.text_at, g.text_size);
  }
  double font_size(const CapturedGlyph& g) const { return run(g).size; }
  double ascender(const CapturedGlyph& g) const { return run(g).ascender; }
  double descender(const CapturedGlyph& g) const { return run(g).descender; }
  std::uint32_t color(const CapturedGlyph& g) const { return run(g).color; }
  std::uint8_t render_mode(const CapturedGlyph& g) const { return run(g).render_mode; }
  std::uint8_t vertical(const CapturedGlyph& g) const { return run(g).vertical; }

  // The glyph's rendering matrix, device-space box (normalised), text-space
  // box (units of the size) and origin, all finite.
  GlyphPlacement placement(const CapturedGlyph& g) const {
    // Most glyphs are horizontal and finite: their box comes from the
    // run's prepared terms (quick_bounds), everything else from the
    // general path.
    if (!(g.flags & (kGlyphExplicit | kGlyphVerticalOrigin))) {
      const GlyphRun& r = runs_[g.run];
      const Matrix trm = rendering_matrix(r, g.tm_e, g.tm_f);
      Rect box;
      if (quick_bounds(r, g.advance, trm.e, trm.f, box)) {
        // quick_box implies a finite linear part, ascender and descender.
        // (Built whole: a record filled field by field and then copied
        // stalls on the copy.)
        return GlyphPlacement{trm, box, {0.0, r.descender, g.advance, r.ascender}, {trm.e, trm.f}};
      }
    }
    return general_placement(g);
  }
  // The glyph's text-space box (units of the size) as placement(g) gives
  // it, without the rest of the placement.
  std::array<double, 4> glyph_box(const CapturedGlyph& g) const {
    if (g.flags & kGlyphExplicit) return explicit_[g.extra].glyph_box;
    const GlyphRun& r = runs_[g.run];
    double vx = 0.0, vy = 0.0;
    if (g.flags & kGlyphVerticalOrigin) {
      vx = vertical_origins_[g.extra][0];
      vy = vertical_origins_[g.extra][1];
    }
    const GlyphShape shape = glyph_shape(r.vertical != 0, g.advance, vx, vy, r.ascender, r.descender);
    return {finite_or_zero(shape.box[0]), finite_or_zero(shape.box[1]), finite_or_zero(shape.box[2]),
            finite_or_zero(shape.box[3])};
  }
  Matrix trm(const CapturedGlyph& g) const { return placement(g).trm; }
  Rect bbox(const CapturedGlyph& g) const { return placement(g).bbox; }
  std::array<double, 2> origin(const CapturedGlyph& g) const;
  Matrix text_matrix(const CapturedGlyph& g) const;
  // The translation (e, f) of text_matrix(g), without building the matrix.
  std::array<double, 2> text_translation(const CapturedGlyph& g) const {
    if (g.flags & kGlyphExplicit) {
      const Matrix& t = explicit_[g.extra].text_matrix;
      return {t.e, t.f};
    }
    return {finite_or_zero(g.tm_e), finite_or_zero(g.tm_f)};
  }
  Matrix ctm(const CapturedGlyph& g) const;
  std::array<double, 2> dir(const CapturedGlyph& g) const;
  std::array<double, 2> spacing(const CapturedGlyph& g) const;

  // Every value of glyph i, as a record add() takes back unchanged.
  GlyphRecord record(std::size_t i) const;

  // ---- filling ----
  // The index of a run like `run`: the last one when it has the same bits,
  // else a new one.
  std::uint32_t add_run(const GlyphRun& run);
  // The index of the font (name, subset name), added when new.
  std::uint32_t add_font(std::string_view name, const SharedName& subset_name);
  // Appends a placed glyph (its run, advance, translation, code and flags
  // set) with its text and, for vertical runs, its vertical origin.
  void push(CapturedGlyph g, std::string_view text, const double* vertical_origin = nullptr);
  // Appends a placed horizontal glyph whose text of at most four bytes is
  // given as `text_size` bytes packed as text() reads them (text_word).
  void push_short(double tm_e, double tm_f, double advance, std::uint32_t code, std::uint32_t run,
                  std::uint8_t flags, std::uint32_t text_word, std::uint32_t text_size) {
    // Written in place: a record made on the stack and copied in stalls
    // on the copy.
    CapturedGlyph& g = glyphs_.emplace_back();
    g.tm_e = tm_e;
    g.tm_f = tm_f;
    g.advance = advance;
    g.code = code;
    g.run = run;
    g.text_at = text_word;
    g.text_size = text_size;
    g.flags = flags;
  }
  // Appends `n` records (zeroed) for the caller to fill in whole, as
  // push_short would, and gives the first: a string of glyphs placed in
  // one go.
  CapturedGlyph* append_records(std::size_t n) {
    const std::size_t at = glyphs_.size();
    glyphs_.resize(at + n);
    return glyphs_.data() + at;
  }
  // Appends a glyph with every value given.
  void add(const GlyphRecord& record);
  // Points glyphs [first, size()) at `font`: runs from index `own_runs` on
  // are changed in place (only these glyphs may use them), earlier ones
  // copied.
  void set_font(std::size_t first, std::size_t own_runs, std::uint32_t font);
  // Gives back the memory of records [0, n) (the whole pages of it, when the
  // records are mapped on their own), for a reader that has read them for
  // the last time: they read as zeros afterwards, and the list is fit only
  // to be cleared or dropped.
  void let_go_of_records_before(std::size_t n) {
    n = std::min(n, glyphs_.size());
    if (platform::is_large_buffer(glyphs_.capacity() * sizeof(CapturedGlyph))) {
      platform::release_large_buffer_pages(glyphs_.data(), n * sizeof(CapturedGlyph));
    }
  }
  // Drops the glyphs from `n` on (runs and text they alone used are kept).
  void truncate(std::size_t n);
  // The glyphs [first, end) as a list of their own.
  GlyphList slice(std::size_t first, std::size_t end) const;
  void clear();
  void reserve(std::size_t glyphs) { glyphs_.reserve(glyphs); }
  std::size_t capacity() const { return glyphs_.capacity(); }
  // Bytes held by the list's storage (for the reuse cap).
  std::size_t held_bytes() const;
  // At least the bytes of all the glyphs' texts together.
  std::size_t text_bytes_bound() const { return 4 * glyphs_.size() + pool_.size(); }

 private:
  struct Explicit {
    Rect bbox;
    std::array<double, 4> glyph_box{};
    std::array<double, 2> origin{};
    std::array<double, 2> dir{};
    std::array<double, 2> spacing{};
    Matrix text_matrix;
    Matrix trm;
  };

  GlyphPlacement explicit_placement(const CapturedGlyph& g) const;
  // placement() through the glyph's four corners.
  GlyphPlacement general_placement(const CapturedGlyph& g) const;

  // A long list is mapped on its own: the buffers it outgrows go back to
  // the system at once, rather than stay resident in the heap (a page of a
  // million glyphs left as much again of outgrown lists behind).
  std::vector<CapturedGlyph, platform::LargeBufferAllocator<CapturedGlyph>> glyphs_;
  std::vector<GlyphRun> runs_;
  std::vector<CapturedFont> fonts_;
  std::string pool_;
  std::vector<std::array<double, 2>> vertical_origins_;
  std::vector<Explicit> explicit_;
  // Fonts by name and subset-name identity, for add_font.
  std::unordered_map<std::string, std::uint32_t> font_index_;
  std::uint32_t last_font_ = UINT32_MAX;
};

}  // namespace pagewren::content::interp
