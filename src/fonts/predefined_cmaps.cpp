/*
 * Finds a CMap by name in the installed folders, parses it together with the parents it names, and
 * caches the result for the whole process. A lookup goes through Cache::get, which checks the name
 * and the cache, then Cache::load, which reads the file and calls get again for each parent. Names
 * that were not found are cached too, up to a limit.
 */
#include "fonts/predefined_cmaps.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace pagewren::fonts {
namespace {

#ifndef PAGEWREN_CMAP_DIR
#define PAGEWREN_CMAP_DIR "/usr/share/poppler/cMap"
#endif

struct Folder {
  const char* name;
  std::optional<CidCollection> collection;
};

// Searched in this order, and the first folder with a readable file of the name wins and sets the
// collection.
constexpr Folder kFolders[] = {
    {"Adobe-Japan1", CidCollection::Japan1}, {"Adobe-GB1", CidCollection::Gb1},
    {"Adobe-CNS1", CidCollection::Cns1},     {"Adobe-Korea1", CidCollection::Korea1},
    {"Adobe-KR", std::nullopt},              {"Adobe-Japan2", std::nullopt},
};

// Misses are remembered up to this many names, so that a document naming
// thousands of unknown CMaps cannot grow the cache without bound.
constexpr std::size_t kMaxRememberedMisses = 256;

// Without a slash a name cannot leave its folder, and the ban on a leading dot rules out "." and
// "..". "90ms-RKSJ-H" passes; "../x" does not.
bool file_name_like(std::string_view name) {
  if (name.empty() || name.size() > kMaxPredefinedNameLength || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The whole file, or nothing when it is missing, unreadable or too large.
std::optional<std::string> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string out;
  char buffer[16384];
  bool ok = true;
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart.
    if (n == 0) {
      ok = std::ferror(f) == 0;
      break;
    }
    // Tested before appending, so `out` never exceeds the limit; a file of exactly 4194304 bytes
    // is still accepted.
    if (out.size() + n > kMaxPredefinedCMapBytes) {
      ok = false;
      break;
    }
    out.append(buffer, n);
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

class Cache {
 public:
  std::shared_ptr<const PredefinedCMap> get(std::string_view name, int depth) {
    // The named CMap has depth 0 and parents up to depth 4 load. The limit also ends a usecmap
    // cycle, since a CMap being loaded is not yet in loaded_.
    if (!file_name_like(name) || depth > kMaxUseCMapDepth) return nullptr;
    const std::string key(name);
    {
      std::lock_guard lock(mutex_);
      if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    }
    // The lock must be free here: load calls get for parents, and locking a std::mutex twice in
    // one thread is not allowed.
    std::shared_ptr<const PredefinedCMap> found = load(key, depth);
    std::lock_guard lock(mutex_);
    // Another thread may have stored the name meanwhile; returning its entry lets all callers
    // share one object.
    if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    // A null entry is a remembered miss. After 256 of them, a new unknown name is searched on disk
    // each time, while CMaps that load are still stored.
    if (found || misses_ < kMaxRememberedMisses) {
      misses_ += found ? 0 : 1;
      loaded_.emplace(key, found);
    }
    return found;
  }

 private:
  std::shared_ptr<const PredefinedCMap> load(const std::string& name, int depth) {
    for (const Folder& folder : kFolders) {
      const auto text = read_file(std::string(PAGEWREN_CMAP_DIR) + "/" + folder.name + "/" + name);
      if (!text) continue;
      // Parents stay alive until the parse has copied their entries.
      std::vector<std::shared_ptr<const PredefinedCMap>> parents;
      const auto resolver = [&](std::string_view parent) -> const CMap* {
        if (parent == "Identity-H" || parent == "Identity-V" || parent == "Identity") return &fontdata::identity_cmap();
        auto p = get(parent, depth + 1);
        if (!p) return nullptr;
        parents.push_back(p);
        return &p->cmap;
      };
      auto out = std::make_shared<PredefinedCMap>();
      out->cmap = cmap::parse_cmap(std::string_view(*text), resolver);
      out->collection = folder.collection;
      return out;
    }
    return nullptr;
  }

  // Guards both loaded_ and misses_.
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const PredefinedCMap>> loaded_;
  std::size_t misses_ = 0;
};

}  // namespace

namespace fontdata {

std::shared_ptr<const PredefinedCMap> predefined_cmap(std::string_view name) {
  // Never destroyed: threads may still read CMaps while the process ends.
  static Cache* const cache = new Cache;
  return cache->get(name, 0);
}

}  // namespace fontdata
}  // namespace pagewren::fonts
