// The JBIG2 codec. The first two bytes give the length of the global
// segments that follow them (when the top bit is set; none otherwise); the
// rest is the page data. Decoded as for an image of 1024 x 1024 pixels: an
// image's size bounds the work of its decoding, and a larger one only
// spends the fuzzer's time in the decoder's own loops.
#include <cstddef>
#include <cstdint>

#include "image/jbig2.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t header = (std::size_t{raw[0]} << 8 | raw[1]);
  const bool has_globals = (header & 0x8000) != 0;
  std::size_t length = header & 0x7FFF;
  if (length > size - 2) length = size - 2;
  const char* body = reinterpret_cast<const char*>(raw + 2);
  const core::Bytes globals(body, has_globals ? length : 0);
  const std::size_t skip = has_globals ? length : 0;
  (void)image::decode_jbig2_data(core::BytesView(body + skip, size - 2 - skip), has_globals ? &globals : nullptr,
                                 image::PageBound{1024, 1024});
  return 0;
}
