#include "ocr/paddle/onnx_runtime.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "ocr/paddle/graph_simplify.h"
#include "ocr/paddle/int8_tables.h"
#include "platform/shared_library.h"
#include "platform/task_pool.h"

#if PAGEWREN_HAVE_ONNXRUNTIME
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#endif

namespace pagewren::ocr::paddle::onnx {

namespace {

constexpr const char* kLibraryName = "libonnxruntime.so.1";

#if PAGEWREN_HAVE_ONNXRUNTIME

// The runtime of this process: the library, its API table and one
// environment. Built once, by the first thread that needs it; never torn
// down (sessions may outlive any static).
struct Runtime {
  platform::SharedLibrary* library = nullptr;
  Ort::Env* env = nullptr;
  std::string error;
};

const Runtime& runtime() {
  static const Runtime r = [] {
    Runtime rt;
    const std::string path = model::install_dir() + "/" + kLibraryName;
    rt.library = new platform::SharedLibrary(path.c_str());
    using GetApiBase = const OrtApiBase*();
    GetApiBase* get_base = nullptr;
    if (!rt.library->bind(get_base, "OrtGetApiBase")) {
      rt.error = "ONNX Runtime could not be loaded: " + rt.library->error();
      return rt;
    }
    const OrtApiBase* base = get_base();
    const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (api == nullptr) {
      rt.error = fill("ONNX Runtime {} at {} lacks API version {}",
                      {base != nullptr ? base->GetVersionString() : "?", path, std::to_string(ORT_API_VERSION)});
      return rt;
    }
    Ort::InitApi(api);
    try {
      // Quiet: every failure reaches the caller as an error of its own.
      rt.env = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "pagewren");
    } catch (const std::exception& e) {
      rt.error = std::string("ONNX Runtime could not start: ") + e.what();
    }
    return rt;
  }();
  return r;
}

class OrtModel final : public Model {
 public:
  OrtModel(Ort::Session session, std::string input_name, std::string output_name, std::vector<std::int64_t> shape,
           bool is_float)
      : session_(std::move(session)),
        input_name_(std::move(input_name)),
        output_name_(std::move(output_name)),
        shape_(std::move(shape)),
        is_float_(is_float) {}

  std::vector<std::int64_t> input_shape() const override { return shape_; }
  bool input_is_float() const override { return is_float_; }

  std::expected<ModelOutput, RunError> run(const Tensor& input) const override {
    try {
      const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      // The runtime reads the input, never writes it.
      Ort::Value in = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.values.data()),
                                                      input.values.size(), input.shape.data(), input.shape.size());
      const char* in_name = input_name_.c_str();
      const char* out_name = output_name_.c_str();
      // Session::Run may be called from many threads at once.
      std::vector<Ort::Value> outs =
          const_cast<Ort::Session&>(session_).Run(Ort::RunOptions{nullptr}, &in_name, &in, 1, &out_name, 1);
      if (outs.empty() || !outs.front().IsTensor())
        return std::unexpected(RunError{RunError::Stage::Output, "output 0 is not a tensor"});
      const Ort::TensorTypeAndShapeInfo info = outs.front().GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return std::unexpected(RunError{
            RunError::Stage::Output,
            fill("output 0 holds elements of type {}, not 32-bit floats",
                 {std::to_string(static_cast<int>(info.GetElementType()))})});
      ModelOutput out;
      out.shape = info.GetShape();
      const std::size_t count = info.GetElementCount();
      auto tensor = std::make_shared<Ort::Value>(std::move(outs.front()));
      out.values = std::span<const float>(tensor->GetTensorData<float>(), count);
      out.keep = std::move(tensor);
      return out;
    } catch (const std::exception& e) {
      return std::unexpected(RunError{RunError::Stage::Run, e.what()});
    }
  }

 private:
  Ort::Session session_;
  std::string input_name_;
  std::string output_name_;
  std::vector<std::int64_t> shape_;
  bool is_float_;
};

Ort::SessionOptions options_for(ModelKind kind) {
  Ort::SessionOptions options;
  const int threads = kind == ModelKind::Detection ? static_cast<int>(std::clamp(platform::task_pool_limit(), 1u, 4u)) : 1;
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  // The detector's threads spin between its operators while a run lasts
  // (each operator is short; waking sleeping threads for every one of them
  // costs a third of its parallel gain) and stop when it returns, since
  // the task pool's workers want the cores for the lines then.
  const bool detection = kind == ModelKind::Detection && threads > 1;
  options.AddConfigEntry("session.intra_op.allow_spinning", detection ? "1" : "0");
  if (detection) options.AddConfigEntry("session.force_spinning_stop", "1");
  return options;
}

// Errors of reading the bytes as a model (as opposed to preparing one that
// was read).
bool is_parse_failure(OrtErrorCode code) {
  return code == ORT_INVALID_PROTOBUF || code == ORT_NO_MODEL || code == ORT_INVALID_ARGUMENT;
}

