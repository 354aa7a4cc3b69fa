#pragma once
// Deflating the image data of generated PDFs: one zlib stream at level 6
// per input, cut into slices that the workers of one process-wide pool
// compress at once (see imagedoc_deflate.cpp for how the slices join into
// one ordinary stream). A job is started when it is made and its bytes are
// taken once with get(); the input must stay in place until then, and a job
// dropped unfinished waits for its slices first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/object.h"

namespace pagewren::image::imagedoc {

// Slices are 256 KiB to 1 MiB: the input shared out over the workers, and
// an input under two of the smallest slices is deflated whole.
inline constexpr std::size_t kMinDeflateSlice = std::size_t{256} << 10;
inline constexpr std::size_t kMaxDeflateSlice = std::size_t{1} << 20;

// The number of slices an input of `size` bytes is cut into for `workers`
// workers.
std::size_t deflate_slice_count(std::size_t size, unsigned workers);

class DeflateJob {
 public:
  // Starts deflating `bytes` in as many slices as deflate_slice_count gives
  // for this machine, or in `slice_count` slices (at most one per byte).
  explicit DeflateJob(std::span<const std::uint8_t> bytes);
  DeflateJob(std::span<const std::uint8_t> bytes, std::size_t slice_count);
  DeflateJob(DeflateJob&&) noexcept = default;
  DeflateJob& operator=(DeflateJob&&) = delete;
  DeflateJob(const DeflateJob&) = delete;
  DeflateJob& operator=(const DeflateJob&) = delete;
  ~DeflateJob();

  // The zlib stream, once every slice is done. Once only. Throws
  // std::bad_alloc when memory ran out on the way.
  core::Bytes get();

 private:
  struct State;
  void wait();
  std::shared_ptr<State> state_;
};

}  // namespace pagewren::image::imagedoc
