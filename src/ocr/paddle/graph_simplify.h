#pragma once
// Rewrites of an ONNX model's graph that leave what it computes the same
// (up to float rounding) and spare the runtime passes over large feature
// maps. The shipped networks (convolution blocks of the LCNet kind) wrap
// every convolution in scalar affine steps and spell hard-swish as four
// element-wise nodes; the runtime fuses neither, and those passes cost as
// much as a third of recognition. Three rewrites:
//
//   - hard-swish, x * clip(x + 3, 0, 6) / 6 as Add, Clip, Mul and Div,
//     becomes HardSigmoid(x; 1/6, 1/2) and one Mul;
//   - a scalar affine step on a convolution's output, Conv -> Mul(s) ->
//     Add(b), is folded into the convolution: weights s*W, bias s*B + b;
//   - a scalar affine step on a convolution's input, Mul(s) -> Add(b) ->
//     Conv, is folded into it when it pads nothing: weights s*W, bias
//     B + b * (sum of each output channel's weights). A padded one pads
//     with zeros where the step would have left b: there the step becomes
//     one depthwise 1 x 1 convolution (weights s, bias b), which the
//     runtime keeps in its blocked layout, where the broadcast Mul and Add
//     had it reorder the tensor before and after.
//
// One more rewrite is asked for by name and does change the results a
// little: convolutions run in 8-bit integers. Each named convolution reads
// its input through QuantizeLinear and DequantizeLinear (unsigned 8 bits
// over the input's given range), its weights and bias through
// DequantizeLinear (signed 8 bits with a scale per output channel; 32-bit
// bias in steps of the input's times the weights'), and its output goes
// through QuantizeLinear and DequantizeLinear under the name it had: the
// form the runtime fuses into one 8-bit convolution. That takes standard
// opset 10 or later; a model at 9 moves to 10 when every node is one
// whose meaning did not change (its Slices then take their bounds as
// inputs). A convolution whose weights are shared, whose range is empty or
// not finite, or whose bias would not fit 32 bits is left float.
//
// Matrix products can be asked for by name too: a MatMul of a tensor and a
// constant K x N matrix (with the bias of the Add after it, N constants)
// becomes the runtime's DynamicQuantizeMatMul, the matrix in signed 8 bits
// with a scale per column, the tensor quantized over its own range at each
// run (so no range is given). A matrix that is shared or not finite is
// left float.
//
// A rewrite applies only where the pattern holds exactly: scalar float
// constants (rank 0 or 1) of the expected values, each intermediate tensor read by the
// next node alone, weights and biases that belong to that convolution
// alone. Anything else is left as it was.
//
// Hostile input: the bytes are read as protobuf wire format with every
// length checked against what is left; a model this reader cannot follow
// (truncated fields, groups, subgraphs, external tensor data, tensors that
// are not 32-bit floats where a value is needed) is returned unchanged, for
// the runtime to accept or refuse as it would the original. Works on a
// copy; no state, safe from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pagewren::ocr::paddle::simplify {

struct SimplifiedModel {
  std::vector<std::uint8_t> bytes;
  std::size_t hard_swishes = 0;    // four nodes made two
  std::size_t output_affines = 0;  // folded into the convolution before
  std::size_t input_affines = 0;   // folded into the convolution after
  std::size_t int8_convs = 0;      // run in 8-bit integers
  std::size_t int8_matmuls = 0;    // run in 8-bit integers
};

// A convolution to run in 8-bit integers, by node name, with the values
// its input and its output take on (measured on the float network, see
// int8_tables.h).
struct Int8Conv {
  std::string_view node;
  float input_min = 0, input_max = 0;
  float output_min = 0, output_max = 0;
};

// The rewritten model, or nothing when no rewrite applies or the bytes are
// not a model this reader follows. `int8_convs` and `int8_matmuls` name
// convolutions and matrix products to quantize (after the exact rewrites,
// by their node names).
std::optional<SimplifiedModel> simplify_graph(std::span<const std::uint8_t> model,
                                              std::span<const Int8Conv> int8_convs = {},
                                              std::span<const std::string_view> int8_matmuls = {});

}  // namespace pagewren::ocr::paddle::simplify
