#pragma once
// The store's cache of decoded object streams: the decoded data and the
// parsed header of recently used containers, so that loading every member
// of an object stream decodes it once rather than once per member.
//
// Bounded by bytes (decoded data plus header pairs): inserting past the
// bound drops the least recently used containers; the newest one stays even
// when it alone exceeds the bound, as its member loads are under way.
//
// An entry remembers the container object it was decoded from. A lookup
// with another container object (the number was edited, undone or read
// again after a password) misses, so an entry never outlives the object it
// came from; `clear` drops everything (with the object cache).
//
// Locking: one mutex of its own, held only inside these calls; callers hold
// no store lock while calling.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/object.h"
#include "core/objstm.h"
#include "core/seeded_hash.h"

namespace pagewren::core {

class ObjectStreamCache {
 public:
  static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;

  explicit ObjectStreamCache(std::size_t bound = kDefaultBound) : bound_(bound) {}
  ObjectStreamCache(const ObjectStreamCache&) = delete;
  ObjectStreamCache& operator=(const ObjectStreamCache&) = delete;

  // The decoded stream of container `number` when it was decoded from
  // `container` (compared by identity), or null.
  std::shared_ptr<const ObjectStream> find(std::uint32_t number, const PdfObject* container);
  // Keeps `decoded` for container `number`, replacing an older entry.
  void insert(std::uint32_t number, std::shared_ptr<const PdfObject> container,
              std::shared_ptr<const ObjectStream> decoded);
  void clear();

  // Bytes held; for tests.
  std::size_t held_bytes();

 private:
  struct Entry {
    std::uint32_t number;
    std::shared_ptr<const PdfObject> container;
    std::shared_ptr<const ObjectStream> decoded;
    std::size_t bytes;
  };
  using Order = std::list<Entry>;  // most recently used first

  void drop(Order::iterator it);

  std::mutex mutex_;
  std::size_t bound_;
  std::size_t held_ = 0;
  Order order_;
  std::unordered_map<std::uint32_t, Order::iterator, SeededHash> index_;
};

}  // namespace pagewren::core
