#pragma once
// The shipped recogniser's heaviest convolutions run in 8-bit integers.
// They are its pointwise ones at 240 and 480 channels and the three of its
// sequence neck: some three quarters of its arithmetic, which the
// runtime's 8-bit kernels do several times faster than its float ones. The other
// convolutions (depthwise, the squeeze-excite pairs, the thin early ones)
// stay float: there the passes that quantize and dequantize cost more than
// the arithmetic they spare.
//
// Each listed convolution quantizes its input and its output over the
// range of values measured on the float network: every line crop the
// engine made of three corpora (eight pages of a real manual at 300 dpi,
// three groff pages of 11-point Times, four pages of mixed Latin, Chinese,
// Japanese and Korean lines in six faces and five sizes), each tensor's
// lowest and highest 1e-5 of values left out; an output read only by a
// hard-swish starts at -3, below which hard-swish gives 0. Weights take
// one scale per output channel. On twenty real manual pages the
// recognised text keeps its accuracy against the typeset reference
// (bag-of-words F1 within 0.003, character accuracy within 0.001) and the
// engine reads about a third more pages per second on one core.
//
// The ranges belong to one network: they are used only for the file whose
// SHA-256 is the shipped recogniser's.
#include <cstdint>
#include <span>

#include "ocr/paddle/graph_simplify.h"
#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::rec_int8 {

// The convolutions of `bytes` to run in 8 bits: the table above for the
// shipped recogniser, none for any other model.
std::span<const simplify::Int8Conv> convs_for(ModelKind kind, std::span<const std::uint8_t> bytes);

}  // namespace pagewren::ocr::paddle::rec_int8
