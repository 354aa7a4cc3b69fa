// FlateDecode through zlib, and the one compressor of the system.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "core/filters.h"
#include "core/filters/growth.h"

namespace pagewren::core::filters {

namespace {

constexpr std::size_t kWindow = 65536;
constexpr std::string_view kFlate = "FlateDecode";

struct InflateStream {
  z_stream z{};
  bool live = false;
  explicit InflateStream(bool zlib) {
    live = inflateInit2(&z, zlib ? MAX_WBITS : -MAX_WBITS) == Z_OK;
  }
  ~InflateStream() {
    if (live) inflateEnd(&z);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
};

}  // namespace

Result<Bytes> inflate(BytesView data, bool zlib, std::uint64_t max_out, Bytes* partial) {
  InflateStream s(zlib);
  if (!s.live) return fail(CoreError::decode(kFlate, "corrupt deflate stream"));

  // The output never holds more than max_out + 1 bytes: one byte past the
  // bound is enough to know the bound was passed.
  const std::uint64_t storage_cap = max_out == std::numeric_limits<std::uint64_t>::max() ? max_out : max_out + 1;
  Bytes out;
  // First guess: a few times the input, small for small streams.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      storage_cap, std::max<std::uint64_t>(1024, std::min<std::uint64_t>(data.size(), kWindow * 64) * 4))));

  const auto broken = [&](std::string_view message) {
    if (partial != nullptr) *partial = std::move(out);
    return fail(CoreError::decode(kFlate, message));
  };

  const auto* in = reinterpret_cast<const Bytef*>(data.data());
  std::size_t in_left = data.size();
  for (;;) {
    std::size_t size = out.size();
    if (size >= storage_cap) return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));
    if (size == out.capacity()) grow_capacity(out, size + 1, storage_cap);
    const std::size_t window = static_cast<std::size_t>(
        std::min<std::uint64_t>({kWindow, out.capacity() - size, storage_cap - size}));

    const uInt feed = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    s.z.next_in = const_cast<Bytef*>(in);
    s.z.avail_in = feed;
    int status = Z_OK;
    std::size_t wrote = 0;
    out.resize_and_overwrite(size + window, [&](char* p, std::size_t) {
      s.z.next_out = reinterpret_cast<Bytef*>(p + size);
      s.z.avail_out = static_cast<uInt>(window);
      status = ::inflate(&s.z, Z_NO_FLUSH);
      wrote = window - s.z.avail_out;
      return size + wrote;
    });
    const std::size_t consumed = feed - s.z.avail_in;
    in += consumed;
    in_left -= consumed;

    if (out.size() > max_out) return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));
    switch (status) {
      case Z_STREAM_END:
        return out;
      case Z_OK:
      case Z_BUF_ERROR:
        if (consumed == 0 && wrote == 0) return broken("truncated deflate stream");
        break;
      default:  // Z_NEED_DICT, Z_DATA_ERROR, Z_MEM_ERROR, Z_STREAM_ERROR
        return broken("corrupt deflate stream");
    }
  }
}

Result<Bytes> flate_decode(BytesView data, const Limits& limits, std::string_view* warning) {
  if (data.empty()) return Bytes();
  Bytes first_part;
  auto first = inflate(data, true, limits.max_decompressed_stream, &first_part);
  if (first || first.error().kind == CoreErrorKind::LimitExceeded) return first;
  // Some writers leave out the zlib wrapper: try the same bytes as raw deflate.
  auto second = inflate(data, false, limits.max_decompressed_stream);
  if (second || second.error().kind == CoreErrorKind::LimitExceeded) return second;
  // A zlib stream cut short or failing only its checksum still holds the
  // data inflated before the fault: keep it, as other readers do, and say
  // so. A stream that yields nothing stays an error, and so does one read
  // as raw deflate, which any bytes start well enough to give a few.
  if (!first_part.empty()) {
    if (warning != nullptr) {
      *warning = first.error().message == "truncated deflate stream"
                     ? "FlateDecode: truncated deflate stream; the data inflated so far is kept"
                     : "FlateDecode: corrupt deflate stream; the data inflated before the fault is kept";
    }
    return first_part;
  }
  return first;
}

namespace {

Bytes deflate_at(BytesView data, int level) {
  uLong bound = compressBound(static_cast<uLong>(data.size()));
  Bytes out;
  int status = Z_OK;
  out.resize_and_overwrite(bound, [&](char* p, std::size_t n) {
    uLongf len = static_cast<uLongf>(n);
    status = compress2(reinterpret_cast<Bytef*>(p), &len, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size()), level);
    return status == Z_OK ? static_cast<std::size_t>(len) : 0;
  });
  // compress2 into a compressBound-sized buffer fails only when memory runs out.
  if (status != Z_OK) throw std::bad_alloc();
  // Give back the bound's slack: callers keep many of these at once (every
  // image of a generated PDF until it is written).
  out.shrink_to_fit();
  return out;
}

}  // namespace

Bytes deflate_encode(BytesView data) { return deflate_at(data, 6); }

Bytes deflate_encode_fast(BytesView data) { return deflate_at(data, 1); }

}  // namespace pagewren::core::filters
