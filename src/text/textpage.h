#pragma once
// The text model of one page: a TextPage holds blocks, a block lines, a line
// spans and a span characters, all in text space (the page box turned by the
// page's /Rotate, origin at its top-left corner, y downwards, PDF units).
// Plain data; the layout builder makes them and everything else reads them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/geometry.h"

namespace pagewren::content::interp {
class GlyphList;
}

namespace pagewren::text {

using core::Matrix;
using core::Point;
using core::Quad;
using core::Rect;

// Span flag bits.
inline constexpr std::uint32_t FLAG_SUPERSCRIPT = 1;
inline constexpr std::uint32_t FLAG_ITALIC = 2;
inline constexpr std::uint32_t FLAG_SERIF = 4;
inline constexpr std::uint32_t FLAG_MONO = 8;
inline constexpr std::uint32_t FLAG_BOLD = 16;

// The one text flag the builder honours: no synthetic spaces.
inline constexpr std::uint32_t TEXT_INHIBIT_SPACES = 8;

// How much of a text page the builder makes. A plain page has the same
// blocks, lines, spans, texts, characters (code point, origin, box,
// sequence number, synthetic mark) and boxes as a full one, and the same
// span fonts, sizes, flags, colours and origins; it leaves out what only
// the detailed forms read: the characters' shapes (their matrix, quad,
// rendered size and subset name read as the defaults), the spans' quads,
// matrices, text matrices and CTMs. Only the plain-text forms are made from
// a plain page; it is never handed to a caller.
//
// A page of span texts (kSpanText) is a plain page whose spans hold no
// characters: each line keeps instead what the layout itself reads of
// them (its summary, below). Its block and line structure, boxes and span
// texts are those of a plain page. It is made for the plain-text forms of a
// whole page, the characters' records being most of a page's memory. The
// lines of a page whose layout matches header rows to the lines they
// replace, character by character, are made plain instead.
enum class TextDetail : std::uint8_t { kFull, kPlain, kSpanText };

using SharedName = std::shared_ptr<const std::string>;

// The linear part of a glyph's matrix; the glyph's origin is its
// translation. Assigning a whole matrix keeps its linear part.
struct LinearPart {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  LinearPart& operator=(const Matrix& m) {
    a = m.a;
    b = m.b;
    c = m.c;
    d = m.d;
    return *this;
  }
};

// What every character of one glyph shares, kept once per glyph: the linear
// part of its matrix, its box in units of the font size, its rendered size
// and its subset-tagged font name (null when untagged; the name is kept
// alive by the CharShapes holding the record).
struct CharShape {
  LinearPart linear;
  Rect box;
  double rendered_size = 0.0;
  const std::string* subset_name = nullptr;
};

// A hand-made character's values as given (tests, edits, clipped text).
struct CharValues {
  Point origin;
  Rect bbox;
  Matrix matrix;
  Quad quad;
  double rendered_size = 0.0;
  SharedName subset_name;
  std::uint64_t seq = 0;
  std::uint32_t c = 0;
  bool synthetic = false;
};

// The shape records of the characters of some spans. Append-only: a record
// never moves once added, so characters point at it. Spans hold the table
// through a shared_ptr, so copies of a span or a page stay valid. Not for
// concurrent appends; reading is free of locks. A page holds one table per
// line or so: an empty table allocates nothing, and one holding a single
// chunk of records and a single subset name allocates only that chunk.
class CharShapes {
 public:
  CharShapes() = default;
  explicit CharShapes(std::size_t expected_glyphs) { new_chunk(expected_glyphs); }
  CharShapes(const CharShapes&) = delete;
  CharShapes& operator=(const CharShapes&) = delete;

  // A new glyph record; `subset_name` is kept by the table.
  const CharShape* add(const LinearPart& linear, const Rect& box, double rendered_size, const SharedName& subset_name) {
    if (used_ == size_) new_chunk(std::max<std::size_t>(16, size_ * 2));
    // Written once, in place: the storage is raw, nothing is zeroed first.
    return ::new (last_chunk_ + used_++ * sizeof(CharShape)) CharShape{linear, box, rendered_size, keep(subset_name)};
  }
  // A record for a hand-made character: its values as given.
  const CharValues* add(const CharValues& v) { return values_.emplace_back(std::make_unique<CharValues>(v)).get(); }

