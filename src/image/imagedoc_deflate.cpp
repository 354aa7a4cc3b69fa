// The zlib streams of generated image PDFs: deflate at level 6.
//
// Inputs below 16 MiB are compressed whole by libdeflate, which writes
// level 6 streams of zlib's size in well under half of zlib's time (and a
// fifth of it on the long matches of palette images). Larger inputs are cut
// into slices of at least 8 MiB compressed by zlib on up to four threads at
// once, which beats one libdeflate call when the cores are free:
// each slice is a raw deflate stream primed with the 32 KiB of input before
// it (so matches across the seam are not lost) and ended with a sync flush,
// which closes it on a byte boundary without marking the last block; the
// last slice finishes the stream. The slices joined behind one zlib header,
// followed by the Adler-32 of the whole input, form one ordinary zlib
// stream that any inflater reads. (libdeflate cannot be sliced this way: it
// takes no preset dictionary and always ends its stream.)
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "image/imagedoc.h"

namespace pagewren::image::imagedoc {

namespace {

constexpr int kLevel = 6;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinSlice = std::size_t{8} << 20;
constexpr unsigned kMaxThreads = 4;

struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string out;
  uLong adler = 1;
  bool ok = false;
};

// One slice as raw deflate; the last one finishes the stream.
void compress_slice(const std::uint8_t* data, Slice& slice, bool last) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  const std::size_t primed = std::min(slice.begin, kWindow);
  if (primed != 0 &&
      deflateSetDictionary(&z, data + slice.begin - primed, static_cast<uInt>(primed)) != Z_OK) {
    deflateEnd(&z);
    return;
  }
  const std::size_t size = slice.end - slice.begin;
  // A sync flush adds at most a few bytes to the bound.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(size)) + 16;
  try {
    slice.out.resize(bound);
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    return;
  }
  z.next_in = const_cast<Bytef*>(data + slice.begin);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(slice.out.data());
  z.avail_out = static_cast<uInt>(bound);
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  slice.ok = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
  slice.out.resize(z.total_out);
  deflateEnd(&z);
  slice.adler = adler32(1L, data + slice.begin, static_cast<uInt>(size));
}

core::Bytes compress_sliced(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<Slice> slices(count);
  const std::size_t step = bytes.size() / count;
  for (std::size_t i = 0; i < count; ++i) {
    slices[i].begin = i * step;
    slices[i].end = i + 1 == count ? bytes.size() : (i + 1) * step;
  }
  {
    std::vector<std::jthread> workers;
    workers.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
      const bool last = i + 1 == count;
      try {
        workers.emplace_back([&bytes, &slices, i, last] { compress_slice(bytes.data(), slices[i], last); });
      } catch (const std::system_error&) {
        compress_slice(bytes.data(), slices[i], last);  // no thread to be had: do it here
      }
    }
    compress_slice(bytes.data(), slices[0], false);
  }
  std::size_t total = 6;
  uLong adler = 1;
  for (const Slice& s : slices) {
    if (!s.ok) throw std::bad_alloc();  // deflate fails only when memory runs out
    total += s.out.size();
    adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.end - s.begin));
  }
  core::Bytes out;
  out.reserve(total);
  out += static_cast<char>(0x78);  // deflate, 32 KiB window
  out += static_cast<char>(0x9C);  // default level class; check bits
  for (Slice& s : slices) {
    out += s.out;
    std::string().swap(s.out);
  }
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Compressors kept for the next call: setting one up touches a few hundred
// KiB of tables, which costs more than compressing a small image. At most
// as many are kept as were ever in use at once.
class CompressorPool {
 public:
  Compressor take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Compressor c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    Compressor c(libdeflate_alloc_compressor(kLevel));
    if (!c) throw std::bad_alloc();
    return c;
  }
  void give_back(Compressor c) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::vector<Compressor> idle_;
};

core::Bytes compress_whole(std::span<const std::uint8_t> bytes) {
  static CompressorPool pool;
  Compressor c = pool.take();
  core::Bytes out;
  // The bound is filled in place, not zeroed first.
  out.resize_and_overwrite(libdeflate_zlib_compress_bound(c.get(), bytes.size()), [&](char* p, std::size_t n) {
    return libdeflate_zlib_compress(c.get(), bytes.data(), bytes.size(), p, n);
  });
  pool.give_back(std::move(c));
  if (out.empty()) throw std::bad_alloc();  // the bound always fits
  return out;
}

}  // namespace

core::Bytes zlib_compress(std::span<const std::uint8_t> bytes) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t by_size = bytes.size() / kMinSlice;
  const std::size_t count = std::clamp<std::size_t>(by_size, 1, std::min(kMaxThreads, hardware));
  if (count == 1) return compress_whole(bytes);
  return compress_sliced(bytes, count);
}

}  // namespace pagewren::image::imagedoc
