// An OCR model's bytes through the graph rewrites the engine applies before
// the runtime sees them: protobuf fields of any length and nesting, tensors
// of any size claim, nodes wired any way, opset imports of any kind. What
// comes out rewritten is read again the same way. The 8-bit step is asked
// for the convolutions and matrix products of the seed models (the test
// fixtures' node names).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "ocr/paddle/graph_simplify.h"

using namespace pagewren::ocr::paddle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr simplify::Int8Conv kConvs[] = {
      {"y0_Conv", -3, 3, -9, 9}, {"y_Conv", -9, 9, -40, 40}, {"b1_conv_Conv", -1, 4, -3, 5}, {"scores_Conv", 0, 1, -4, 4}};
  static constexpr std::string_view kMatMuls[] = {"p_MatMul", "y_MatMul"};
  const std::span<const std::uint8_t> bytes(data, size);
  using Table = std::span<const simplify::Int8Conv>;
  using Names = std::span<const std::string_view>;
  for (const auto& [convs, matmuls] : {std::pair{Table(), Names()}, std::pair{Table(kConvs), Names(kMatMuls)}}) {
    const auto simpler = simplify::simplify_graph(bytes, convs, matmuls);
    if (simpler) {
      if (simpler->bytes.empty()) __builtin_trap();
      (void)simplify::simplify_graph(simpler->bytes, convs, matmuls);
    }
  }
  return 0;
}
