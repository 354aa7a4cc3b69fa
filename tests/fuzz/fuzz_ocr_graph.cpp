// An OCR model's bytes through the graph rewrites the engine applies before
// the runtime sees them: protobuf fields of any length and nesting, tensors
// of any size claim, nodes wired any way, opset imports of any kind. What
// comes out rewritten is read again the same way. The 8-bit step is asked
// for the convolutions of the seed models (the test fixtures' node names).
#include <cstddef>
#include <cstdint>
#include <span>

#include "ocr/paddle/graph_simplify.h"

using namespace pagewren::ocr::paddle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr simplify::Int8Conv kConvs[] = {
      {"y0_Conv", -3, 3, -9, 9}, {"y_Conv", -9, 9, -40, 40}, {"b1_conv_Conv", -1, 4, -3, 5}, {"scores_Conv", 0, 1, -4, 4}};
  const std::span<const std::uint8_t> bytes(data, size);
  using Table = std::span<const simplify::Int8Conv>;
  for (const Table table : {Table(), Table(kConvs)}) {
    const auto simpler = simplify::simplify_graph(bytes, table);
    if (simpler) {
      if (simpler->bytes.empty()) __builtin_trap();
      (void)simplify::simplify_graph(simpler->bytes, table);
    }
  }
  return 0;
}
