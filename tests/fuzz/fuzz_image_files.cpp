// Image files over arbitrary data: the first byte picks the service (the
// PDF of the file, its profile, or its pixmaps) and the format hint; the
// rest is the file.
#include <cstddef>
#include <cstdint>

#include "fuzz_limits.h"
#include "image/imagedoc.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 1) return 0;
  const core::BytesView data(reinterpret_cast<const char*>(raw) + 1, size - 1);
  const auto hint = static_cast<image::imagedoc::ImageFormat>((raw[0] >> 2) % 7);
  switch (raw[0] & 3) {
    case 0: (void)image::imagedoc::image_to_pdf(data, hint, fuzz::kFuzzPixels); break;
    case 1: (void)image::imagedoc::image_profile(data, fuzz::kFuzzPixels); break;
    default: (void)image::imagedoc::decode_image(data, hint, fuzz::kFuzzPixels); break;
  }
  return 0;
}
