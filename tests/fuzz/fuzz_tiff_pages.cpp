// The TIFF container walk: every page rebuilt from arbitrary data.
#include <cstddef>
#include <cstdint>

#include "image/imagedoc.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  (void)image::imagedoc::tiff_pages(core::BytesView(reinterpret_cast<const char*>(raw), size));
  return 0;
}
