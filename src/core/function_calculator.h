#pragma once
// PostScript calculator functions (FunctionType 4): the program text of the
// function's stream compiled once into a flat list of instructions, then run
// on a value stack for each evaluation.
//
// The language is the calculator subset: numbers, the Boolean literals, the
// arithmetic, relational, Boolean and bitwise operators, the stack
// operators, and procedures in braces used only by `if` and `ifelse`. There
// are no loops, so one run executes each instruction at most once.
//
// Hostile input: compiling refuses (gives none) anything outside the
// language, unbalanced braces, procedures nested deeper than
// kMaxCalculatorNesting and programs of more than kMaxCalculatorInstructions
// instructions. A run that goes wrong (stack underflow or overflow past
// kCalculatorStack values, a type mismatch, a division by zero, a result
// out of range) stops and reports failure; it never reads or writes outside
// its own fixed stack. A program is immutable once compiled and may be run
// on any number of threads at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/object.h"

namespace pagewren::core::colorspace::calculator {

inline constexpr std::size_t kMaxCalculatorInstructions = 65536;
inline constexpr int kMaxCalculatorNesting = 64;
inline constexpr std::size_t kCalculatorStack = 100;

enum class Op : std::uint8_t {
  Push,         // the instruction's number (integer or real)
  PushBool,     // the instruction's Boolean
  JumpUnless,   // pops a Boolean; when false continues at `target`
  Jump,         // continues at `target`
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub,
  Truncate,
  And, Bitshift, Eq, Ge, Gt, Le, Lt, Ne, Not, Or, Xor,
  Copy, Dup, Exch, Index, Pop, Roll,
};

struct Instruction {
  Op op = Op::Push;
  bool integer = false;     // Push: the number is an integer; PushBool: the value
  double number = 0.0;      // Push
  std::uint32_t target = 0;  // jumps
};

struct Program {
  std::vector<Instruction> code;
};

// The program text (the whole stream, outer braces included); none when it
// is not a calculator program or passes the bounds above.
std::optional<Program> compile(BytesView text);

// Runs the program with the inputs pushed in order and writes the top
// out.size() values of the final stack into `out`, deepest first. False
// when the run fails or leaves fewer values than asked for.
bool run(const Program& program, std::span<const float> inputs, std::span<float> out);

}  // namespace pagewren::core::colorspace::calculator
