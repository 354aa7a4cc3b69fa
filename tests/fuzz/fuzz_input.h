#pragma once
// Reading fuzz input as numbers for targets that build their inputs
// directly (not through a PDF): bytes, big-endian 16-bit values, and
// coordinates that are mostly ordinary and now and then a value the code
// must survive (NaN, infinity, +-1e300). Past the end every read gives 0.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace pagewren::fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return pos_ < size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t hi = byte();
    return static_cast<std::uint16_t>(hi << 8 | byte());
  }
  // A 16-bit value through `ordinary` unless it is one of the four highest,
  // which give NaN, infinity, -1e300 and 1e300.
  template <class Ordinary>
  double coord_with(Ordinary ordinary) {
    const std::uint16_t v = u16();
    switch (v) {
      case 0xFFFF: return std::numeric_limits<double>::quiet_NaN();
      case 0xFFFE: return std::numeric_limits<double>::infinity();
      case 0xFFFD: return -1e300;
      case 0xFFFC: return 1e300;
      default: return ordinary(v);
    }
  }
  // Mostly a coordinate between 0 and `span`.
  double coord(double span) {
    return coord_with([span](std::uint16_t v) { return span * v / 0xFFF0; });
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace pagewren::fuzz
