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
#include <vector>

namespace pagewren::ocr::paddle::simplify {

struct SimplifiedModel {
  std::vector<std::uint8_t> bytes;
  std::size_t hard_swishes = 0;    // four nodes made two
  std::size_t output_affines = 0;  // folded into the convolution before
  std::size_t input_affines = 0;   // folded into the convolution after
};

// The rewritten model, or nothing when no rewrite applies or the bytes are
// not a model this reader follows.
std::optional<SimplifiedModel> simplify_graph(std::span<const std::uint8_t> model);

}  // namespace pagewren::ocr::paddle::simplify