 private:
  static_assert(std::is_trivially_destructible_v<CharShape>);
  using Chunk = std::unique_ptr<std::byte[]>;
  void new_chunk(std::size_t n) {
    Chunk c = std::make_unique_for_overwrite<std::byte[]>(n * sizeof(CharShape));
    last_chunk_ = c.get();
    if (first_chunk_) {
      more_chunks_.push_back(std::move(c));
    } else {
      first_chunk_ = std::move(c);
    }
    used_ = 0;
    size_ = n;
  }
  const std::string* keep(const SharedName& name) {
    if (!name) return nullptr;
    if (name.get() == last_name_) return last_name_;
    if (!first_name_) {
      first_name_ = name;
    } else if (first_name_.get() != name.get()) {
      bool known = false;
      for (const SharedName& n : more_names_) known = known || n.get() == name.get();
      if (!known) more_names_.push_back(name);
    }
    return last_name_ = name.get();
  }

  // Raw storage for CharShapes, aligned as operator new[] aligns: the first
  // chunk, then any more, the records being added into the last.
  Chunk first_chunk_;
  std::vector<Chunk> more_chunks_;
  std::byte* last_chunk_ = nullptr;
  std::size_t used_ = 0;  // records in the last chunk
  std::size_t size_ = 0;  // room in the last chunk
  std::vector<std::unique_ptr<CharValues>> values_;
  SharedName first_name_;
  std::vector<SharedName> more_names_;
  const std::string* last_name_ = nullptr;
};

// One character of a span. Origin, box, code point, sequence number and
// whether it is a synthetic space are its own; its matrix, quad, rendered
// size and subset name are computed from the shape record of its glyph
// (shared by the glyph's characters), or read from the values of a
// hand-made character. Make hand-made characters with make_char.
class TextChar {
 public:
  Point origin;
  Rect bbox;
  std::uint64_t seq = 0;

 private:
  const void* shape_ = nullptr;  // a CharShape or CharValues, as kind_ says

 public:
  std::uint32_t c = 0;
  bool synthetic = false;

  // The glyph's matrix: its linear part with the character's origin as
  // translation.
  Matrix matrix() const {
    if (kind_ == kGlyph) {
      const LinearPart& l = glyph_shape()->linear;
      return Matrix{l.a, l.b, l.c, l.d, origin.x, origin.y};
    }
    return kind_ == kValues ? values()->matrix : Matrix{};
  }
  // The glyph's box through its matrix (upper-left, upper-right, lower-left,
  // lower-right in the glyph's own terms); a synthetic space's is its box,
  // axis-aligned.
  Quad quad() const {
    if (kind_ == kGlyph) {
      if (synthetic) {
        const double y0 = core::min_num(bbox.y0, bbox.y1), y1 = core::max_num(bbox.y0, bbox.y1);
        return Quad{{bbox.x0, y0}, {bbox.x1, y0}, {bbox.x0, y1}, {bbox.x1, y1}};
      }
      const Matrix m = matrix();
      const Rect& b = glyph_shape()->box;
      return Quad{core::transform(m, Point{b.x0, b.y1}), core::transform(m, Point{b.x1, b.y1}),
                  core::transform(m, Point{b.x0, b.y0}), core::transform(m, Point{b.x1, b.y0})};
    }
    return kind_ == kValues ? values()->quad : Quad{};
  }
  double rendered_size() const {
    if (kind_ == kGlyph) return glyph_shape()->rendered_size;
    return kind_ == kValues ? values()->rendered_size : 0.0;
  }
  // The full subset-tagged font name; null when untagged.
  const std::string* subset_name() const {
    if (kind_ == kGlyph) return glyph_shape()->subset_name;
    return kind_ == kValues ? values()->subset_name.get() : nullptr;
  }

  // A hand-made character's values; null for a glyph's character.
  const CharValues* given_values() const { return kind_ == kValues ? values() : nullptr; }

  // A character of a glyph whose shape record is `shape`; with none (a
  // plain page), its matrix, quad, rendered size and subset name are the
  // defaults.
  static TextChar of_glyph(Point origin, const Rect& bbox, std::uint64_t seq, std::uint32_t c, bool synthetic,
                           const CharShape* shape) {
    TextChar ch;
    ch.origin = origin;
    ch.bbox = bbox;
    ch.seq = seq;
    ch.c = c;
    ch.synthetic = synthetic;
    ch.shape_ = shape;
    ch.kind_ = shape ? kGlyph : kNone;
    return ch;
  }
  // A character with the values of `v`, which must outlive it.
  static TextChar of_values(const CharValues* v) {
    TextChar ch;
    ch.origin = v->origin;
    ch.bbox = v->bbox;
    ch.seq = v->seq;
    ch.c = v->c;
    ch.synthetic = v->synthetic;
    ch.shape_ = v;
    ch.kind_ = kValues;
    return ch;
  }

