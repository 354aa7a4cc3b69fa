// The JPEG 2000 codec over arbitrary data (JP2 files and codestreams).
//
// A codestream may declare an image of up to the library's pixel cap in a
// few hundred bytes; decoding one that large is bounded but takes seconds
// under the sanitizers and hides the inputs that matter in the fuzzer's
// time budget, so inputs declaring more samples than kMaxFuzzSamples are
// passed by.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/jpx.h"

using namespace pagewren;

namespace {

constexpr std::uint64_t kMaxFuzzSamples = std::uint64_t{1} << 22;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The most samples any codestream in the input declares: each start of
// codestream (FF4F) followed by its size marker (FF51) gives the image
// area times the component count. Every such pair is looked at, wherever
// it stands (a JP2 file holds its codestream in a box).
std::uint64_t declared_samples(const std::uint8_t* data, std::size_t size) {
  std::uint64_t most = 0;
  for (std::size_t i = 0; i + 4 + 38 <= size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0x4F || data[i + 2] != 0xFF || data[i + 3] != 0x51) continue;
    const std::uint8_t* siz = data + i + 4;  // Lsiz, Rsiz, then the sizes
    const std::uint32_t x = be32(siz + 4), y = be32(siz + 8), x0 = be32(siz + 12), y0 = be32(siz + 16);
    const std::uint64_t w = x > x0 ? x - x0 : 0, h = y > y0 ? y - y0 : 0;
    const std::uint64_t comps = std::max<std::uint32_t>((std::uint32_t{siz[36]} << 8) | siz[37], 1);
    // (An area past the cap is enough to know: the product could overflow.)
    const std::uint64_t area = w * h;
    most = std::max(most, area > kMaxFuzzSamples ? area : area * comps);
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (declared_samples(raw, size) > kMaxFuzzSamples) return 0;
  (void)image::decode_jpx(core::BytesView(reinterpret_cast<const char*>(raw), size));
  return 0;
}
