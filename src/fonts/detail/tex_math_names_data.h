#pragma once
// Generated table (tools/gen_tex_math_names.py). Internal to the fonts area.
#include <cstddef>

namespace pagewren::fonts::detail {

struct TexMathName {
  const char* name;
  char32_t code_point;
};

// The names of the math extension fonts and the few of the math symbol
// fonts that no Adobe list has, sorted by name in byte order.
extern const TexMathName kTexMathNames[134];

}  // namespace pagewren::fonts::detail