 private:
  enum Kind : std::uint8_t { kNone, kGlyph, kValues };
  const CharShape* glyph_shape() const { return static_cast<const CharShape*>(shape_); }
  const CharValues* values() const { return static_cast<const CharValues*>(shape_); }

  Kind kind_ = kNone;
};

// A span's matrices and quad: only the detailed forms read them, and a
// page built for plain text leaves them out (they read as the defaults).
struct SpanShape {
  Matrix matrix;
  Matrix text_matrix;  // as captured (page space)
  Matrix ctm;          // as captured (page space)
  Quad quad;
};

struct TextSpan {
  std::vector<TextChar> chars;
  std::shared_ptr<CharShapes> shapes;  // keeps what the chars point at
  std::string text;  // UTF-8 of the chars, synthetic spaces included
  std::string font;
  Rect bbox;
  double declared_size = 0.0;
  double ascender = 0.0;
  double descender = 0.0;
  Point origin;
  double rendered_size = 0.0;
  Point dir{1.0, 0.0};
  std::uint64_t seq = 0;
  std::uint32_t flags = 0;
  std::uint32_t color = 0;

  const Matrix& matrix() const { return shape_or_default().matrix; }
  const Matrix& text_matrix() const { return shape_or_default().text_matrix; }
  const Matrix& ctm() const { return shape_or_default().ctm; }
  const Quad& quad() const { return shape_or_default().quad; }
  // The shape to change: the span's own (copies of a span share theirs
  // until one of them changes it).
  SpanShape& shape() {
    if (!shape_) {
      shape_ = std::make_shared<SpanShape>();
    } else if (shape_.use_count() > 1) {
      shape_ = std::make_shared<SpanShape>(*shape_);
    }
    return *shape_;
  }

 private:
  const SpanShape& shape_or_default() const {
    static const SpanShape kDefault{};
    return shape_ ? *shape_ : kDefault;
  }

  std::shared_ptr<SpanShape> shape_;
};

// A hand-made character with the values of `v`, kept by `span`'s table
// (made on first use); the character may then go into this span or any
// span sharing the table.
inline TextChar make_char(TextSpan& span, const CharValues& v) {
  if (!span.shapes) span.shapes = std::make_shared<CharShapes>();
  return TextChar::of_values(span.shapes->add(v));
}
inline TextChar& push_char(TextSpan& span, const CharValues& v) { return span.chars.emplace_back(make_char(span, v)); }

// All the values of a character, as make_char takes them.
inline CharValues char_values(const TextChar& ch) {
  CharValues v;
  if (const CharValues* given = ch.given_values()) {
    v = *given;
  } else {
    const std::string* name = ch.subset_name();
    v.matrix = ch.matrix();
    v.quad = ch.quad();
    v.rendered_size = ch.rendered_size();
    if (name) v.subset_name = std::make_shared<const std::string>(*name);
  }
  v.origin = ch.origin;
  v.bbox = ch.bbox;
  v.seq = ch.seq;
  v.c = ch.c;
  v.synthetic = ch.synthetic;
  return v;
}

// A line's anchor, start, direction and glyph scale, as block making and
// reading order measure lines.
struct LineMetrics {
  Point anchor;  // a char origin on the line's median baseline
  Point start;   // the char origin that comes first along dir
  Point dir{1.0, 0.0};
  double scale = 1.0;  // typical glyph size, >= 2^-52
  std::uint8_t wmode = 0;
  bool marker = false;  // first non-blank char is a digit or a bullet
};

// What the layout reads of the characters of a line made without them
// (TextDetail::kSpanText), worked out from them as the line was made.
struct LineSummary {
  LineMetrics metrics;
  std::size_t chars = 0;  // how many the line had
  bool blank = true;      // every one of them is white space
};

struct TextLine {
  std::vector<TextSpan> spans;
  Rect bbox;
  Point dir{1.0, 0.0};
  std::uint64_t seq = 0;
  std::uint64_t number = 0;
  std::uint8_t wmode = 0;
  std::optional<LineSummary> summary;  // only on a page of span texts
  // Where the line stands among the lines of its block when that is not
  // `seq`: the first drawn of its glyphs of body size, when a glyph more
  // than twice that size (a large initial) was drawn before them.
  std::optional<std::uint64_t> order_seq;

