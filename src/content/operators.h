#pragma once
// The content operators: one table of every operator that a walk of content
// gives a meaning to, with the operands each takes in well-formed content.
//
// Every walk of content (the interpreter, the paint profile) looks operators
// up here and dispatches on the operator's code through a handler table of
// its own, indexed by that code; an operator is added once, here, and each
// walk then decides what it does with it. Operators not in the table (file
// keywords, stray inline-image markers, anything longer than three bytes)
// have no code.
//
// Lookup hashes the operator's bytes (at most three) into a table built at
// compile time: a few integer operations, no string comparison.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace pagewren::content::operators {

// One code per operator, grouped as the content-stream language groups them.
enum class Op : std::uint8_t {
  // general graphics state
  Save,        // q
  Restore,     // Q
  Concat,      // cm
  LineWidth,   // w
  LineCap,     // J
  LineJoin,    // j
  MiterLimit,  // M
  Dash,        // d
  Intent,      // ri
  Flatness,    // i
  ExtGState,   // gs
  // path construction
  MoveTo,     // m
  LineTo,     // l
  CurveTo,    // c
  CurveToV,   // v: the first control point is the current point
  CurveToY,   // y: the second control point is the end point
  ClosePath,  // h
  Rectangle,  // re
  // path painting
  Stroke,                  // S
  CloseStroke,             // s
  Fill,                    // f
  FillObsolete,            // F
  FillEvenOdd,             // f*
  FillStroke,              // B
  FillStrokeEvenOdd,       // B*
  CloseFillStroke,         // b
  CloseFillStrokeEvenOdd,  // b*
  EndPath,                 // n
  // clipping paths
  Clip,         // W
  ClipEvenOdd,  // W*
  // colour
  StrokeSpace,   // CS
  FillSpace,     // cs
  StrokeColor,   // SC
  StrokeColorN,  // SCN
  FillColor,     // sc
  FillColorN,    // scn
  StrokeGray,    // G
  FillGray,      // g
  StrokeRgb,     // RG
  FillRgb,       // rg
  StrokeCmyk,    // K
  FillCmyk,      // k
  // shading and external objects
  PaintShading,  // sh
  PaintXObject,  // Do
  // text objects, state, positioning and showing
  BeginText,          // BT
  EndText,            // ET
  CharSpacing,        // Tc
  WordSpacing,        // Tw
  HorizontalScaling,  // Tz
  Leading,            // TL
  Font,               // Tf
  RenderMode,         // Tr
  Rise,               // Ts
  MoveText,           // Td
  MoveTextLeading,    // TD
  TextMatrix,         // Tm
  NextLine,           // T*
  ShowText,           // Tj
  NextLineShow,       // '
  SpacingShow,        // "
  ShowTextArray,      // TJ
  // Type 3 glyph metrics
  GlyphWidth,     // d0
  GlyphWidthBox,  // d1
  // marked content
  MarkPoint,         // MP
  MarkPointProps,    // DP
  BeginMarked,       // BMC
  BeginMarkedProps,  // BDC
  EndMarked,         // EMC
  // compatibility sections
  BeginCompat,  // BX
  EndCompat,    // EX
};

inline constexpr std::size_t kOperatorCount = static_cast<std::size_t>(Op::EndCompat) + 1;

constexpr std::size_t index(Op op) { return static_cast<std::size_t>(op); }

// The operands an operator takes in well-formed content; each demands
// exactly what it lists unless it says "one or more". A number is an Integer
// or a finite Real.
enum class Operands : std::uint8_t {
  None,
  NumNumString,  // number, number, string
  String,        // one string
  Num1,          // one number
  Num2,          // two numbers
  Num3,          // three numbers
  Num4,          // four numbers
  Num6,          // six numbers
  Dash,          // an array of non-negative numbers (empty, or one above 0), a phase >= 0
  CapJoin,       // one Integer 0..2
  MiterLimit,    // one number >= 1
  LineWidth,     // one number >= 0
  Numbers,       // one or more numbers
  ColorN,        // one or more operands, numbers except that the last may be a name
  Name,          // one name
  FontSelect,    // a name, then a number
  RenderModeInt, // one Integer 0..7
  TextArray,     // one array of strings and numbers
  MarkedProps,   // a name, then a name, a dictionary or a stream
  FlatnessNum,   // one number 0..100
};

