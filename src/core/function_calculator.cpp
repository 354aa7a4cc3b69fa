/*
 * Turns the text of a calculator function into flat jump code and runs that code on a small typed
 * stack. compile() hands the text to a Compiler, whose procedure() reads one token at a time,
 * calls itself for a nested brace pair and patches jump targets once the size of a branch is
 * known. run() builds a fresh Machine per call, pushes the inputs, executes the code and reads the
 * results off the top of the stack. The Program links the two halves and is only read while
 * running.
 */
#include "core/function_calculator.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

namespace pagewren::core::colorspace::calculator {

namespace {

// ---- compiling ----

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
// These bytes end a word even without white space between, so "2{" gives two tokens and "add%x"
// ends before the comment.
bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// `if` and `ifelse` are not in this table because procedure() consumes them after a brace pair. A
// stray one finds no match in word(), is no number either, and so fails the compile.
constexpr std::pair<std::string_view, Op> kOperators[] = {
    {"abs", Op::Abs},         {"add", Op::Add},       {"atan", Op::Atan},   {"ceiling", Op::Ceiling},
    {"cos", Op::Cos},         {"cvi", Op::Cvi},       {"cvr", Op::Cvr},     {"div", Op::Div},
    {"exp", Op::Exp},         {"floor", Op::Floor},   {"idiv", Op::Idiv},   {"ln", Op::Ln},
    {"log", Op::Log},         {"mod", Op::Mod},       {"mul", Op::Mul},     {"neg", Op::Neg},
    {"round", Op::Round},     {"sin", Op::Sin},       {"sqrt", Op::Sqrt},   {"sub", Op::Sub},
    {"truncate", Op::Truncate}, {"and", Op::And},     {"bitshift", Op::Bitshift}, {"eq", Op::Eq},
    {"ge", Op::Ge},           {"gt", Op::Gt},         {"le", Op::Le},       {"lt", Op::Lt},
    {"ne", Op::Ne},           {"not", Op::Not},       {"or", Op::Or},       {"xor", Op::Xor},
    {"copy", Op::Copy},       {"dup", Op::Dup},       {"exch", Op::Exch},   {"index", Op::Index},
    {"pop", Op::Pop},         {"roll", Op::Roll},
};

// The bounds of a signed 32-bit integer, as doubles because the stack stores numbers as doubles.
// Both are exact in that type.
constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;

// A number token: an optional sign, digits with at most one point, and an
// optional exponent. Integers are those without point or exponent that fit
// 32 bits; others are reals.
std::optional<Instruction> number_token(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false, exponent = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent && digits > 0) {
      exponent = true;
      // The sign is taken together with the exponent letter, since the loop accepts a sign nowhere
      // else. "1e" and "1e+" have nothing left after this step and are refused.
      if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) ++i;
      if (i + 1 >= t.size()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "+", "-" and ".", which get through the loop without a digit.
  if (digits == 0) return std::nullopt;
  // The token is short and checked above: strtod reads it whole.
  const std::string text(t);
  const double v = std::strtod(text.c_str(), nullptr);
  // A token such as 1e999 overflows to infinity, so this keeps pushed constants finite.
  if (!std::isfinite(v)) return std::nullopt;
  Instruction in;
  in.op = Op::Push;
  in.number = v;
  // "7" is an integer, while "7.0", "7e0" and "2147483648" are reals. The difference matters at
  // run time: idiv, mod, bitshift and the counts of copy, index and roll accept integers only.
  in.integer = !point && !exponent && v >= kIntMin && v <= kIntMax;
  return in;
}

// Good for one compile, since program() moves `out_` away. It reads the text through a view, so
// the bytes must stay alive until program() returns; the Program itself keeps no view of them.
class Compiler {
 public:
  explicit Compiler(BytesView text) : text_(text) {}

  std::optional<Program> program() {
    if (next() != "{") return std::nullopt;
    if (!procedure(1)) return std::nullopt;
    if (!next().empty()) return std::nullopt;  // only white space may follow
    return std::move(out_);
  }

