#pragma once
// The Type 1 charstring interpreter: runs a glyph's decrypted charstring
// and delivers its outline (moves, lines, cubic curves in charstring units)
// to a GlyphOutlineSink, with subroutine calls, flex, the seac accented
// composite and the side-bearing operators. Hints are ignored.
//
// Damaged charstrings never fail: missing operands read as 0, unassigned
// operators clear the stack, out-of-range subroutines are ignored. Work is
// bounded: kMaxSteps tokens per glyph state, subroutine calls nested at
// most kMaxSubrDepth deep, callothersubr takes no more arguments than the
// stack holds, and seac components (run with states of their own) may not
// be composites themselves, so a glyph naming itself ends. Stateless apart
// from the run; the font is only read.
#include <cstdint>
#include <span>
#include <vector>

#include "render/glyph_outline.h"
#include "render/type1_program.h"

namespace pagewren::render::type1 {

inline constexpr std::uint32_t kMaxSteps = 200000;
inline constexpr std::uint32_t kMaxSubrDepth = 10;

enum class Outcome : std::uint8_t { End, Return, Stop };

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
};

struct CharstringState {
  CharstringState(const Type1Font& f, GlyphOutlineSink& s, bool seac_allowed = true)
      : font(f), sink(s), allow_seac(seac_allowed) {
    stack.reserve(32);
    ps_stack.reserve(8);
    flex_points.reserve(8);
  }

  std::vector<float> stack;
  std::vector<float> ps_stack;
  std::vector<PointF> flex_points;
  const Type1Font& font;
  GlyphOutlineSink& sink;
  PointF point;
  float sbx = 0.0f;
  std::uint32_t steps = 0;
  std::uint32_t subr_depth = 0;
  bool open = false;
  bool drew = false;
  bool flex = false;
  bool allow_seac = true;  // false inside a seac component
};

// Runs the glyph's charstring into the sink and closes a contour left open;
// true when the glyph started at least one contour.
bool outline_glyph(const Type1Font& font, std::uint16_t glyph, GlyphOutlineSink& sink);

Outcome run_charstring(CharstringState& state, std::span<const std::uint8_t> bytes);

// The charstring of the glyph that the standard encoding names for a code.
const ByteString* standard_component(const Type1Font& font, std::uint32_t code);

}  // namespace pagewren::render::type1
