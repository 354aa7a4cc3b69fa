// The zlib streams of generated image PDFs: deflate at level 6, inputs cut
// into slices compressed at once by the workers of one process-wide pool.
//
// Each slice is a raw deflate stream primed with the 32 KiB of input before
// it (so matches across the seam are not lost) and ended with a sync flush,
// which closes it on a byte boundary without marking the last block; the
// last slice finishes the stream. The slices joined behind one zlib header,
// followed by the Adler-32 of the whole input, form one ordinary zlib
// stream that any inflater reads. An input of one slice is deflated as one
// zlib stream as it is.
//
// The slices run on the process-wide task pool (platform/task_pool.h).
// The thread that waits for a job deflates the slices no worker has taken
// yet itself, so a job finishes even while every worker is busy elsewhere
// (or none can be started).
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "image/imagedoc.h"
#include "image/imagedoc_deflate.h"
#include "platform/task_pool.h"

namespace pagewren::image::imagedoc {

namespace {

constexpr int kLevel = 6;
constexpr int kMemLevel = 9;  // at level 6 a little faster on photographs, as small or smaller
constexpr std::size_t kWindow = 32768;

// ---- slices ----

struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string out;
  uLong adler = 1;
  bool ok = false;
};

// One slice as raw deflate; the last one finishes the stream. A lone slice
// is the whole zlib stream.
void compress_slice(const std::uint8_t* data, Slice& slice, bool last, bool lone) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, lone ? MAX_WBITS : -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return;
  const std::size_t primed = std::min(slice.begin, kWindow);
  if (primed != 0 &&
      deflateSetDictionary(&z, data + slice.begin - primed, static_cast<uInt>(primed)) != Z_OK) {
    deflateEnd(&z);
    return;
  }
  const std::size_t size = slice.end - slice.begin;
  // A sync flush adds at most a few bytes to the bound.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(size)) + 16;
  int status = Z_STREAM_ERROR;
  try {
    // Written by deflate alone: never cleared first.
    slice.out.resize_and_overwrite(bound, [&](char* out, std::size_t room) {
      z.next_in = const_cast<Bytef*>(data + slice.begin);
      z.avail_in = static_cast<uInt>(size);
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = static_cast<uInt>(room);
      status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      return static_cast<std::size_t>(z.total_out);
    });
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    return;
  }
  slice.ok = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
  deflateEnd(&z);
  if (!lone) slice.adler = adler32(1L, data + slice.begin, static_cast<uInt>(size));
}

}  // namespace

std::size_t deflate_slice_count(std::size_t size, unsigned workers) {
  if (size < 2 * kMinDeflateSlice) return 1;
  const std::size_t share = size / std::max(1u, workers);
  const std::size_t target = std::clamp(share, kMinDeflateSlice, kMaxDeflateSlice);
  return (size + target - 1) / target;
}

// A stream being deflated: its slices, and how many are still at work.
struct DeflateJob::State {
  std::span<const std::uint8_t> input;
  std::vector<Slice> slices;
  std::mutex lock;
  std::condition_variable done;
  std::size_t left = 0;
  std::atomic<std::size_t> next{0};  // the first slice no one has taken

  // Deflates the next slice no one has taken; false when none is left.
  bool run_one() {
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    const std::size_t count = slices.size();
    if (i >= count) return false;
    compress_slice(input.data(), slices[i], i + 1 == count, count == 1);
    std::lock_guard<std::mutex> hold(lock);
    if (--left == 0) done.notify_all();
    return true;
  }
};

DeflateJob::DeflateJob(std::span<const std::uint8_t> bytes) : DeflateJob(bytes, 0) {}

DeflateJob::DeflateJob(std::span<const std::uint8_t> bytes, std::size_t slice_count)
    : state_(std::make_shared<State>()) {
  if (slice_count == 0) slice_count = deflate_slice_count(bytes.size(), platform::task_pool_limit());
  const std::size_t count = std::clamp<std::size_t>(slice_count, 1, std::max<std::size_t>(1, bytes.size()));
  state_->input = bytes;
  state_->slices.resize(count);
  state_->left = count;
  const std::size_t step = bytes.size() / count;
  for (std::size_t i = 0; i < count; ++i) {
    state_->slices[i].begin = i * step;
    state_->slices[i].end = i + 1 == count ? bytes.size() : (i + 1) * step;
  }
  // One task per slice; each deflates whichever slice is next. Slices no
  // worker has taken when the job is waited for are deflated by the waiter.
  for (std::size_t i = 0; i < count; ++i) {
    bool queued = false;
    try {
      queued = platform::post_task([state = state_] { state->run_one(); });
    } catch (const std::bad_alloc&) {
    }
    if (!queued) break;
  }
}

DeflateJob::~DeflateJob() {
  if (state_) wait();
}

void DeflateJob::wait() {
  while (state_->run_one()) {
  }
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->done.wait(hold, [this] { return state_->left == 0; });
}

core::Bytes DeflateJob::get() {
  wait();
  State& s = *state_;
  for (const Slice& slice : s.slices)
    if (!slice.ok) throw std::bad_alloc();  // deflate fails only when memory runs out
  if (s.slices.size() == 1) {
    core::Bytes out = std::move(s.slices.front().out);
    out.shrink_to_fit();  // callers keep many of these at once
    return out;
  }
  std::size_t total = 6;
  uLong adler = 1;
  for (const Slice& slice : s.slices) {
    total += slice.out.size();
    adler = adler32_combine(adler, slice.adler, static_cast<z_off_t>(slice.end - slice.begin));
  }
  core::Bytes out;
  out.reserve(total);
  out += static_cast<char>(0x78);  // deflate, 32 KiB window
  out += static_cast<char>(0x9C);  // default level class; check bits
  for (Slice& slice : s.slices) {
    out += slice.out;
    std::string().swap(slice.out);
  }
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

core::Bytes zlib_compress(std::span<const std::uint8_t> bytes) { return DeflateJob(bytes).get(); }

}  // namespace pagewren::image::imagedoc
