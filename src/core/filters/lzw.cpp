// LZWDecode: the PDF variant of LZW (codes read most significant bit first,
// 9 to 12 bits wide, clear code 256, end-of-data code 257, optional early
// change of the code width).
//
// Every table entry is a byte string that was emitted once, so an entry is
// kept as the offset and length of that emission in the output buffer:
// nothing is copied into the table, and emitting a code is one append from
// the buffer to itself.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/filters.h"
#include "core/filters/growth.h"

namespace pagewren::core::filters {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEod = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableSize = 4096;
constexpr unsigned kMaxWidth = 12;

struct Entry {
  std::uint64_t offset = 0;  // where the string was emitted in the output
  std::uint32_t length = 0;  // at most 4096
};

// Reads codes of a given width, most significant bit first.
class BitReader {
 public:
  explicit BitReader(BytesView data) : p_(reinterpret_cast<const unsigned char*>(data.data())), end_(p_ + data.size()) {}

  // False when fewer than `width` bits remain.
  bool read(unsigned width, unsigned& code) {
    while (nbits_ < width) {
      if (p_ == end_) return false;
      acc_ = (acc_ << 8) | *p_++;
      nbits_ += 8;
    }
    nbits_ -= width;
    code = static_cast<unsigned>(acc_ >> nbits_) & ((1u << width) - 1);
    return true;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
};

unsigned width_for(unsigned next_code, bool early_change) {
  const unsigned v = next_code + (early_change ? 1u : 0u);
  unsigned w = 32 - static_cast<unsigned>(__builtin_clz(v));  // bit length of v
  if (w < 9) w = 9;
  return w > kMaxWidth ? kMaxWidth : w;
}

}  // namespace

Result<Bytes> lzw_decode(BytesView data, bool early_change, const Limits& limits) {
  if (data.empty()) return Bytes();

  const std::uint64_t bound = limits.max_decompressed_stream;
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bound, std::uint64_t(data.size()) * 3)));
  BoundedWriter writer(out, bound);

  // Appends out[offset, offset + length) to the output. Capacity is made
  // first, so the source range stays valid during the append.
  auto emit_copy = [&](std::uint64_t offset, std::uint64_t length) -> bool {
    if (out.size() + length <= bound) grow_capacity(out, out.size() + length, bound);
    return static_cast<bool>(writer.write(BytesView(out.data() + offset, length)));
  };
  auto emit_byte = [&](unsigned char c) -> bool {
    const char ch = static_cast<char>(c);
    if (out.size() + 1 <= bound) grow_capacity(out, out.size() + 1, bound);
    return static_cast<bool>(writer.write(BytesView(&ch, 1)));
  };

  std::array<Entry, kTableSize> table{};
  BitReader bits(data);
  unsigned next_code = kFirstFree;
  unsigned width = 9;
  bool have_prev = false;
  Entry prev;  // the previous emission

  for (;;) {
    unsigned code;
    if (!bits.read(width, code)) break;  // input ended before the end-of-data code
    if (code == kEod) return out;
    if (code == kClear) {
      next_code = kFirstFree;
      width = 9;
      have_prev = false;
      continue;
    }

    Entry cur;
    cur.offset = out.size();
    bool ok;
    if (code < 256) {
      cur.length = 1;
      ok = emit_byte(static_cast<unsigned char>(code));
    } else if (code < next_code && have_prev) {
      cur.length = table[code].length;
      ok = emit_copy(table[code].offset, table[code].length);
    } else if (code == next_code && have_prev && next_code < kTableSize) {
      // The string being defined by this very code: the previous string
      // followed by its own first byte.
      cur.length = prev.length + 1;
      ok = emit_copy(prev.offset, prev.length) && emit_byte(static_cast<unsigned char>(out[prev.offset]));
    } else {
      break;  // a code not in the table
    }
    if (!ok) break;

    if (have_prev && next_code < kTableSize) {
      // New entry: the previous string plus the first byte of this one,
      // which in the output is exactly the previous emission extended by one.
      table[next_code] = Entry{prev.offset, prev.length + 1};
      ++next_code;
      width = width_for(next_code, early_change);
    }
    prev = cur;
    have_prev = true;
  }

  if (writer.exceeded()) return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));
  return fail(CoreError::decode("LZWDecode", "corrupt or truncated LZW stream"));
}

}  // namespace pagewren::core::filters
