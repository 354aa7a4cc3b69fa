// The DCT (JPEG) codec over arbitrary data, without and with a /Decode
// array (which switches the CMYK inversion off).
#include <cstddef>
#include <cstdint>

#include "fuzz_image_codecs.h"
#include "image/dct.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const core::BytesView data(reinterpret_cast<const char*>(raw), size);
  core::DocumentStore& store = fuzz::image_store();
  (void)image::dct::decode_dct(store, data, core::Dictionary());
  core::Dictionary decode;
  core::Array numbers;
  for (int i = 0; i < 8; ++i) numbers.push_back(core::PdfObject(i % 2 == 0 ? 1 : 0));
  decode.set("Decode", core::PdfObject(std::move(numbers)));
  (void)image::dct::decode_dct(store, data, decode);
  (void)image::dct::has_adobe_app14(data);
  return 0;
}
