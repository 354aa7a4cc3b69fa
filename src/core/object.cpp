/*
 * Implements the sorted vector behind PDF dictionaries and equality for the value model. Lookup,
 * insertion and removal share one binary search, which is right only while the entries stay
 * strictly ascending by key, so from_entries establishes that order and set and remove preserve
 * it. Equality recurses: comparing two objects compares their variants, which for dictionaries and
 * streams leads back to the operators here.
 */
#include "core/object.h"

#include <algorithm>

namespace pagewren::core {

namespace {

// Finds the first entry whose key is not less than the given one, which is either the match or the
// place to insert it. Callers must still compare the key before using the result.
auto lower_bound_key(const std::vector<Dictionary::Entry>& v, BytesView key) {
  return std::lower_bound(v.begin(), v.end(), key,
                          [](const Dictionary::Entry& e, BytesView k) { return BytesView(e.first) < k; });
}

}  // namespace

// The input B=1, A=2, B=3 sorts to A=2, B=1, B=3, and the compaction then leaves A=2, B=3.
Dictionary Dictionary::from_entries(std::vector<Entry> entries) {
  Dictionary d;
  // Already strictly ascending (common for written files): take as is.
  bool sorted = true;
  // The comparison is strict, so a repeated key also counts as unsorted and reaches the compaction
  // below.
  for (std::size_t i = 1; i < entries.size() && sorted; ++i) sorted = entries[i - 1].first < entries[i].first;
  if (!sorted) {
    if (entries.size() <= 32) {
      // Small: a stable insertion sort, without the merge sort's buffer.
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!(entries[i].first < entries[i - 1].first)) continue;
        Entry e = std::move(entries[i]);
        std::size_t j = i;
        // Stops at an equal key instead of passing it, so duplicates keep their input order and
        // the last one can win.
        for (; j > 0 && e.first < entries[j - 1].first; --j) entries[j] = std::move(entries[j - 1]);
        entries[j] = std::move(e);
      }
    } else {
      // Stable by construction: equal keys are ordered by position. (Not
      // std::stable_sort: its temporary buffer trips AddressSanitizer's
      // alloc-dealloc check with this standard library.)
      std::vector<std::size_t> order(entries.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        const int c = entries[a].first.compare(entries[b].first);
        return c < 0 || (c == 0 && a < b);
      });
      std::vector<Entry> sorted_entries;
      sorted_entries.reserve(entries.size());
      for (std::size_t i : order) sorted_entries.push_back(std::move(entries[i]));
      entries = std::move(sorted_entries);
    }
    // Keep the last of each run of equal keys, compacting in place.
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Slots below out hold the kept entries with distinct keys, so a duplicate can only match
      // the last of them.
      if (out > 0 && entries[out - 1].first == entries[i].first) {
        entries[out - 1].second = std::move(entries[i].second);
      } else {
        // Until the first duplicate out equals i, and the entry would be moved onto itself.
        if (out != i) entries[out] = std::move(entries[i]);
        ++out;
      }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
  }
  d.entries_ = std::move(entries);
  return d;
}

const PdfObject* Dictionary::get(BytesView key) const {
  auto it = lower_bound_key(entries_, key);
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

PdfObject* Dictionary::get_mut(BytesView key) {
  // The cast is sound because this object is non-const here. The pointer leads into the vector, so
  // a later set or remove can invalidate it.
  return const_cast<PdfObject*>(static_cast<const Dictionary*>(this)->get(key));
}

void Dictionary::set(BytesView key, PdfObject value) {
  auto it = lower_bound_key(entries_, key);
  if (it != entries_.end() && it->first == key) {
    entries_[static_cast<std::size_t>(it - entries_.begin())].second = std::move(value);
    return;
  }
  // Inserting at the lower bound keeps the keys ascending; the entries behind it shift by one.
  entries_.emplace(entries_.begin() + (it - entries_.cbegin()), Name(key), std::move(value));
}

bool Dictionary::remove(BytesView key) {
  auto it = lower_bound_key(entries_, key);
  if (it != entries_.end() && it->first == key) {
    entries_.erase(entries_.begin() + (it - entries_.cbegin()));
    return true;
  }
  return false;
}

bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

const Bytes* PdfStream::held_bytes() const {
  if (auto* e = std::get_if<StreamEncoded>(&body)) return e->data.get();
  if (auto* d = std::get_if<StreamDecoded>(&body)) return d->data.get();
  return nullptr;
}

namespace {

// Bodies of different kinds are unequal even when their bytes agree, so an encoded body does not
// match a decoded one.
bool body_equal(const StreamBody& a, const StreamBody& b) {
  if (a.index() != b.index()) return false;
  if (auto* s = std::get_if<StreamSource>(&a)) return *s == std::get<StreamSource>(b);
  const Bytes* x = std::holds_alternative<StreamEncoded>(a) ? std::get<StreamEncoded>(a).data.get()
                                                            : std::get<StreamDecoded>(a).data.get();
  const Bytes* y = std::holds_alternative<StreamEncoded>(b) ? std::get<StreamEncoded>(b).data.get()
                                                            : std::get<StreamDecoded>(b).data.get();
  // A shared buffer is equal without reading its bytes; two null buffers are equal as well.
  if (x == y) return true;
  if (x == nullptr || y == nullptr) return false;
  return *x == *y;
}

}  // namespace

bool operator==(const PdfStream& a, const PdfStream& b) {
  return a.dict == b.dict && body_equal(a.body, b.body);
}

bool operator==(const PdfObject& a, const PdfObject& b) { return a.v_ == b.v_; }

}  // namespace pagewren::core
