/*
 * Interprets Type 1 charstrings as a stack machine and sends the resulting contours to a sink.
 * outline_glyph finds a glyph's program by name and hands it to run_charstring, which calls itself
 * for subroutines and passes two-byte operators to escape. They all work on one CharstringState,
 * which carries the operands, the current point, the open contour and the step count across calls.
 * Path operators read their operands and the loop then clears the stack, while subroutine calls
 * and escapes control the stack themselves. Values from callothersubr travel through the separate
 * ps_stack until a pop operator fetches them.
 */
#include "render/type1_charstring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fonts/encodings.h"

namespace pagewren::render::type1 {

namespace {

// The last n operands in push order, missing leading ones as 0.
template <std::size_t N>
std::array<float, N> operands(const std::vector<float>& stack) {
  // Aligned to the top of the stack: for N = 2, a stack of 1 2 3 gives {2, 3} and a stack holding
  // only 5 gives {0, 5}.
  std::array<float, N> out{};
  const std::size_t have = std::min(N, stack.size());
  for (std::size_t i = 0; i < have; ++i) out[N - have + i] = stack[stack.size() - have + i];
  return out;
}

float top(const std::vector<float>& stack) { return stack.empty() ? 0.0f : stack.back(); }

float pop(std::vector<float>& stack, float empty_value = 0.0f) {
  if (stack.empty()) return empty_value;
  const float v = stack.back();
  stack.pop_back();
  return v;
}

// Truncation toward zero, saturating at the 32-bit range; NaN gives 0.
std::int64_t truncate(float v) {
  if (std::isnan(v)) return 0;
  // As a float this limit rounds to 2147483648, so everything from there up is caught before the
  // cast.
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(v);
}

void move_to(CharstringState& s, PointF q) {
  // While flex is active, moves only collect points. Nothing reaches the sink, but the current
  // point must still advance because the next move is relative to it.
  if (s.flex) {
    s.flex_points.push_back(q);
    s.point = q;
    return;
  }
  // A move ends the previous contour even when the program gave no closepath.
  if (s.open) s.sink.close();
  s.point = q;
  s.sink.move(q.x, q.y);
  s.open = true;
  s.drew = true;
}

void line_to(CharstringState& s, PointF q) {
  s.point = q;
  s.sink.line(q.x, q.y);
}

void curve_to(CharstringState& s, PointF c1, PointF c2, PointF end) {
  s.sink.curve(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
  s.point = end;
}

PointF add(PointF p, float dx, float dy) { return PointF{p.x + dx, p.y + dy}; }

void end_flex(CharstringState& s) {
  s.flex = false;
  const auto& p = s.flex_points;
  // Of the seven collected points the first is flex's reference point and lies on neither curve.
  // The other six are the control and end points of two joined curves. With fewer points a
  // straight line to the last one stands in.
  if (p.size() >= 7) {
    s.sink.curve(p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
    s.sink.curve(p[4].x, p[4].y, p[5].x, p[5].y, p[6].x, p[6].y);
    s.point = p[6];
  } else if (!p.empty()) {
    line_to(s, p.back());
  }
  s.flex_points.clear();
  // Pushed y first, so two pop operators yield x and then y, the order setcurrentpoint reads.
  s.ps_stack.push_back(s.point.y);
  s.ps_stack.push_back(s.point.x);
}

void call_other_subr(CharstringState& s) {
  // The subroutine number lies on top, the argument count beneath it and the arguments beneath
  // that, so the order of these pops matters.
  const std::int64_t number = truncate(pop(s.stack));
  std::int64_t n = truncate(pop(s.stack));
  // No more arguments than the stack holds, so a huge count costs nothing.
  n = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(s.stack.size()));
  std::vector<float> args(s.stack.end() - n, s.stack.end());
  s.stack.resize(s.stack.size() - static_cast<std::size_t>(n));
  switch (number) {
    case 0: end_flex(s); break;
    case 1:
      s.flex = true;
      s.flex_points.clear();
      break;
    // Comes after each move inside flex. move_to has already stored the point, so nothing is left
    // to do.
    case 2: break;
    // Hint replacement: in "4 1 3 callothersubr pop callsubr" the argument 4 comes back through
    // pop and subroutine 4 runs.
    case 3: s.ps_stack.push_back(args.empty() ? 3.0f : args.front()); break;
    default:
      // Pushed in reverse so that pops restore the original order: arguments 10 20 come back as
      // 10, then 20.
      for (auto it = args.rbegin(); it != args.rend(); ++it) s.ps_stack.push_back(*it);
      break;
  }
}

// Runs one seac component with a fresh state of its own.
void run_component(CharstringState& s, std::uint32_t code, GlyphOutlineSink& sink) {
  const ByteString* program = standard_component(s.font, code);
  if (program == nullptr) return;
  // The component gets its own stack, point and step count, and with composites disallowed the
  // nesting stops at one level.
  CharstringState part(s.font, sink, false);
  run_charstring(part, *program);
  if (part.open) sink.close();
  if (part.drew) s.drew = true;
}

void seac(CharstringState& s) {
  const auto [asb, adx, ady, bchar, achar] = operands<5>(s.stack);
  s.stack.clear();
  if (s.open) {
    s.sink.close();
    s.open = false;
  }
  // Clamped to 0..255 before the cast, so any operand gives a code within the standard encoding's
  // table.
  auto code = [](float v) { return static_cast<std::uint32_t>(truncate(std::min(std::max(v, 0.0f), 255.0f))); };
  run_component(s, code(bchar), s.sink);
  // The base is drawn unshifted. The accent moves by adx plus the composite's side bearing minus
  // the accent's own: adx 200, sbx 30 and asb 50 give 180. This relies on hsbw or sbw having set
  // sbx earlier in the program.
  OffsetSink accent(s.sink, adx + s.sbx - asb, ady);
  run_component(s, code(achar), accent);
}

// An escaped operator (12 x); true when the run ends with Stop.
bool escape(CharstringState& s, std::uint8_t op) {
  auto& st = s.stack;
  switch (op) {
    case 6:  // seac
      if (!s.allow_seac) return true;
      seac(s);
      return true;
    case 7: {  // sbw
      const auto [sbx, sby, wx, wy] = operands<4>(st);
      (void)wx;
      (void)wy;
      s.sbx = sbx;
      s.point = PointF{sbx, sby};
      st.clear();
      return false;
    }
    case 12: {  // div
      const float b = pop(st, 1.0f);
      const float a = pop(st, 0.0f);
      // Only the two operands are replaced and the rest of the stack stays: 300 2 div leaves 150.
      // Division by zero gives 0, which keeps infinities out of the coordinates.
      st.push_back(b == 0.0f ? 0.0f : a / b);
      return false;
    }
    case 16: call_other_subr(s); return false;
    case 17:  // pop
      st.push_back(pop(s.ps_stack));
      return false;
    case 33: {  // setcurrentpoint
      const auto [x, y] = operands<2>(st);
      // Sets the point without telling the sink, since after flex the curves have already been
      // drawn up to it.
      s.point = PointF{x, y};
      st.clear();
      return false;
    }
    default:  // dotsection, vstem3, hstem3 and the unassigned
      // The caller does not clear the stack after an escape, so this has to happen here.
      st.clear();
      return false;
  }
}

}  // namespace

const ByteString* standard_component(const Type1Font& font, std::uint32_t code) {
  if (code > 255) return nullptr;
  const std::string_view name = fonts::fontdata::standard_glyph_names()[code];
  if (name.empty()) return nullptr;
  auto it = font.charstrings.find(std::string(name));
  return it == font.charstrings.end() ? nullptr : &it->second;
}

Outcome run_charstring(CharstringState& s, std::span<const std::uint8_t> bytes) {
  auto& st = s.stack;
  std::size_t p = 0;
  // A number cut off by the end of the program reads its missing bytes as 0. The position then
  // passes the end and the loop finishes.
  auto byte_at = [&](std::size_t i) -> std::uint8_t { return i < bytes.size() ? bytes[i] : 0; };
  while (p < bytes.size()) {
    // The count lives in the state, so subroutines spend from the same allowance as their caller.
    if (++s.steps > kMaxSteps) return Outcome::Stop;
    const std::uint8_t v = bytes[p];
    if (v >= 32) {
      if (v <= 246) {
        // One byte covers -107 to 107: 139 is 0, 32 is -107 and 246 is 107.
        st.push_back(static_cast<float>(static_cast<int>(v) - 139));
        p += 1;
      } else if (v <= 250) {
        // Two bytes continue from there: 247 0 is 108 and 250 255 is 3 * 256 + 255 + 108 = 1131.
        // The next branch mirrors this for -108 to -1131.
        st.push_back(static_cast<float>((v - 247) * 256 + byte_at(p + 1) + 108));
        p += 2;
      } else if (v <= 254) {
        st.push_back(static_cast<float>(-(v - 251) * 256 - byte_at(p + 1) - 108));
        p += 2;
      } else {
        // Big-endian and signed. The bytes are joined as unsigned and converted afterwards, so a
        // set top bit gives a negative number.
        const std::uint32_t u = std::uint32_t{byte_at(p + 1)} << 24 | std::uint32_t{byte_at(p + 2)} << 16 |
                                std::uint32_t{byte_at(p + 3)} << 8 | std::uint32_t{byte_at(p + 4)};
        st.push_back(static_cast<float>(static_cast<std::int32_t>(u)));
        p += 5;
      }
      continue;
    }
    p += 1;
    switch (v) {
      case 4: move_to(s, add(s.point, 0.0f, top(st))); break;  // vmoveto
      case 5: {  // rlineto
        const auto [dx, dy] = operands<2>(st);
        line_to(s, add(s.point, dx, dy));
        break;
      }
      case 6: line_to(s, add(s.point, top(st), 0.0f)); break;  // hlineto
      case 7: line_to(s, add(s.point, 0.0f, top(st))); break;  // vlineto
      case 8: {  // rrcurveto
        const auto [dx1, dy1, dx2, dy2, dx3, dy3] = operands<6>(st);
        const PointF c1 = add(s.point, dx1, dy1);
        const PointF c2 = add(c1, dx2, dy2);
        curve_to(s, c1, c2, add(c2, dx3, dy3));
        break;
      }
      case 9:  // closepath
        if (s.open) {
          s.sink.close();
          s.open = false;
        }
        break;
      case 10: {  // callsubr: the stack is not cleared
        const std::int64_t index = truncate(pop(st));
        // A bad index is consumed and the call skipped, with the remaining operands left for what
        // follows.
        if (index < 0 || static_cast<std::uint64_t>(index) >= s.font.subrs.size()) continue;
        if (s.subr_depth >= kMaxSubrDepth) return Outcome::Stop;
        ++s.subr_depth;
        const Outcome o = run_charstring(s, s.font.subrs[static_cast<std::size_t>(index)]);
        --s.subr_depth;
        // Stop unwinds every level of nesting. Return and running off the subroutine's end both
        // just resume the caller.
        if (o == Outcome::Stop) return Outcome::Stop;
        continue;
      }
      case 11: return Outcome::Return;
      case 12: {
        if (p >= bytes.size()) {
          st.clear();
          return Outcome::End;
        }
        const std::uint8_t op = bytes[p++];
        if (escape(s, op)) return Outcome::Stop;
        continue;  // escape() leaves the stack as each operator wants it
      }
      case 13: {  // hsbw
        const auto [sbx, wx] = operands<2>(st);
        (void)wx;
        s.sbx = sbx;
        // The side bearing is the starting point for relative moves: after sbx 50, "10 20 rmoveto"
        // starts a contour at (60, 20).
        s.point = PointF{sbx, 0.0f};
        break;
      }
      // A contour still open here is closed by outline_glyph or run_component.
      case 14: return Outcome::Stop;  // endchar
      case 21: {  // rmoveto
        const auto [dx, dy] = operands<2>(st);
        move_to(s, add(s.point, dx, dy));
        break;
      }
      case 22: move_to(s, add(s.point, top(st), 0.0f)); break;  // hmoveto
      case 30: {  // vhcurveto
        // Starts vertical and ends horizontal, so dx1 and dy3 are implied zeros and four operands
        // suffice. hvcurveto below is the mirror case.
        const auto [dy1, dx2, dy2, dx3] = operands<4>(st);
        const PointF c1 = add(s.point, 0.0f, dy1);
        const PointF c2 = add(c1, dx2, dy2);
        curve_to(s, c1, c2, add(c2, dx3, 0.0f));
        break;
      }
      case 31: {  // hvcurveto
        const auto [dx1, dx2, dy2, dy3] = operands<4>(st);
        const PointF c1 = add(s.point, dx1, 0.0f);
        const PointF c2 = add(c1, dx2, dy2);
        curve_to(s, c1, c2, add(c2, 0.0f, dy3));
        break;
      }
      default: break;  // hints and unassigned operators
    }
    // Reached by operators that break out of the switch. Those that continue, callsubr and the
    // escapes, keep their operands.
    st.clear();
  }
  return Outcome::End;
}

bool outline_glyph(const Type1Font& font, std::uint16_t glyph, GlyphOutlineSink& sink) {
  if (glyph >= font.glyph_names.size()) return false;
  auto it = font.charstrings.find(font.glyph_names[glyph]);
  if (it == font.charstrings.end()) return false;
  CharstringState state(font, sink);
  run_charstring(state, it->second);
  if (state.open) sink.close();
  // False for a program that ran but started no contour, such as a blank glyph, as well as for a
  // glyph that was not found.
  return state.drew;
}

}  // namespace pagewren::render::type1
