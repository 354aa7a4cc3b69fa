#pragma once
// The networks on ONNX Runtime. The runtime library (libonnxruntime.so.1)
// is laid out beside the module and opened on first use, so importing the
// module never maps it; when it is missing, loading a model fails with an
// error that names it. One runtime environment serves the process.
//
// Threads: a detection model runs on up to four threads of the runtime's
// own; the classifier and the recogniser on the calling thread alone (they
// run on the task pool's workers, many at once).
#include <cstdint>
#include <memory>
#include <span>

#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::onnx {

// The loader of the engine: the model files (model.h), parsed and prepared
// by the runtime. Parsing a network costs far more than a page's use of it,
// so the network parsed last from each kind's file is kept for the process
// and handed to every later engine while that file (its path, inode, size
// and modification time) stays the same; the environment is still read and
// the file still looked at for every engine.
std::shared_ptr<const ModelLoader> file_loader();

// Parses an ONNX model with the runtime, set up for `kind`. The graph is
// first rewritten where that keeps its results (graph_simplify.h), and the
// shipped detector's and recogniser's heaviest convolutions (and the
// recogniser's class scores) are put in 8 bits (int8_tables.h); should the
// runtime refuse the rewritten graph, the model is parsed without the 8-bit
// step, then as it came.
// Errors:
// "paddle: failed to parse ONNX model: {}" for bytes that are no model,
// "paddle: failed to optimize model: {}" for one the runtime cannot
// prepare, and the runtime's absence.
Result<std::shared_ptr<const Model>> parse_onnx(std::span<const std::uint8_t> bytes, ModelKind kind);

// Empty when the runtime library loads, else why not.
std::string runtime_error();

}  // namespace pagewren::ocr::paddle::onnx