Result<std::shared_ptr<const Model>> parse_as_is(std::span<const std::uint8_t> bytes, ModelKind kind) {
  const Runtime& rt = runtime();
  try {
    Ort::Session session(*rt.env, bytes.data(), bytes.size(), options_for(kind));
    if (session.GetInputCount() == 0 || session.GetOutputCount() == 0)
      return unsupported("paddle: failed to optimize model: the model has no input or no output");
    Ort::AllocatorWithDefaultOptions allocator;
    std::string input_name = session.GetInputNameAllocated(0, allocator).get();
    std::string output_name = session.GetOutputNameAllocated(0, allocator).get();
    const Ort::TypeInfo type = session.GetInputTypeInfo(0);
    std::vector<std::int64_t> shape;
    bool is_float = false;
    if (type.GetONNXType() == ONNX_TYPE_TENSOR) {
      const auto tensor = type.GetTensorTypeAndShapeInfo();
      shape = tensor.GetShape();
      is_float = tensor.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    }
    return std::shared_ptr<const Model>(std::make_shared<OrtModel>(std::move(session), std::move(input_name),
                                                                   std::move(output_name), std::move(shape), is_float));
  } catch (const Ort::Exception& e) {
    const char* stage = is_parse_failure(e.GetOrtErrorCode()) ? "failed to parse ONNX model" : "failed to optimize model";
    return unsupported(fill("paddle: {}: {}", {stage, e.what()}));
  } catch (const std::exception& e) {
    return unsupported(fill("paddle: failed to optimize model: {}", {e.what()}));
  }
}

Result<std::shared_ptr<const Model>> parse(std::span<const std::uint8_t> bytes, ModelKind kind) {
  const Runtime& rt = runtime();
  if (!rt.error.empty()) return unsupported("paddle: " + rt.error);
  if (bytes.empty()) return unsupported("paddle: failed to parse ONNX model: the file is empty");
  // The graph with its element-wise steps folded and, in the shipped
  // detector and recogniser, their heaviest convolutions (and the
  // recogniser's class scores) in 8 bits (graph_simplify.h, int8_tables.h);
  // should the runtime refuse that, the graph without the 8-bit step, then
  // the model as it came, so that its errors are the file's own.
  const int8_tables::Tables int8 = int8_tables::tables_for(kind, bytes);
  if (!int8.convs.empty() || !int8.matmuls.empty())
    if (std::optional<simplify::SimplifiedModel> quantized = simplify::simplify_graph(bytes, int8.convs, int8.matmuls))
      if (quantized->int8_convs + quantized->int8_matmuls > 0)
        if (Result<std::shared_ptr<const Model>> model = parse_as_is(quantized->bytes, kind)) return model;
  if (std::optional<simplify::SimplifiedModel> simpler = simplify::simplify_graph(bytes))
    if (Result<std::shared_ptr<const Model>> model = parse_as_is(simpler->bytes, kind)) return model;
  return parse_as_is(bytes, kind);
}

#else  // no ONNX Runtime in this build

Result<std::shared_ptr<const Model>> parse(std::span<const std::uint8_t>, ModelKind) {
  return unsupported(std::string("paddle: ONNX Runtime could not be loaded: ") + kLibraryName +
                     " was not found when this module was built");
}

#endif

// What identifies a model file's contents without reading it.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{path, st.st_dev, st.st_ino, st.st_size,
                      std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The networks parsed last, one per kind, shared by every engine of the
// process while their files stay the same.
struct ParsedNetworks {
  std::mutex lock;
  struct Entry {
    FileIdentity file;
    std::shared_ptr<const Model> model;
  };
  std::optional<Entry> of[3];
};

ParsedNetworks& parsed_networks() {
  static ParsedNetworks* networks = new ParsedNetworks;  // never torn down: sessions may outlive statics
  return *networks;
}

class FileLoader final : public ModelLoader {
 public:
  Result<std::shared_ptr<const Model>> load(ModelKind kind) const override {
    ParsedNetworks& cache = parsed_networks();
    const auto slot = static_cast<std::size_t>(kind);
    const std::optional<FileIdentity> before = identity_of(model::model_path(kind));
    if (before) {
      std::lock_guard<std::mutex> hold(cache.lock);
      if (cache.of[slot] && cache.of[slot]->file == *before) return cache.of[slot]->model;
    }
    Result<std::vector<std::uint8_t>> bytes = model::read_model_of(kind);
    if (!bytes) return fail(bytes.error());
    Result<std::shared_ptr<const Model>> parsed = parse(*bytes, kind);
    // Kept when the file did not change while it was read.
    if (parsed && before && identity_of(before->path) == before) {
      std::lock_guard<std::mutex> hold(cache.lock);
      cache.of[slot] = ParsedNetworks::Entry{*before, *parsed};
    }
    return parsed;
  }
};

}  // namespace

std::shared_ptr<const ModelLoader> file_loader() { return std::make_shared<FileLoader>(); }

Result<std::shared_ptr<const Model>> parse_onnx(std::span<const std::uint8_t> bytes, ModelKind kind) {
  return parse(bytes, kind);
}

std::string runtime_error() {
#if PAGEWREN_HAVE_ONNXRUNTIME
  return runtime().error;
#else
  return std::string(kLibraryName) + " was not found when this module was built";
#endif
}

}  // namespace pagewren::ocr::paddle::onnx
