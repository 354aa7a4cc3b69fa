// An OCR model's bytes through the graph rewrites the engine applies before
// the runtime sees them: protobuf fields of any length and nesting, tensors
// of any size claim, nodes wired any way. What comes out rewritten is
// read again the same way.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ocr/paddle/graph_simplify.h"

using namespace pagewren::ocr::paddle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto simpler = simplify::simplify_graph(std::span(data, size));
  if (simpler) {
    if (simpler->bytes.empty()) __builtin_trap();
    (void)simplify::simplify_graph(simpler->bytes);
  }
  return 0;
}