 private:
  // The next token: "{", "}", or a run of regular characters; empty at the
  // end. An unusable character makes `bad_`.
  std::string_view next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) return {};
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      return text_.substr(start, 1);
    }
    if (is_delimiter(c)) {
      // Comments were skipped by the loop above and braces handled just before, so this is a
      // bracket, a parenthesis or a slash. Moving to the end makes later calls return an empty
      // token too, which procedure() treats as failure.
      bad_ = true;
      pos_ = text_.size();
      return {};
    }
    while (pos_ < text_.size() && !is_space(text_[pos_]) && !is_delimiter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // The limit also keeps code positions well inside the 32-bit `target`.
  bool emit(Instruction in) {
    if (out_.code.size() >= kMaxCalculatorInstructions) return false;
    out_.code.push_back(in);
    return true;
  }

  // The body of a procedure whose "{" was read, up to its "}".
  bool procedure(int depth) {
    // Bounds the recursion, and with it the native call stack that nested braces can use. The
    // outermost pair counts as depth 1.
    if (depth > kMaxCalculatorNesting) return false;
    std::string_view t = next();
    while (true) {
      if (bad_ || t.empty()) return false;
      if (t == "}") return true;
      if (t == "{") {
        // A procedure is the operand of if, or with a second one of ifelse.
        const std::size_t test = out_.code.size();
        // The jump has to stand before the body, but its target is unknown until the body is
        // compiled, so it goes in blank and its index is kept. An index stays valid when push_back
        // reallocates the vector; a reference would not.
        if (!emit(Instruction{Op::JumpUnless}) || !procedure(depth + 1)) return false;
        t = next();
        if (t == "if") {
          out_.code[test].target = static_cast<std::uint32_t>(out_.code.size());
        } else if (t == "{") {
          const std::size_t skip = out_.code.size();
          // Ends the true branch by hopping over the false one. "{ 0.5 gt { 1 } { 0 } ifelse }"
          // becomes 0 Push 0.5, 1 Gt, 2 JumpUnless 5, 3 Push 1, 4 Jump 6, 5 Push 0. Target 6
          // equals the code size, which ends the run.
          if (!emit(Instruction{Op::Jump})) return false;
          out_.code[test].target = static_cast<std::uint32_t>(out_.code.size());
          if (!procedure(depth + 1) || next() != "ifelse") return false;
          out_.code[skip].target = static_cast<std::uint32_t>(out_.code.size());
        } else {
          return false;
        }
        t = next();
        continue;
      }
      if (!word(t)) return false;
      t = next();
    }
  }

  bool word(std::string_view t) {
    if (t == "true" || t == "false") {
      Instruction in{Op::PushBool};
      in.integer = t == "true";
      return emit(in);
    }
    for (const auto& [name, op] : kOperators) {
      if (name == t) return emit(Instruction{op});
    }
    if (auto n = number_token(t)) return emit(*n);
    return false;
  }

  BytesView text_;
  std::size_t pos_ = 0;
  bool bad_ = false;
  Program out_;
};

// ---- running ----

enum class Kind : std::uint8_t { Int, Real, Bool };

// Trivial, so that a machine's stack costs nothing to set up: a slot is
// read only after a push wrote it.
struct Value {
  double v;
  Kind kind;
};

Value real(double v) { return Value{v, Kind::Real}; }
// A Boolean is held as exactly 1.0 or 0.0, so later code can test it against 0.0 and compare two
// of them by value.
Value boolean(bool b) { return Value{b ? 1.0 : 0.0, Kind::Bool}; }
// An integer result, or a real when it leaves the 32-bit range.
Value integer(double v) { return Value{v, v >= kIntMin && v <= kIntMax ? Kind::Int : Kind::Real}; }

// The typed value stack and the operators on it. An operator that fails may already have popped
// its operands and puts nothing back, so a Machine is finished once a call returns false.
class Machine {
 public:
  bool execute(const Program& p) {
    const std::size_t n = p.code.size();
    std::size_t pc = 0;
    while (pc < n) {
      // `pc` moves on before the switch, so a jump simply overwrites it. The compiler sets targets
      // ahead of their jump, which is why this loop comes to an end.
      const Instruction& in = p.code[pc++];
      switch (in.op) {
        case Op::Push:
          if (!push(Value{in.number, in.integer ? Kind::Int : Kind::Real})) return false;
          break;
        case Op::PushBool:
          if (!push(boolean(in.integer))) return false;
          break;
        case Op::JumpUnless: {
          Value c;
          if (!pop(c) || c.kind != Kind::Bool) return false;
          if (c.v == 0.0) pc = in.target;
          break;
        }
        case Op::Jump: pc = in.target; break;
        default:
          if (!apply(in.op)) return false;
      }
    }
    return true;
  }

