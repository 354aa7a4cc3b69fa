#pragma once
// The text model of one page: a TextPage holds blocks, a block lines, a line
// spans and a span characters, all in text space (the page box turned by the
// page's /Rotate, origin at its top-left corner, y downwards, PDF units).
// Plain data; the layout builder makes them and everything else reads them.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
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

// A font name shared by many glyphs. The layout builder points it at the
// name its page keeps once (no copy per glyph); a name assigned from a string
// keeps its own copy. Equal when the names are.
class FontName {
 public:
  FontName() = default;
  FontName(const std::string& name) : owned_(std::make_shared<const std::string>(name)), name_(owned_.get()) {}
  FontName(const char* name) : FontName(std::string(name)) {}
  // Points at `name` without owning it: it must outlive this and every copy.
  static FontName borrowed(const std::string& name) {
    FontName f;
    f.name_ = &name;
    return f;
  }
  const std::string& str() const {
    static const std::string kEmpty;
    return name_ ? *name_ : kEmpty;
  }
  friend bool operator==(const FontName& a, const FontName& b) {
    return a.name_ == b.name_ || a.str() == b.str();
  }

 private:
  std::shared_ptr<const std::string> owned_;  // only for a name assigned from a string
  const std::string* name_ = nullptr;
};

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

// One kept glyph between the stages of the builder, in text space. What
// the capture already holds (the run's matrices, the subset name) is pointed
// at, not copied: the glyphs never outlive the capture they were made from.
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
  std::string text;  // U+FFFD when the capture had none
  FontName font;     // display font name
  const SharedName* subset_name = nullptr;
  const Matrix* text_matrix = nullptr;  // none: identity
  const Matrix* ctm = nullptr;          // none: identity
};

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
