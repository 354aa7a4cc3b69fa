#pragma once
// Shared pieces of the in-process OCR engine's tests: scripted models
// behind the model seam, environment variables set for one test, images
// drawn from rectangles, and where the real runtime's models are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"
#include "ocr/paddle/onnx_runtime.h"

namespace pagewren::ocr::paddle::testing {

using RunFn = std::function<std::expected<ModelOutput, RunError>(const Tensor&)>;

// A model whose runs a test scripts; it records the shapes it was run on.
class FakeModel final : public Model {
 public:
  FakeModel(std::vector<std::int64_t> input, RunFn fn) : input_(std::move(input)), fn_(std::move(fn)) {}
  std::vector<std::int64_t> input_shape() const override { return input_; }
  bool input_is_float() const override { return true; }
  std::expected<ModelOutput, RunError> run(const Tensor& t) const override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      shapes_.push_back(t.shape);
    }
    return fn_(t);
  }
  std::vector<std::vector<std::int64_t>> shapes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return shapes_;
  }

 private:
  std::vector<std::int64_t> input_;
  RunFn fn_;
  mutable std::mutex lock_;
  mutable std::vector<std::vector<std::int64_t>> shapes_;
};

// Hands out the models a test set, and counts the loads of each kind.
class FakeLoader final : public ModelLoader {
 public:
  Result<std::shared_ptr<const Model>> load(ModelKind kind) const override {
    ++loads_[static_cast<int>(kind)];
    std::lock_guard<std::mutex> hold(lock_);
    auto it = models_.find(kind);
    if (it == models_.end()) return unsupported("no model of this kind in the test");
    return std::shared_ptr<const Model>(it->second);
  }
  void set(ModelKind kind, std::shared_ptr<FakeModel> model) {
    std::lock_guard<std::mutex> hold(lock_);
    models_[kind] = std::move(model);
  }
  int loads(ModelKind kind) const { return loads_[static_cast<int>(kind)].load(); }

 private:
  mutable std::mutex lock_;
  std::map<ModelKind, std::shared_ptr<FakeModel>> models_;
  mutable std::atomic<int> loads_[3] = {0, 0, 0};
};

inline ModelOutput output(std::vector<std::int64_t> shape, std::vector<float> values) {
  return ModelOutput::owning(std::move(shape), std::move(values));
}

// A detection model answering with the map `fn` makes for the input's
// height and width, as [1, 1, H, W].
inline std::shared_ptr<FakeModel> fake_det(std::function<std::vector<float>(std::int64_t h, std::int64_t w)> fn) {
  return std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, -1, -1}, [fn](const Tensor& t) {
    const std::int64_t h = t.shape[2], w = t.shape[3];
    return std::expected<ModelOutput, RunError>(output({1, 1, h, w}, fn(h, w)));
  });
}

// A detection model marking dark input pixels (red below the mean) as
// text with probability `p`; output shape `prefix` + [H, W].
inline std::shared_ptr<FakeModel> darkness_det(std::vector<std::int64_t> prefix = {1, 1}, float p = 1.0f) {
  return std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, -1, -1}, [=](const Tensor& t) {
    const std::int64_t h = t.shape[2], w = t.shape[3];
    std::vector<std::int64_t> shape = prefix;
    shape.push_back(h);
    shape.push_back(w);
    std::vector<float> values(static_cast<std::size_t>(h * w));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = t.values[k] < 0 ? p : 0.0f;
    const ModelOutput out = ModelOutput::owning(std::move(shape), std::move(values));
    return std::expected<ModelOutput, RunError>(out);
  });
}

// A classifier always giving (a, b).
inline std::shared_ptr<FakeModel> fake_cls(float a, float b) {
  return std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, 48, 192}, [a, b](const Tensor&) {
    return std::expected<ModelOutput, RunError>(output({1, 2}, {a, b}));
  });
}

// A recogniser whose output `fn` makes from the input.
inline std::shared_ptr<FakeModel> fake_rec(RunFn fn) {
  return std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, 48, -1}, std::move(fn));
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A width x height image of `value`, with the given rectangles
// (x0, y0, x1, y1) painted `ink`.
struct Bar {
  std::uint32_t x0, y0, x1, y1;
};
inline OcrImage image_with(std::uint32_t width, std::uint32_t height, const std::vector<Bar>& bars,
                           std::uint8_t value = 255, std::uint8_t ink = 0) {
  OcrImage image = OcrImage::filled(width, height, value);
  for (const Bar& b : bars)
    for (std::uint32_t y = b.y0; y < b.y1; ++y)
      for (std::uint32_t x = b.x0; x < b.x1; ++x) {
        std::uint8_t* p = image.at(x, y);
        p[0] = p[1] = p[2] = ink;
      }
  return image;
}

// The folder of the tiny test models (tests/support/ocr_models.py).
inline std::string fixture_models() { return PAGEWREN_OCR_FIXTURE_MODELS; }

// Why the real runtime cannot be used here, or empty when it can.
inline std::string runtime_missing() { return onnx::runtime_error(); }

// The shipped models beside the test programs, or empty when not laid out.
inline std::string shipped_models() {
  const std::string dir = model::install_dir() + "/models";
  return std::filesystem::exists(dir + "/ppocrv5_rec.onnx") ? dir : std::string();
}

#define PAGEWREN_NEED_RUNTIME()                                                                          \
  do {                                                                                                   \
    const std::string missing = ::pagewren::ocr::paddle::testing::runtime_missing();                     \
    if (!missing.empty()) GTEST_SKIP() << "ONNX Runtime unavailable (run scripts/install-deps): " << missing; \
  } while (0)

}  // namespace pagewren::ocr::paddle::testing
