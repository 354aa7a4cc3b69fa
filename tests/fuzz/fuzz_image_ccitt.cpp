// The fax codec. The first byte chooses the coding and flags (bits 0-1:
// Group 4, Group 3 1-D or 2-D; bit 2 EncodedByteAlign; bit 3 BlackIs1;
// bit 4 EndOfBlock off; bit 5 a row count from the next byte), the next two
// the columns (1 to 65536); the rest is the data.
#include <cstddef>
#include <cstdint>

#include "image/bitpack_sink.h"
#include "image/ccitt.h"
#include "image/samples.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 4) return 0;
  image::FaxParams p;
  const std::uint8_t flags = raw[0];
  p.k = (flags & 3) == 0 ? -1 : (flags & 3) == 1 ? 0 : 4;
  p.encoded_byte_align = (flags & 4) != 0;
  p.black_is_1 = (flags & 8) != 0;
  p.end_of_block = (flags & 16) == 0;
  p.columns = (std::uint32_t{raw[1]} << 8 | raw[2]) + 1;
  p.rows = (flags & 32) != 0 ? raw[3] : 0;
  const core::BytesView data(reinterpret_cast<const char*>(raw + 4), size - 4);
  image::BitPackSink sink(p.columns, image::kMaxPixels / p.columns);
  (void)image::fax_decode(data, p, sink);
  return 0;
}