  std::uint64_t place() const { return order_seq ? *order_seq : seq; }
};

struct TextImageRef {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> key;
};

// TextBlock::type.
inline constexpr std::uint8_t kTextBlock = 0;
inline constexpr std::uint8_t kImageBlock = 1;

inline constexpr std::uint64_t kImageBlockSeq = std::numeric_limits<std::uint64_t>::max();

struct TextBlock {
  std::vector<TextLine> lines;        // empty for an image block
  std::optional<TextImageRef> image;  // present for an image block
  Rect bbox;
  std::uint64_t number = 0;
  std::uint64_t seq = 0;
  std::uint8_t type = kTextBlock;  // kTextBlock or kImageBlock
};

struct TextPage {
  std::vector<TextBlock> blocks;  // in reading order
  double width = 0.0;
  double height = 0.0;
};

// A glyph's text or font name, read as a string view (16 bytes). The
// layout builder points it at storage that outlives the glyph (the page's
// glyph list, its table of display names): no copy per glyph. One set from
// a string keeps its own copy, so glyphs made by hand own what they say.
// Equal when the strings are.
class GlyphString {
 public:
  GlyphString() = default;
  GlyphString(std::string_view s) { own(s); }
  GlyphString(const std::string& s) : GlyphString(std::string_view(s)) {}
  GlyphString(const char* s) : GlyphString(std::string_view(s)) {}
  // Points at `s` without copying it: it must outlive this and every copy.
  static GlyphString borrowed(std::string_view s) {
    GlyphString g;
    g.data_ = s.data();
    g.size_ = clamped(s.size());
    return g;
  }
  GlyphString(const GlyphString& o) {
    if (o.owned_) {
      own(o.view());
    } else {
      data_ = o.data_;
      size_ = o.size_;
    }
  }
  GlyphString(GlyphString&& o) noexcept : data_(o.data_), size_(o.size_), owned_(o.owned_) { o.release(); }
  GlyphString& operator=(const GlyphString& o) {
    if (this != &o) *this = GlyphString(o);
    return *this;
  }
  GlyphString& operator=(GlyphString&& o) noexcept {
    if (this != &o) {
      drop();
      data_ = o.data_;
      size_ = o.size_;
      owned_ = o.owned_;
      o.release();
    }
    return *this;
  }
  ~GlyphString() { drop(); }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  std::string_view str() const { return view(); }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }

  friend bool operator==(const GlyphString& a, const GlyphString& b) {
    return (a.data_ == b.data_ && a.size_ == b.size_) || a.view() == b.view();
  }
  friend bool operator==(const GlyphString& a, std::string_view b) { return a.view() == b; }

 private:
  static std::uint32_t clamped(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }
  void own(std::string_view s) {
    if (s.empty()) return;
    const std::uint32_t n = clamped(s.size());
    char* p = new char[n];
    std::memcpy(p, s.data(), n);
    data_ = p;
    size_ = n;
    owned_ = true;
  }
  void drop() {
    if (owned_) delete[] data_;
    release();
  }
  void release() {
    data_ = "";
    size_ = 0;
    owned_ = false;
  }

  const char* data_ = "";
  std::uint32_t size_ = 0;
  bool owned_ = false;
};

// A display font name: shared by the glyphs of a page, pointing at the
// page's table of names.
using FontName = GlyphString;

// What the glyphs of one captured text-showing run share, in text space:
// written once per run by the builder (and once per glyph made by hand),
// read by its glyphs through LayoutGlyph's accessors.
struct LayoutRun {
  Point dir{1.0, 0.0};  // unit vector along the glyphs' baseline
  double size = 0.0;    // font size
  double ascender = 0.0;
  double descender = 0.0;
  Point spacing;       // displacement from character spacing
  Point word_spacing;  // from character and word spacing (word-spaced glyphs)
  LinearPart matrix;   // the glyphs' matrix less its translation (each origin)
  FontName font;       // display font name
  std::uint32_t color = 0;
  std::uint32_t flags = 0;  // span flags from the font name
  std::uint8_t wmode = 0;
  Matrix ctm;          // as captured (page space)
  Matrix text_matrix;  // as captured; with `glyphs`, its translation is each glyph's own
  SharedName subset_name;
  // The list the run's glyphs were captured in: each glyph's box and text
  // matrix translation are read from it by the glyph's seq. None (glyphs
  // made by hand): `box` and text_matrix are the glyph's own.
  const content::interp::GlyphList* glyphs = nullptr;
  Rect box;  // in units of the font size, x0 <= x1, y0 <= y1
};

