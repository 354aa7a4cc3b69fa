#pragma once
// CCITTFaxDecode: ITU-T T.4 (Group 3, one- and two-dimensional) and T.6
// (Group 4) fax data to a 1-bit gray image, decoded here into a BitPackSink.
//
// Hostile input: the row count is bounded while decoding (a row that would
// take the image past kMaxPixels stops it with the pixel-cap Limit), every
// row costs at least one bit of input, and work per row is linear in the
// row's codes and changes. At the first code that cannot be decoded the
// complete rows are kept and decoding stops; EOFB and RTC end the data.
#include <cstdint>

#include "core/object.h"
#include "core/store.h"
#include "image/bitpack_sink.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image {

struct FaxParams {
  std::uint32_t columns = 1728;
  std::uint32_t rows = 0;  // 0: until the data ends
  std::int64_t k = 0;      // < 0 Group 4; 0 Group 3 1-D; > 0 Group 3 mixed
  bool black_is_1 = false;
  bool encoded_byte_align = false;
  bool end_of_block = true;
  bool end_of_line = false;
};

enum class FaxOutcome : std::uint8_t {
  Done,      // ended by the row count, EOFB/RTC, the end of the data or a bad code
  Limited,   // the sink's row cap was reached
  NoMemory,  // the sink could not grow
};

// Decodes rows into the sink (white pixels 1 and black 0, or the reverse
// with black_is_1), up to params.rows rows when that is not 0.
FaxOutcome fax_decode(core::BytesView data, const FaxParams& params, BitPackSink& sink);

// The fax parameters of an image (/DecodeParms or /DP first, then the image
// dictionary), or Decode "CCITTFaxDecode" "invalid /Columns".
Result<FaxParams> ccitt_params(core::DocumentStore& store, const core::Dictionary& image);

// The codec: Decode "CCITTFaxDecode" "invalid /Columns", "no rows decoded",
// "fewer rows than declared", "CCITT decoder panicked"; Limit "image pixel
// count exceeds cap".
Result<DecodedImage> decode_ccitt(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image);

}  // namespace pagewren::image
