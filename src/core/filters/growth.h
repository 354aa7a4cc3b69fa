#pragma once
// Output buffers of the stream decoders: they grow geometrically but never
// reserve storage past a cap, so a hostile stream cannot make a decoder
// allocate beyond the decompressed-stream bound.
#include <algorithm>
#include <cstdint>

#include "core/memory.h"
#include "core/object.h"

namespace pagewren::core::filters {

// Makes room for at least `need` bytes in `b`: twice the current capacity
// or `need`, whichever is more, but no more than `cap_limit` unless `need`
// itself is larger.
inline void grow_capacity(Bytes& b, std::uint64_t need, std::uint64_t cap_limit) {
  if (need <= b.capacity()) return;
  std::uint64_t target = std::max<std::uint64_t>(need, static_cast<std::uint64_t>(b.capacity()) * 2);
  target = std::max<std::uint64_t>(std::min(target, cap_limit), need);
  // std::string::reserve may round a request up to twice the old capacity;
  // an empty string takes the request as it is.
  Bytes fresh;
  reserve_large(fresh, static_cast<std::size_t>(target));
  fresh.append(b);
  b.swap(fresh);
}

// A decoder's output with the bound applied before every append.
class BoundedOut {
 public:
  BoundedOut(std::uint64_t bound, std::uint64_t size_hint) : bound_(bound) {
    reserve_large(buf_, static_cast<std::size_t>(std::min(bound, size_hint)));
  }

  // False (nothing appended) when the bytes would pass the bound.
  bool append(const char* p, std::size_t n) {
    if (!room(n)) return false;
    buf_.append(p, n);
    return true;
  }
  bool fill(char c, std::size_t n) {
    if (!room(n)) return false;
    buf_.append(n, c);
    return true;
  }
  bool push(char c) {
    if (!room(1)) return false;
    buf_.push_back(c);
    return true;
  }
  std::size_t size() const { return buf_.size(); }
  Bytes take() { return std::move(buf_); }

 private:
  bool room(std::uint64_t n) {
    const std::uint64_t need = static_cast<std::uint64_t>(buf_.size()) + n;
    if (need > bound_) return false;
    if (need > buf_.capacity()) grow_capacity(buf_, need, bound_);
    return true;
  }

  Bytes buf_;
  std::uint64_t bound_;
};

}  // namespace pagewren::core::filters
