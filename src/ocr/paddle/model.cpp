/*
 * Loads and keeps one engine's networks, and finds and reads the files behind them. A request goes
 * to ModelSet::prepared, which looks up the input shape and, on a miss, gets the kind's network
 * through the loader and has optimize_model check it against that shape. The functions in
 * namespace model resolve environment variables and default paths and read files under a size
 * limit; the file loader gets its bytes from them. Each kind has two locks, load_lock for a whole
 * load and lock for the shape map, and no code here holds both at once.
 */
#include "ocr/paddle/model.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <filesystem>
#include <string>
#include <optional>

#include "core/embedded.h"
#include "core/utf8.h"
#include "platform/task_pool.h"

PAGEWREN_DECLARE_EMBEDDED(ocr_rec_dictionary)

namespace pagewren::ocr::paddle {

ModelSet::ModelSet(std::vector<std::string> dictionary, std::shared_ptr<const ModelLoader> loader)
    : dictionary_(std::move(dictionary)), loader_(std::move(loader)), caches_(std::make_shared<Caches>()) {}

// Static, with the cache and loader passed in, so that a background load can call it without a
// ModelSet. Threads that arrive during a load wait on load_lock and then find the network stored.
Result<std::shared_ptr<const Model>> ModelSet::network(Cache& cache, const ModelLoader& loader, ModelKind kind) {
  std::lock_guard<std::mutex> hold(cache.load_lock);
  if (cache.network) return cache.network;
  Result<std::shared_ptr<const Model>> loaded = loader.load(kind);
  if (loaded) {
    cache.network = *loaded;
    // Lets load_ahead see a finished load without waiting on load_lock. The flag is only a hint:
    // the pointer itself is read under the lock.
    cache.loaded.store(true, std::memory_order_release);
  }
  return loaded;
}

// Calls made before the first load ends may post several tasks; the later ones wait in network()
// and find the work done.
void ModelSet::load_ahead(ModelKind kind) const {
  if (caches_->of(kind).loaded.load(std::memory_order_acquire)) return;
  try {
    // The task holds its own references to the caches and the loader, never `this`, which may be
    // gone when it runs.
    platform::post_task([caches = caches_, loader = loader_, kind] {
      try {
        (void)network(caches->of(kind), *loader, kind);
      } catch (const std::exception&) {
        // Out of memory: the first real use tries again and reports it.
      }
    });
  } catch (const std::bad_alloc&) {
  }
}

Result<ModelHandle> ModelSet::prepared(ModelKind kind, std::uint32_t height, std::uint32_t width) const {
  Cache& cache = caches_->of(kind);
  const auto key = std::make_pair(height, width);
  {
    // Released at the end of this block, so that a slow load does not hold up lookups of shapes
    // already prepared.
    std::lock_guard<std::mutex> hold(cache.lock);
    if (auto it = cache.shapes.find(key); it != cache.shapes.end()) return it->second;
  }
  Result<std::shared_ptr<const Model>> net = network(cache, *loader_, kind);
  if (!net) return fail(net.error());
  Result<ModelHandle> handle = model::optimize_model(*net, height, width);
  if (!handle) return handle;
  std::lock_guard<std::mutex> hold(cache.lock);
  // Two threads may miss the same shape and both prepare it. try_emplace keeps the first handle,
  // and both threads return that one.
  return cache.shapes.try_emplace(key, *handle).first->second;
}

Result<ModelHandle> ModelSet::det_model(std::uint32_t height, std::uint32_t width) const {
  return prepared(ModelKind::Detection, height, width);
}

Result<ModelHandle> ModelSet::cls_model() const {
  return prepared(ModelKind::Classification, kClassifierHeight, kClassifierWidth);
}

Result<ModelHandle> ModelSet::rec_model(std::uint32_t width) const { return prepared(ModelKind::Recognition, 48, width); }

namespace model {

namespace {

std::string system_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, not always in the buffer.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

// A variable set to an empty value counts as set: the result is an empty string, not nullopt.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string join_path(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

}  // namespace

std::string_view file_name(ModelKind kind) {
  switch (kind) {
    case ModelKind::Detection: return "ppocrv5_det.onnx";
    case ModelKind::Classification: return "ppocrv5_cls.onnx";
    case ModelKind::Recognition: return "ppocrv5_rec.onnx";
  }
  return "";
}

std::string_view embedded_dictionary() {
  const std::span<const std::uint8_t> bytes = PAGEWREN_EMBEDDED(ocr_rec_dictionary);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// For example "x\na\nb\n" splits into "x", "a", "b" and "", and becomes "", "a", "b": the first
// line's text is discarded, but its place is kept so that "a" stays class 1. An empty text gives
// no symbols at all.
std::vector<std::string> split_dictionary(std::string_view text) {
  std::vector<std::string> symbols;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      symbols.emplace_back(text.substr(start));
      break;
    }
    symbols.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Only one piece goes, the one after a final line feed; further blank lines at the end remain as
  // symbols, since removing them would change the class count.
  if (symbols.back().empty()) symbols.pop_back();
  if (!symbols.empty()) symbols.front().clear();
  return symbols;
}

Result<std::vector<std::string>> load_dictionary() {
  const std::optional<std::string> path = env("SCANWICK_REC_DICT");
  if (!path) return split_dictionary(embedded_dictionary());
  auto bytes = read_file(*path, kMaxDictionaryBytes);
  std::string text;
  if (bytes) {
    text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Storing this as the read's error lets bad text and a failed read share the message below.
    if (!core::is_valid_utf8(text)) bytes = std::unexpected<std::string>("not valid UTF-8");
  }
  if (!bytes)
    return unsupported(fill("paddle: rec dictionary not found at {} ({}). Unset `{}` to use the embedded dictionary.",
                            {*path, bytes.error(), "SCANWICK_REC_DICT"}));
  return split_dictionary(text);
}

// Looks up the loaded object that contains this very function, so the answer follows the module
// and not the program that loaded it. The fallbacks are the program's own directory, then ".".
std::string install_dir() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&install_dir), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return std::filesystem::path(map->l_name).parent_path().string();
  }
  // Linked into the program itself.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string model_dir() {
  if (std::optional<std::string> dir = env("SCANWICK_MODELS")) return *dir;
  return join_path(install_dir(), "models");
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path, std::uint64_t limit) {
  // Not blocking: a FIFO opens at once (and is then refused) instead of
  // waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  // A directory can be opened read-only, so it is refused here, with the system's own text.
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected<std::string>("not a regular file");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated; a file of exactly `limit` bytes is accepted.
  if (size > limit) return std::unexpected(std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " bytes allowed");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the size taken from
  // fstat is reached. Bytes appended after that are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) break;  // the file shrank
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Result<std::vector<std::uint8_t>> read_model(std::string_view file_name) {
  const std::string path = join_path(model_dir(), file_name);
  auto bytes = read_file(path, kMaxModelBytes);
  if (!bytes)
    return unsupported(fill("paddle: OCR model {} not found at {} ({}). Set `{}` to the dir holding the PP-OCR `*.onnx` files.",
             {file_name, path, bytes.error(), "SCANWICK_MODELS"}));
  return std::move(*bytes);
}

// Must choose the same file as read_model_of: the file loader identifies its cached network by
// this path but reads the bytes through that function.
std::string model_path(ModelKind kind) {
  if (kind == ModelKind::Recognition)
    if (std::optional<std::string> path = env("SCANWICK_REC_MODEL")) return *path;
  return join_path(model_dir(), file_name(kind));
}

Result<std::vector<std::uint8_t>> read_model_of(ModelKind kind) {
  if (kind == ModelKind::Recognition) {
    // A path given this way is final: if it cannot be read, the error is returned and the model
    // directory is not tried.
    if (std::optional<std::string> path = env("SCANWICK_REC_MODEL")) {
      auto bytes = read_file(*path, kMaxModelBytes);
      if (!bytes)
        return unsupported(fill("paddle: rec model not found at {} ({}). Unset `{}` to use the bundled rec model.",
                                {*path, bytes.error(), "SCANWICK_REC_MODEL"}));
      return std::move(*bytes);
    }
  }
  return read_model(file_name(kind));
}

Result<ModelHandle> optimize_model(std::shared_ptr<const Model> network, std::uint32_t height, std::uint32_t width) {
  const std::vector<std::int64_t> declared = network->input_shape();
  const std::int64_t wanted[4] = {1, 3, height, width};
  bool fits = declared.size() == 4 && network->input_is_float();
  // With 48 x 192 wanted, a declared [-1, 3, 48, -1] fits and [1, 3, 48, 320] does not. Testing
  // `fits` first keeps the index within a shape of another rank.
  for (std::size_t k = 0; fits && k < 4; ++k) fits = declared[k] < 0 || declared[k] == wanted[k];
  if (!fits) {
    std::string dims;
    for (std::int64_t d : declared) dims += (dims.empty() ? "" : " x ") + (d < 0 ? std::string("?") : std::to_string(d));
    return unsupported(fill("paddle: failed to optimize model: input 0 is {} [{}], not float [1 x 3 x {} x {}]",
                            {network->input_is_float() ? "float" : "not float", dims, std::to_string(height),
                             std::to_string(width)}));
  }
  // The handle only shares the network and records the shape, so each further shape costs little.
  auto handle = std::make_shared<PreparedModel>();
  handle->model = std::move(network);
  handle->height = height;
  handle->width = width;
  return ModelHandle(std::move(handle));
}

// The input's shape is not compared with the handle's; matching them is up to the caller.
std::expected<ModelOutput, RunError> run(const PreparedModel& model, const Tensor& input) {
  return model.model->run(input);
}

}  // namespace model
}  // namespace pagewren::ocr::paddle
