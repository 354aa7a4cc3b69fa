#pragma once
// The records that text writers consume, the number text every text form
// uses, and the two plainest forms: "text" and "blocks".
//
// collect_output_blocks turns a page's blocks into OutputBlocks (image blocks
// get their bytes from a TextImageSource); filter_output_blocks then details
// the text blocks into lines, spans (one per font run) and, for the raw forms,
// characters. The JSON writer and the Python dictionaries are built from the
// detailed records. Nothing here fails or changes the page.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"
#include "text/image_source.h"
#include "text/textpage.h"

namespace pagewren::text {

// Flag bits the writers read.
inline constexpr std::uint32_t TEXT_PRESERVE_IMAGES = 4;
inline constexpr std::uint32_t TEXT_DEHYPHENATE = 16;

struct OutputChar {
  std::uint32_t c = 0;  // one code point, written as UTF-8 (U+FFFD for a non-scalar value)
  Point origin;
  Rect bbox;  // normalised
  Matrix matrix;
  Quad quad;
  double rendered_size = 0.0;
  std::uint64_t seq = 0;
  bool synthetic = false;
};

// One font run of a span.
struct OutputSpan {
  std::optional<Matrix> text_matrix;  // only on the first run of a span
  std::optional<Matrix> ctm;          // likewise
  std::string font;
  std::string text;               // empty in the raw forms
  std::vector<OutputChar> chars;  // filled only in the raw forms
  double size = 0.0;
  double rendered_size = 0.0;  // same value as size
  double ascender = 0.0;
  double descender = 0.0;
  Point origin;
  Rect bbox;  // normalised
  double declared_size = 0.0;
  Matrix matrix;
  Point dir{1.0, 0.0};
  Quad quad;
  std::uint64_t seq = 0;
  std::uint32_t flags = 0;
  std::uint32_t color = 0;  // 0xRRGGBB
};

struct OutputLine {
  std::vector<OutputSpan> spans;
  Rect bbox;  // normalised
  Point dir{1.0, 0.0};
  std::uint64_t number = 0;
  std::uint64_t seq = 0;
  std::uint8_t wmode = 0;
};

// A text block. Collected blocks point at their source block; detailing
// fills `lines` and clears `source`.
struct OutputTextBlock {
  const TextBlock* source = nullptr;
  std::vector<OutputLine> lines;
  Rect bbox;  // normalised
  std::uint64_t seq = 0;
  std::uint64_t number = 0;  // printed as a signed 32-bit value
};

struct OutputImageBlock {
  std::string ext;    // empty when the source had no data
  core::Bytes image;  // likewise
  Rect bbox;          // normalised
  Matrix transform;
  std::int32_t number = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t colorspace = 0;  // component count as the source gives it
  std::int32_t xres = 0;
  std::int32_t yres = 0;
  std::int32_t bpc = 0;
  std::int32_t size = 0;  // byte count of image
};

using OutputBlock = std::variant<OutputTextBlock, OutputImageBlock>;

// One element of the "blocks" form.
struct BlockTuple {
  std::string text;
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  std::int32_t number = 0;
  std::int32_t type = kTextBlock;  // kTextBlock or kImageBlock
};

namespace serialize {

// Number text of every text form: integral values below 1e15 in magnitude as
// integers, others with up to six decimals (at least one kept), NaN and
// infinities as 0. Never an exponent.
std::string fmt_num(double value);
void append_num(std::string& out, double value);

// Rectangle rules shared by the writers.
bool rect_non_empty(const Rect& r);
// Widens `acc` by `r` under the union rule: rectangles that are not
// non-empty are skipped; the first non-empty one is taken as it is.
void rect_union_into(Rect& acc, const Rect& r);

// One OutputBlock per block in page order; image blocks only when
// `include_images`. `source` may be null.
std::vector<OutputBlock> collect_output_blocks(const TextPage& page, bool include_images,
                                               const TextImageSource* source);

// Details every text block (lines, spans per font run, characters when
// `raw`); image blocks pass unchanged. `subset_names` splits spans where the
// characters' subset-tagged font names change.
std::vector<OutputBlock> filter_output_blocks(std::vector<OutputBlock> blocks, bool raw, bool subset_names);

// The text of one block's lines, joined by "\n" (none after the last line).
// With `dehyphenate`, a non-last line ending in "-" loses its trailing
// hyphens and runs on into the next line.
std::string block_text(std::span<const TextLine> lines, bool dehyphenate);

// The "text" form: each text block's text followed by "\n".
std::string blocks_text_lines(const TextPage& page, std::uint32_t flags);

// The "blocks" form: one tuple per text block, and per image block when the
// flags include TEXT_PRESERVE_IMAGES.
std::vector<BlockTuple> blocks_tuples(const TextPage& page, std::uint32_t flags);

}  // namespace serialize
}  // namespace pagewren::text
