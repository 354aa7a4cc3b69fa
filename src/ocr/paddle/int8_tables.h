#pragma once
// The shipped detector's and recogniser's heaviest convolutions run in
// 8-bit integers, which the runtime's kernels do several times faster than
// its float ones. The other convolutions (depthwise, the squeeze-excite
// pairs, the thin early ones) stay float: there the passes that quantize
// and dequantize cost more than the arithmetic they spare.
//  - Recogniser: its pointwise convolutions at 240 and 480 channels and the
//    three of its sequence neck, some three quarters of its arithmetic, and
//    its last matrix product (the class scores of each step), whose input
//    is quantized over its own range at each run.
//  - Detector: the pointwise convolutions of its backbone's last stages and
//    the convolutions of its feature pyramid that read the merged maps.
//
// Each listed convolution quantizes its input and its output over the
// range of values measured on the float network: every page (detector)
// and every line crop (recogniser) the engine made of three corpora (eight
// pages of a real manual at 300 dpi, three groff pages of 11-point Times,
// four pages of mixed Latin, Chinese, Japanese and Korean lines in six
// faces and five sizes), each tensor's lowest and highest 1e-5 of values
// left out; an output read only by a hard-swish starts at -3, below which
// hard-swish gives 0. Weights take one scale per output channel. On twenty
// real manual pages the recognised text keeps its accuracy against the
// typeset reference and the engine reads about 40% more pages per second
// on one core than in float.
//
// The ranges belong to one network each: they are used only for the file
// whose SHA-256 is that of the shipped model of its kind.
#include <cstdint>
#include <span>
#include <string_view>

#include "ocr/paddle/graph_simplify.h"
#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::int8_tables {

// What of a model runs in 8 bits.
struct Tables {
  std::span<const simplify::Int8Conv> convs;
  std::span<const std::string_view> matmuls;
};

// The tables above for the shipped detector or recogniser, none for any
// other model.
Tables tables_for(ModelKind kind, std::span<const std::uint8_t> bytes);

}  // namespace pagewren::ocr::paddle::int8_tables