  bool push(Value v) {
    if (sp_ >= kCalculatorStack) return false;
    stack_[sp_++] = v;
    return true;
  }
  std::size_t depth() const { return sp_; }
  // Does no range check: `i` must be below depth().
  const Value& at(std::size_t i) const { return stack_[i]; }

 private:
  bool pop(Value& v) {
    if (sp_ == 0) return false;
    v = stack_[--sp_];
    return true;
  }
  bool pop_number(Value& v) { return pop(v) && v.kind != Kind::Bool; }
  bool pop_int(Value& v) { return pop(v) && v.kind == Kind::Int; }
  // The second operand lies on top, so b comes off first: "7 2 sub" gives a = 7 and b = 2.
  bool pop_two_numbers(Value& a, Value& b) { return pop_number(b) && pop_number(a); }

  // A real result that must be finite.
  bool push_real(double v) { return std::isfinite(v) && push(real(v)); }

  bool apply(Op op) {
    Value a, b;
    switch (op) {
      case Op::Abs:
        if (!pop_number(a)) return false;
        // The magnitude of -2147483648 is one above kIntMax, so integer() hands it back as a real.
        // Neg meets the same case.
        return push(a.kind == Kind::Int ? integer(std::fabs(a.v)) : real(std::fabs(a.v)));
      case Op::Neg:
        if (!pop_number(a)) return false;
        return push(a.kind == Kind::Int ? integer(-a.v) : real(-a.v));
      case Op::Add:
      case Op::Sub:
      case Op::Mul: {
        if (!pop_two_numbers(a, b)) return false;
        // A double holds the sum or difference of two 32-bit integers exactly. A product too long
        // for a double is far outside 32 bits and becomes a real anyway, so an Int result is
        // exact.
        const double r = op == Op::Add ? a.v + b.v : op == Op::Sub ? a.v - b.v : a.v * b.v;
        if (a.kind == Kind::Int && b.kind == Kind::Int) return push(integer(r));
        return push_real(r);
      }
      case Op::Div:
        if (!pop_two_numbers(a, b) || b.v == 0.0) return false;
        return push_real(a.v / b.v);
      case Op::Idiv:
        if (!pop_int(b) || !pop_int(a) || b.v == 0.0) return false;
        // Rounds towards zero: "-7 2 idiv" takes -3.5 to -3.
        return push(integer(std::trunc(a.v / b.v)));
      case Op::Mod:
        if (!pop_int(b) || !pop_int(a) || b.v == 0.0) return false;
        // The result takes the sign of the dividend: "-5 3 mod" gives -2.
        return push(integer(std::fmod(a.v, b.v)));
      case Op::Atan: {
        if (!pop_two_numbers(a, b) || (a.v == 0.0 && b.v == 0.0)) return false;
        double deg = std::atan2(a.v, b.v) * 180.0 / std::numbers::pi;
        // atan2 answers between -180 and 180 degrees; negative angles move up a full turn, so "-1
        // 0 atan" goes from -90 to 270.
        if (deg < 0.0) deg += 360.0;
        return push_real(deg);
      }
      case Op::Cos:
      case Op::Sin: {
        if (!pop_number(a)) return false;
        const double rad = a.v * std::numbers::pi / 180.0;
        return push_real(op == Op::Cos ? std::cos(rad) : std::sin(rad));
      }
      case Op::Exp:
        if (!pop_two_numbers(a, b)) return false;
        // A negative base with a fractional exponent gives NaN, and zero with a negative exponent
        // gives infinity; push_real refuses both.
        return push_real(std::pow(a.v, b.v));
      case Op::Ln:
      case Op::Log:
        // Written as a negation so that NaN fails too. One can arrive through the inputs, which
        // run() pushes without looking at them.
        if (!pop_number(a) || !(a.v > 0.0)) return false;
        return push_real(op == Op::Ln ? std::log(a.v) : std::log10(a.v));
      case Op::Sqrt:
        if (!pop_number(a) || a.v < 0.0) return false;
        return push_real(std::sqrt(a.v));
      case Op::Ceiling:
      case Op::Floor:
      case Op::Round:
      case Op::Truncate: {
        if (!pop_number(a)) return false;
        if (a.kind == Kind::Int) return push(a);
        double r = a.v;
        switch (op) {
          case Op::Ceiling: r = std::ceil(r); break;
          case Op::Floor: r = std::floor(r); break;
          case Op::Round: r = std::floor(r + 0.5); break;  // halves go up
          default: r = std::trunc(r); break;
        }
        // The result is whole but stays a real, so "3.7 floor" cannot feed idiv until cvi has
        // converted it.
        return push(real(r));
      }
      case Op::Cvi: {
        if (!pop_number(a)) return false;
        const double t = std::trunc(a.v);
        // Unlike integer(), which falls back to a real, this fails when the value does not fit. It
        // is also negated to catch NaN. -3.7 gives -3.
        if (!(t >= kIntMin && t <= kIntMax)) return false;
        return push(Value{t, Kind::Int});
      }
      case Op::Cvr:
        if (!pop_number(a)) return false;
        return push(real(a.v));
      case Op::And:
      case Op::Or:
      case Op::Xor: {
        if (!pop(b) || !pop(a)) return false;
        if (a.kind == Kind::Bool && b.kind == Kind::Bool) {
          const bool x = a.v != 0.0, y = b.v != 0.0;
          return push(boolean(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y)));
        }
        if (a.kind != Kind::Int || b.kind != Kind::Int) return false;
        // An Int is a whole number within 32 bits, so the casts lose nothing: "12 10 and" gives 8
        // and "12 10 xor" gives 6.
        const auto x = static_cast<std::int32_t>(a.v), y = static_cast<std::int32_t>(b.v);
        return push(Value{static_cast<double>(op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y)), Kind::Int});
      }
      case Op::Not:
        if (!pop(a)) return false;
        if (a.kind == Kind::Bool) return push(boolean(a.v == 0.0));
        if (a.kind != Kind::Int) return false;
        return push(Value{static_cast<double>(~static_cast<std::int32_t>(a.v)), Kind::Int});
      case Op::Bitshift: {
        if (!pop_int(b) || !pop_int(a)) return false;
        const auto x = static_cast<std::uint32_t>(static_cast<std::int32_t>(a.v));
        const auto s = static_cast<std::int64_t>(b.v);
        std::uint32_t r = 0;
        // The shift works on unsigned bits, so a right shift fills with zeros: "-1 -1 bitshift"
        // gives 2147483647. Distances of 32 or more either way keep r at 0, because shifting a
        // 32-bit value that far is undefined in C++.
        if (s >= 0 && s < 32) r = x << s;
        if (s < 0 && s > -32) r = x >> -s;
        return push(Value{static_cast<double>(static_cast<std::int32_t>(r)), Kind::Int});
      }
      case Op::Eq:
      case Op::Ne: {
        if (!pop(b) || !pop(a)) return false;
        // A Boolean and a number are unequal even when their stored values match: "true 1 eq" is
        // false.
        if ((a.kind == Kind::Bool) != (b.kind == Kind::Bool)) return push(boolean(op == Op::Ne));
        return push(boolean((a.v == b.v) == (op == Op::Eq)));
      }
      case Op::Ge:
      case Op::Gt:
      case Op::Le:
      case Op::Lt: {
        if (!pop_two_numbers(a, b)) return false;
        const bool r = op == Op::Ge ? a.v >= b.v : op == Op::Gt ? a.v > b.v : op == Op::Le ? a.v <= b.v : a.v < b.v;
        return push(boolean(r));
      }
      case Op::Dup:
        if (sp_ == 0) return false;
        return push(stack_[sp_ - 1]);
      case Op::Exch:
        if (sp_ < 2) return false;
        std::swap(stack_[sp_ - 1], stack_[sp_ - 2]);
        return true;
      case Op::Pop: return pop(a);
      case Op::Copy: {
        // The count is already popped, so `sp_` covers just the values beneath it, and a count
        // equal to `sp_` copies them all.
        if (!pop_int(a) || a.v < 0.0 || a.v > static_cast<double>(sp_)) return false;
        const auto n = static_cast<std::size_t>(a.v);
        if (sp_ + n > kCalculatorStack) return false;
        // Source and target do not overlap: "1 2 2 copy" leaves 1 2 1 2.
        for (std::size_t i = 0; i < n; ++i) stack_[sp_ + i] = stack_[sp_ - n + i];
        sp_ += n;
        return true;
      }
      case Op::Index: {
        // Position 0 is the top, so "0 index" acts like dup and a position equal to `sp_` is
        // already out of range.
        if (!pop_int(a) || a.v < 0.0 || a.v >= static_cast<double>(sp_)) return false;
        return push(stack_[sp_ - 1 - static_cast<std::size_t>(a.v)]);
      }
      case Op::Roll: {
        if (!pop_int(b) || !pop_int(a) || a.v < 0.0 || a.v > static_cast<double>(sp_)) return false;
        const auto n = static_cast<std::int64_t>(a.v);
        // Has to come before the remainders below, which would divide by zero.
        if (n == 0) return true;
        std::int64_t j = static_cast<std::int64_t>(std::fmod(b.v, static_cast<double>(n)));
        // Brings j into 0 .. n - 1. "1 2 3 3 1 roll" has j = 1 and leaves 3 1 2; with -1, j
        // becomes 2 and the result is 2 3 1.
        if (j < 0) j += n;
        // Rolling by j moves each of the top n values j places up, the
        // topmost wrapping round to the bottom.
        std::array<Value, kCalculatorStack> tmp;
        const std::size_t base = sp_ - static_cast<std::size_t>(n);
        for (std::int64_t i = 0; i < n; ++i) tmp[static_cast<std::size_t>((i + j) % n)] = stack_[base + static_cast<std::size_t>(i)];
        for (std::int64_t i = 0; i < n; ++i) stack_[base + static_cast<std::size_t>(i)] = tmp[static_cast<std::size_t>(i)];
        return true;
      }
      default: return false;
    }
  }

  // Only the slots below `sp_` hold values; the rest are uninitialised.
  std::array<Value, kCalculatorStack> stack_;
  std::size_t sp_ = 0;
};

}  // namespace

std::optional<Program> compile(BytesView text) { return Compiler(text).program(); }

bool run(const Program& program, std::span<const float> inputs, std::span<float> out) {
  Machine m;
  for (float x : inputs) {
    // Inputs enter as reals even when whole, so a program needs cvi before using one as an
    // integer. More inputs than the stack holds fail here.
    if (!m.push(real(x))) return false;
  }
  if (!m.execute(program) || m.depth() < out.size()) return false;
  // Values left beneath the wanted ones are ignored: a final stack of 5 7 9 with two outputs
  // starts at 1 and writes 7, then 9.
  const std::size_t first = m.depth() - out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Value& v = m.at(first + i);
    // Earlier elements of `out` may already be written when this fails, so its contents count only
    // after a true result.
    if (v.kind == Kind::Bool) return false;
    out[i] = static_cast<float>(v.v);
  }
  return true;
}

}  // namespace pagewren::core::colorspace::calculator