// The operand count of a rule that takes a fixed number of operands, or -1
// for "one or more".
constexpr int operand_count(Operands rule) {
  switch (rule) {
    case Operands::None: return 0;
    case Operands::NumNumString: return 3;
    case Operands::Num2:
    case Operands::Dash:
    case Operands::FontSelect:
    case Operands::MarkedProps: return 2;
    case Operands::Num3: return 3;
    case Operands::Num4: return 4;
    case Operands::Num6: return 6;
    case Operands::Numbers:
    case Operands::ColorN: return -1;
    default: return 1;
  }
}

struct OperatorInfo {
  std::string_view name;
  Op op;
  Operands operands;
};

// Indexed by Op.
inline constexpr std::array<OperatorInfo, kOperatorCount> kOperators{{
    {"q", Op::Save, Operands::None},
    {"Q", Op::Restore, Operands::None},
    {"cm", Op::Concat, Operands::Num6},
    {"w", Op::LineWidth, Operands::LineWidth},
    {"J", Op::LineCap, Operands::CapJoin},
    {"j", Op::LineJoin, Operands::CapJoin},
    {"M", Op::MiterLimit, Operands::MiterLimit},
    {"d", Op::Dash, Operands::Dash},
    {"ri", Op::Intent, Operands::Name},
    {"i", Op::Flatness, Operands::FlatnessNum},
    {"gs", Op::ExtGState, Operands::Name},
    {"m", Op::MoveTo, Operands::Num2},
    {"l", Op::LineTo, Operands::Num2},
    {"c", Op::CurveTo, Operands::Num6},
    {"v", Op::CurveToV, Operands::Num4},
    {"y", Op::CurveToY, Operands::Num4},
    {"h", Op::ClosePath, Operands::None},
    {"re", Op::Rectangle, Operands::Num4},
    {"S", Op::Stroke, Operands::None},
    {"s", Op::CloseStroke, Operands::None},
    {"f", Op::Fill, Operands::None},
    {"F", Op::FillObsolete, Operands::None},
    {"f*", Op::FillEvenOdd, Operands::None},
    {"B", Op::FillStroke, Operands::None},
    {"B*", Op::FillStrokeEvenOdd, Operands::None},
    {"b", Op::CloseFillStroke, Operands::None},
    {"b*", Op::CloseFillStrokeEvenOdd, Operands::None},
    {"n", Op::EndPath, Operands::None},
    {"W", Op::Clip, Operands::None},
    {"W*", Op::ClipEvenOdd, Operands::None},
    {"CS", Op::StrokeSpace, Operands::Name},
    {"cs", Op::FillSpace, Operands::Name},
    {"SC", Op::StrokeColor, Operands::Numbers},
    {"SCN", Op::StrokeColorN, Operands::ColorN},
    {"sc", Op::FillColor, Operands::Numbers},
    {"scn", Op::FillColorN, Operands::ColorN},
    {"G", Op::StrokeGray, Operands::Num1},
    {"g", Op::FillGray, Operands::Num1},
    {"RG", Op::StrokeRgb, Operands::Num3},
    {"rg", Op::FillRgb, Operands::Num3},
    {"K", Op::StrokeCmyk, Operands::Num4},
    {"k", Op::FillCmyk, Operands::Num4},
    {"sh", Op::PaintShading, Operands::Name},
    {"Do", Op::PaintXObject, Operands::Name},
    {"BT", Op::BeginText, Operands::None},
    {"ET", Op::EndText, Operands::None},
    {"Tc", Op::CharSpacing, Operands::Num1},
    {"Tw", Op::WordSpacing, Operands::Num1},
    {"Tz", Op::HorizontalScaling, Operands::Num1},
    {"TL", Op::Leading, Operands::Num1},
    {"Tf", Op::Font, Operands::FontSelect},
    {"Tr", Op::RenderMode, Operands::RenderModeInt},
    {"Ts", Op::Rise, Operands::Num1},
    {"Td", Op::MoveText, Operands::Num2},
    {"TD", Op::MoveTextLeading, Operands::Num2},
    {"Tm", Op::TextMatrix, Operands::Num6},
    {"T*", Op::NextLine, Operands::None},
    {"Tj", Op::ShowText, Operands::String},
    {"'", Op::NextLineShow, Operands::String},
    {"\"", Op::SpacingShow, Operands::NumNumString},
    {"TJ", Op::ShowTextArray, Operands::TextArray},
    {"d0", Op::GlyphWidth, Operands::Num2},
    {"d1", Op::GlyphWidthBox, Operands::Num6},
    {"MP", Op::MarkPoint, Operands::Name},
    {"DP", Op::MarkPointProps, Operands::MarkedProps},
    {"BMC", Op::BeginMarked, Operands::Name},
    {"BDC", Op::BeginMarkedProps, Operands::MarkedProps},
    {"EMC", Op::EndMarked, Operands::None},
    {"BX", Op::BeginCompat, Operands::None},
    {"EX", Op::EndCompat, Operands::None},
}};