// A glyph with no run: identity matrices, no subset name, size 0.
inline const LayoutRun kNoLayoutRun{};

// One kept glyph between the stages of the builder, in text space: what
// varies from glyph to glyph (80 bytes), with what its run shares read
// through the run it points at. A glyph made by hand changes its own copy
// of the run (own_run); one the builder makes borrows the builder's.
struct LayoutGlyph {
  Point origin;
  Rect bbox;         // x0 <= x1, y0 <= y1
  GlyphString text;  // UTF-8; U+FFFD when the capture had none
  std::uint32_t seq = 0;     // index in the page's glyph list
  bool word_spaced = false;  // spacing() is the run's word spacing

  LayoutGlyph() = default;
  // A glyph of `run`, which must outlive it and its copies.
  LayoutGlyph(Point origin_, const Rect& bbox_, GlyphString text_, std::uint32_t seq_, bool word_spaced_,
              const LayoutRun& run)
      : origin(origin_), bbox(bbox_), text(std::move(text_)), seq(seq_), word_spaced(word_spaced_), run_(&run) {}
  LayoutGlyph(const LayoutGlyph& o)
      : origin(o.origin), bbox(o.bbox), text(o.text), seq(o.seq), word_spaced(o.word_spaced),
        owns_run_(o.owns_run_), run_(o.owns_run_ ? new LayoutRun(*o.run_) : o.run_) {}
  LayoutGlyph(LayoutGlyph&& o) noexcept
      : origin(o.origin), bbox(o.bbox), text(std::move(o.text)), seq(o.seq), word_spaced(o.word_spaced),
        owns_run_(o.owns_run_), run_(o.run_) {
    o.owns_run_ = false;
    o.run_ = &kNoLayoutRun;
  }
  LayoutGlyph& operator=(const LayoutGlyph& o) {
    if (this != &o) *this = LayoutGlyph(o);
    return *this;
  }
  LayoutGlyph& operator=(LayoutGlyph&& o) noexcept {
    if (this != &o) {
      drop_run();
      origin = o.origin;
      bbox = o.bbox;
      text = std::move(o.text);
      seq = o.seq;
      word_spaced = o.word_spaced;
      owns_run_ = o.owns_run_;
      run_ = o.run_;
      o.owns_run_ = false;
      o.run_ = &kNoLayoutRun;
    }
    return *this;
  }
  ~LayoutGlyph() { drop_run(); }

  const LayoutRun& run() const { return *run_; }
  // Points the glyph at `run`, which must outlive it and its copies.
  void set_run(const LayoutRun& run) {
    drop_run();
    run_ = &run;
  }
  // The glyph's own copy of its run, to change (glyphs made by hand).
  LayoutRun& own_run() {
    if (!owns_run_) {
      run_ = new LayoutRun(*run_);
      owns_run_ = true;
    }
    return const_cast<LayoutRun&>(*run_);
  }

  Point dir() const { return run_->dir; }
  double size() const { return run_->size; }
  double ascender() const { return run_->ascender; }
  double descender() const { return run_->descender; }
  Point spacing() const { return word_spaced ? run_->word_spacing : run_->spacing; }
  const LinearPart& matrix() const { return run_->matrix; }
  const FontName& font() const { return run_->font; }
  std::uint32_t color() const { return run_->color; }
  std::uint32_t flags() const { return run_->flags; }
  std::uint8_t wmode() const { return run_->wmode; }

 private:
  void drop_run() {
    if (owns_run_) delete run_;
    owns_run_ = false;
    run_ = &kNoLayoutRun;
  }

  bool owns_run_ = false;
  const LayoutRun* run_ = &kNoLayoutRun;
};

// The glyph's CTM as captured and its subset-tagged font name (null when
// untagged). Its box and text matrix come from the glyph list: see
// text/layout.h.
inline const Matrix& glyph_ctm(const LayoutGlyph& g) { return g.run().ctm; }
inline const SharedName& glyph_subset_name(const LayoutGlyph& g) { return g.run().subset_name; }

// A glyph's matrix: its linear part with the origin as translation.
inline Matrix glyph_matrix(const LayoutGlyph& g) {
  const LinearPart& m = g.matrix();
  return Matrix{m.a, m.b, m.c, m.d, g.origin.x, g.origin.y};
}

}  // namespace pagewren::text
