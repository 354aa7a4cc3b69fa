/*
 * Keeps decoded object streams in a list ordered by use, with a map from container number to list
 * position. The list, the map and the byte total change together under the mutex, and drop is the
 * one place that removes a single entry from all three.
 */
#include "core/objstm_cache.h"

namespace pagewren::core {

namespace {

std::size_t footprint(const ObjectStream& os) {
  return os.data.size() + os.pairs.size() * sizeof(os.pairs[0]) + sizeof(ObjectStream);
}

}  // namespace

std::shared_ptr<const ObjectStream> ObjectStreamCache::find(std::uint32_t number, const PdfObject* container) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(number);
  if (it == index_.end()) return nullptr;
  if (it->second->container.get() != container) return nullptr;
  // Splicing relinks the node without moving it, so the iterator stored in the index stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->decoded;
}

void ObjectStreamCache::insert(std::uint32_t number, std::shared_ptr<const PdfObject> container,
                               std::shared_ptr<const ObjectStream> decoded) {
  const std::size_t bytes = footprint(*decoded);
  std::lock_guard lock(mutex_);
  // The old entry goes first, as emplace would leave an existing index entry unchanged.
  if (auto it = index_.find(number); it != index_.end()) drop(it->second);
  order_.push_front(Entry{number, std::move(container), std::move(decoded), bytes});
  index_.emplace(number, order_.begin());
  held_ += bytes;
  while (held_ > bound_ && order_.size() > 1) drop(std::prev(order_.end()));
}

void ObjectStreamCache::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  index_.clear();
  held_ = 0;
}

std::size_t ObjectStreamCache::held_bytes() {
  std::lock_guard lock(mutex_);
  return held_;
}

// The caller must hold the mutex. The list node is erased last because the two lines before it
// still read from it.
void ObjectStreamCache::drop(Order::iterator it) {
  held_ -= it->bytes;
  index_.erase(it->number);
  order_.erase(it);
}

}  // namespace pagewren::core
