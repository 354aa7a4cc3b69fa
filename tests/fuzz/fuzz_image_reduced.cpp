// Images read averaged down (too large to decode whole): the first byte
// picks the block factor, then an image dictionary, the line "\nDATA\n" and
// the stored bytes (unfiltered or deflated, with or without a predictor).
#include <cstddef>
#include <cstdint>

#include "fuzz_image_codecs.h"
#include "image/reduced.h"

using namespace pagewren;

namespace {

std::uint64_t dict_int(const core::Dictionary& d, const char* key, const char* abbreviation) {
  const core::PdfObject* v = d.get(key);
  if (v == nullptr) v = d.get(abbreviation);
  const auto n = v != nullptr ? v->as_int() : std::nullopt;
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t factor = 1 + raw[0] % 16;
  const auto [dict, data] =
      fuzz::split_dict(core::BytesView(reinterpret_cast<const char*>(raw) + 1, size - 1));
  // The reader holds the reduced image and one input row: both kept small
  // here so that the fuzzer's memory limit is not what ends a run.
  const std::uint64_t w = dict_int(dict, "Width", "W"), h = dict_int(dict, "Height", "H");
  if (w > (1u << 20) || ((w + factor - 1) / factor) * ((h + factor - 1) / factor) > fuzz::kFuzzPixels) return 0;
  (void)image::codecs::decode_reduced(fuzz::image_store(), dict, data, factor);
  (void)image::codecs::factor_within_cap(w, h);
  return 0;
}
