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

// One kept glyph between the stages of the builder, in text space.
struct LayoutGlyph {
  std::string text;  // U+FFFD when the capture had none
  std::string font;  // display font name
  SharedName subset_name;
  Point origin;
  Rect bbox;  // x0 <= x1, y0 <= y1
  double size = 0.0;
  Point dir{1.0, 0.0};
  Point spacing;
  double ascender = 0.0;
  double descender = 0.0;
  Matrix matrix;
  Quad quad;
  Matrix text_matrix;
  Matrix ctm;
  std::uint64_t seq = 0;
  std::uint32_t color = 0;
  std::uint32_t flags = 0;
  std::uint8_t wmode = 0;
};

}  // namespace pagewren::text
