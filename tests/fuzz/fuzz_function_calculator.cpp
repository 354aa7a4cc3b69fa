// PostScript calculator functions. The input is the program text; a program
// that compiles is run with no inputs and with one, two and four inputs
// (edges and the middle of the unit range), asking for up to four outputs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/function_calculator.h"

using namespace pagewren::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const BytesView text(reinterpret_cast<const char*>(raw), size);
  auto program = colorspace::calculator::compile(text);
  if (!program) return 0;
  const std::vector<std::vector<float>> inputs = {{}, {0.5f}, {0.0f, 1.0f}, {1.0f, 0.25f, -3.0f, 1e30f}};
  for (const auto& in : inputs) {
    for (std::size_t outputs = 0; outputs <= 4; ++outputs) {
      std::vector<float> out(outputs);
      (void)colorspace::calculator::run(*program, in, out);
    }
  }
  return 0;
}
