#pragma once
// The text model of one page: a TextPage holds blocks, a block lines, a line
// spans and a span characters, all in text space (the page box turned by the
// page's /Rotate, origin at its top-left corner, y downwards, PDF units).
// Plain data; the layout builder makes them and everything else reads them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"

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

using SharedName = std::shared_ptr<const std::string>;

struct TextChar {
  SharedName subset_name;  // full subset-tagged base name; null when untagged
  Point origin;
  Rect bbox;
  Matrix matrix;
  Quad quad;
  double rendered_size = 0.0;
  std::uint64_t seq = 0;
  std::uint32_t c = 0;
  bool synthetic = false;
};

struct TextSpan {
  std::vector<TextChar> chars;
  std::string text;  // UTF-8 of the chars, synthetic spaces included
  std::string font;
  Rect bbox;
  double declared_size = 0.0;
  double ascender = 0.0;
  double descender = 0.0;
  Point origin;
  double rendered_size = 0.0;
  Matrix matrix;
  Matrix text_matrix;  // as captured (page space)
  Matrix ctm;          // as captured (page space)
  Point dir{1.0, 0.0};
  Quad quad;
  std::uint64_t seq = 0;
  std::uint32_t flags = 0;
  std::uint32_t color = 0;
};

struct TextLine {
  std::vector<TextSpan> spans;
  Rect bbox;
  Point dir{1.0, 0.0};
  std::uint64_t seq = 0;
  std::uint64_t number = 0;
  std::uint8_t wmode = 0;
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

// What the glyphs of one text-showing run hand on unchanged to the spans
// they start: kept once per run by the builder, pointed at by its glyphs.
struct LayoutRun {
  Matrix ctm;          // as captured (page space)
  Matrix text_matrix;  // as captured; its translation is each glyph's own
  SharedName subset_name;
};

// One kept glyph between the stages of the builder, in text space. What
// its run shares is kept once, in the run the glyph points at.
struct LayoutGlyph {
  // What every pass measures comes first.
  Point origin;
  Rect bbox;  // x0 <= x1, y0 <= y1
  Point dir{1.0, 0.0};
  double size = 0.0;
  double ascender = 0.0;
  double descender = 0.0;
  std::uint64_t seq = 0;
  std::uint8_t wmode = 0;
  std::uint32_t color = 0;
  std::uint32_t flags = 0;
  Point spacing;
  LinearPart matrix;
  Rect box;  // the glyph's box in units of the font size, x0 <= x1, y0 <= y1
  GlyphString text;  // UTF-8; U+FFFD when the capture had none
  FontName font;     // display font name
  const LayoutRun* run = nullptr;  // none: identity matrices, no subset name
  double tm_e = 0.0;               // the text matrix's translation
  double tm_f = 0.0;
};

// The glyph's text matrix and CTM as captured, and its subset-tagged font
// name (null when untagged).
inline Matrix glyph_text_matrix(const LayoutGlyph& g) {
  if (g.run == nullptr) return Matrix{};
  Matrix m = g.run->text_matrix;
  m.e = g.tm_e;
  m.f = g.tm_f;
  return m;
}
inline Matrix glyph_ctm(const LayoutGlyph& g) { return g.run ? g.run->ctm : Matrix{}; }
inline const SharedName& glyph_subset_name(const LayoutGlyph& g) {
  static const SharedName kNone;
  return g.run ? g.run->subset_name : kNone;
}

// A glyph's matrix: its linear part with the origin as translation.
inline Matrix glyph_matrix(const LayoutGlyph& g) {
  return Matrix{g.matrix.a, g.matrix.b, g.matrix.c, g.matrix.d, g.origin.x, g.origin.y};
}
// The glyph's box through its matrix: upper-left, upper-right, lower-left,
// lower-right in the glyph's own terms.
inline Quad glyph_quad(const LayoutGlyph& g) {
  const Matrix m = glyph_matrix(g);
  return Quad{core::transform(m, Point{g.box.x0, g.box.y1}), core::transform(m, Point{g.box.x1, g.box.y1}),
              core::transform(m, Point{g.box.x0, g.box.y0}), core::transform(m, Point{g.box.x1, g.box.y0})};
}

}  // namespace pagewren::text