namespace detail {

// An operator's bytes (one to three) packed with their count; 0 for none.
constexpr std::uint32_t pack(std::string_view s) {
  if (s.empty() || s.size() > 3) return 0;
  std::uint32_t k = static_cast<std::uint32_t>(s.size()) << 24;
  for (std::size_t i = 0; i < s.size(); ++i) k |= std::uint32_t{static_cast<unsigned char>(s[i])} << (8 * i);
  return k;
}

inline constexpr std::size_t kSlots = 256;
constexpr std::size_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 24; }

struct Slot {
  std::uint32_t key = 0;  // 0: empty
  std::uint8_t op = 0;
};

// Open addressing with linear probing; the table is a quarter full.
constexpr std::array<Slot, kSlots> build_slots() {
  std::array<Slot, kSlots> slots{};
  for (std::size_t i = 0; i < kOperatorCount; ++i) {
    const std::uint32_t key = pack(kOperators[i].name);
    std::size_t s = slot_of(key);
    while (slots[s].key != 0) s = (s + 1) % kSlots;
    slots[s] = Slot{key, static_cast<std::uint8_t>(i)};
  }
  return slots;
}

inline constexpr std::array<Slot, kSlots> kSlotTable = build_slots();

constexpr bool table_in_code_order() {
  for (std::size_t i = 0; i < kOperatorCount; ++i) {
    if (index(kOperators[i].op) != i || pack(kOperators[i].name) == 0) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kOperators[j].name == kOperators[i].name) return false;
    }
  }
  return true;
}
static_assert(table_in_code_order(), "kOperators is indexed by Op and names each operator once");

}  // namespace detail

namespace detail {
// The table index of the operator named by exactly these bytes, -1 when
// none is. Kept apart from `find` so the checks below stay constant
// expressions under the sanitizers, which refuse comparing a table
// address with null at compile time.
constexpr int index_of(std::string_view bytes) {
  const std::uint32_t key = pack(bytes);
  if (key == 0) return -1;
  for (std::size_t s = slot_of(key);; s = (s + 1) % kSlots) {
    if (kSlotTable[s].key == key) return static_cast<int>(kSlotTable[s].op);
    if (kSlotTable[s].key == 0) return -1;
  }
}
}  // namespace detail

// The operator named by exactly these bytes; null when none is.
constexpr const OperatorInfo* find(std::string_view bytes) {
  const int i = detail::index_of(bytes);
  return i < 0 ? nullptr : &kOperators[static_cast<std::size_t>(i)];
}

static_assert(detail::index_of("BDC") >= 0 && kOperators[detail::index_of("BDC")].op == Op::BeginMarkedProps);
static_assert(detail::index_of("'") >= 0 && kOperators[detail::index_of("\"")].op == Op::SpacingShow);
static_assert(detail::index_of("BI") < 0 && detail::index_of("") < 0 && detail::index_of("scnx") < 0);

// A table of one handler per operator code, for a walk's dispatch: built
// from {code, handler} pairs; codes a walk leaves out get `fallback`.
template <class Handler, std::size_t N>
constexpr std::array<Handler, kOperatorCount> handler_table(const std::pair<Op, Handler> (&entries)[N],
                                                            Handler fallback = Handler{}) {
  std::array<Handler, kOperatorCount> table{};
  table.fill(fallback);
  for (const auto& [op, handler] : entries) table[index(op)] = handler;
  return table;
}

}  // namespace pagewren::content::operators
