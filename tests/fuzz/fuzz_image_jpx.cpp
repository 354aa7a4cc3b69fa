// The JPEG 2000 codec over arbitrary data (JP2 files and codestreams).
#include <cstddef>
#include <cstdint>

#include "image/jpx.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  (void)image::decode_jpx(core::BytesView(reinterpret_cast<const char*>(raw), size));
  return 0;
}
