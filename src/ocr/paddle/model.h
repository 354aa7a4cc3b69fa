#pragma once
// The models and dictionary of the in-process OCR engine.
//
// Three networks in ONNX form: text detection ("ppocrv5_det.onnx"), line
// orientation ("ppocrv5_cls.onnx") and recognition ("ppocrv5_rec.onnx"),
// read from the model directory:
//   SCANWICK_MODELS     the directory (default: "models" beside the module)
//   SCANWICK_REC_MODEL  the recognition model's path, used as is
//   SCANWICK_REC_DICT   a UTF-8 dictionary file (default: the embedded one)
// Each is read when first needed, by every engine anew.
//
// A `ModelSet` is the state of one engine, made per OCR request: the
// recogniser's dictionary and the models loaded so far, kept per input
// shape (detection per page size, recognition per width bucket, the
// classifier once). A loaded network serves every shape: it is loaded once
// per engine and shared by the shapes prepared from it.
//
// Locking: the shape caches are each behind a lock held only for a lookup
// or an insertion. Loading a network is serialised per kind (so the workers
// that all need the recogniser at once load it once, not once each); a
// failed load is not kept and the next use tries again. Prepared models are
// shared, reference-counted, and may be run from many threads at once.
//
// Hostile files: a model or dictionary path that is not a regular file (a
// FIFO, a directory, a device) is refused without being opened for
// reading; a model file past 1 GiB or a dictionary past 64 MiB is refused
// before it is read.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocr/paddle/error.h"
#include "ocr/paddle/image.h"

namespace pagewren::ocr::paddle {

enum class ModelKind : std::uint8_t { Detection, Classification, Recognition };

// The orientation classifier's input, 48 x 192: the size the shipped
// classifier was trained on (run on other sizes it turns upright lines).
inline constexpr std::uint32_t kClassifierHeight = 48;
inline constexpr std::uint32_t kClassifierWidth = 192;

// The first output of a model run, as 32-bit floats: a view of the values
// and what holds them (for the runtime, its output tensor, so a large
// output is read where the runtime wrote it, not copied).
struct ModelOutput {
  std::vector<std::int64_t> shape;
  std::span<const float> values;
  std::shared_ptr<const void> keep;

  // An output holding its own values.
  static ModelOutput owning(std::vector<std::int64_t> shape, std::vector<float> values) {
    auto held = std::make_shared<const std::vector<float>>(std::move(values));
    ModelOutput out;
    out.shape = std::move(shape);
    out.values = std::span<const float>(*held);
    out.keep = std::move(held);
    return out;
  }
};

// Why a run gave no float output: the run itself failed, or its first
// output is not a float tensor.
struct RunError {
  enum class Stage : std::uint8_t { Run, Output };
  Stage stage = Stage::Run;
  std::string message;
};

// A loaded network, ready to run on any input shape it accepts.
class Model {
 public:
  virtual ~Model() = default;
  // The declared shape of input 0 (-1 for a free dimension), and whether
  // its elements are 32-bit floats.
  virtual std::vector<std::int64_t> input_shape() const = 0;
  virtual bool input_is_float() const = 0;
  // Runs the model on one input tensor; the first output or why not.
  virtual std::expected<ModelOutput, RunError> run(const Tensor& input) const = 0;
};

// Where the networks come from: the files and the inference engine, or a
// test's fakes.
class ModelLoader {
 public:
  virtual ~ModelLoader() = default;
  virtual Result<std::shared_ptr<const Model>> load(ModelKind kind) const = 0;
};

// A network prepared for one input shape 1 x 3 x height x width.
struct PreparedModel {
  std::shared_ptr<const Model> model;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
};
using ModelHandle = std::shared_ptr<const PreparedModel>;

class ModelSet {
 public:
  ModelSet(std::vector<std::string> dictionary, std::shared_ptr<const ModelLoader> loader);

  // Recognition symbols: index = class number; entry 0 the blank ("").
  const std::vector<std::string>& dictionary() const { return dictionary_; }

  // Starts loading a kind's network on the task pool unless it is loaded
  // already, so that it is ready (or nearly) when first asked for; the
  // engine may be dropped meanwhile. A failure is not kept: the first real
  // use loads again and reports it.
  void load_ahead(ModelKind kind) const;

  Result<ModelHandle> det_model(std::uint32_t height, std::uint32_t width) const;
  Result<ModelHandle> cls_model() const;  // kClassifierHeight x kClassifierWidth
  Result<ModelHandle> rec_model(std::uint32_t width) const;  // 48 x width

 private:
  struct Cache {
    std::mutex lock;
    std::map<std::pair<std::uint32_t, std::uint32_t>, ModelHandle> shapes;
    std::mutex load_lock;  // held while the network loads
    std::shared_ptr<const Model> network;
    std::atomic<bool> loaded{false};
  };
  struct Caches {
    Cache det, cls, rec;
    Cache& of(ModelKind kind) {
      return kind == ModelKind::Detection ? det : kind == ModelKind::Classification ? cls : rec;
    }
  };
  Result<ModelHandle> prepared(ModelKind kind, std::uint32_t height, std::uint32_t width) const;
  static Result<std::shared_ptr<const Model>> network(Cache& cache, const ModelLoader& loader, ModelKind kind);

  std::vector<std::string> dictionary_;
  std::shared_ptr<const ModelLoader> loader_;
  // Shared with loads ahead that may outlive the engine.
  std::shared_ptr<Caches> caches_;
};

namespace model {

// The file name of a kind's model.
std::string_view file_name(ModelKind kind);

// The dictionary: SCANWICK_REC_DICT's file when set, else the embedded one.
Result<std::vector<std::string>> load_dictionary();
// Symbols of a dictionary text: split at every line feed (a carriage
// return stays part of its symbol), one trailing empty piece dropped,
// entry 0 replaced by the empty string.
std::vector<std::string> split_dictionary(std::string_view text);
// The embedded dictionary's text.
std::string_view embedded_dictionary();

// The directory the module was loaded from (where the runtime library and
// the default "models" directory are laid out).
std::string install_dir();
// The model directory: SCANWICK_MODELS when set, else install_dir()/models.
std::string model_dir();

// Reads one file whole, refusing what is not a regular file and files past
// `limit` bytes. The error is the system's text ("No such file or
// directory", "not a regular file", "larger than ...").
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path, std::uint64_t limit);

// The bytes of a model file in the model directory.
Result<std::vector<std::uint8_t>> read_model(std::string_view file_name);
// The path of a kind's model file, honouring SCANWICK_REC_MODEL.
std::string model_path(ModelKind kind);
// The bytes of a kind's model, honouring SCANWICK_REC_MODEL.
Result<std::vector<std::uint8_t>> read_model_of(ModelKind kind);

// Checks that a network takes the float input 1 x 3 x height x width
// (free dimensions accept any size) and prepares it for that shape.
Result<ModelHandle> optimize_model(std::shared_ptr<const Model> model, std::uint32_t height, std::uint32_t width);

// Runs a prepared model on a tensor of its shape.
std::expected<ModelOutput, RunError> run(const PreparedModel& model, const Tensor& input);

}  // namespace model

inline constexpr std::uint64_t kMaxModelBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxDictionaryBytes = std::uint64_t{64} << 20;

}  // namespace pagewren::ocr::paddle
