#pragma once
// Values kept by their cost in bytes under a budget: the least recently
// used leave first when a new one does not fit. A value that costs more than
// the whole budget is kept alone in a slot of its own (replacing what was
// there, dropping nothing else), so one huge value asked for again and again
// stays while the peak stays one huge value; its owner releases the slot
// before making another value that may be as large.
//
// Plain bookkeeping: no lock (owners that share one lock it), values are
// held by copy (owners keep shared pointers).
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace pagewren::render {

template <class Key, class Value, class Hash = std::hash<Key>>
class ByteLru {
 public:
  explicit ByteLru(std::size_t budget) : budget_(budget) {}

  // The value under `key`, now the most recently used; null when not kept.
  const Value* find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return large_ && large_->key == key ? &large_->value : nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  // Keeps `value` at `cost` bytes in place of any value under `key`.
  void keep(const Key& key, Value value, std::size_t cost) {
    if (auto it = index_.find(key); it != index_.end()) {
      held_ -= it->second->cost;
      order_.erase(it->second);
      index_.erase(it);
    }
    if (cost > budget_) {
      large_ = Entry{key, std::move(value), cost};
      return;
    }
    while (!order_.empty() && held_ + cost > budget_) {
      held_ -= order_.back().cost;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Entry{key, std::move(value), cost});
    index_[key] = order_.begin();
    held_ += cost;
  }

  void drop_large() { large_.reset(); }
  std::size_t budget() const { return budget_; }
  // The cost of the values under the budget (the large slot not counted).
  std::size_t held() const { return held_; }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t cost = 0;
  };
  std::size_t budget_;
  std::size_t held_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::optional<Entry> large_;
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace pagewren::render
