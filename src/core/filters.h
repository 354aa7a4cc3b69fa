#pragma once
// Stream filters: turns the encoded bytes of a PDF stream into usable bytes.
//
// The five general filters (Flate, LZW, ASCIIHex, ASCII85, RunLength) are
// decoded here, each followed by the TIFF or PNG predictor its parameters
// announce. Decoding stops at the first image filter (DCT, JPX, JBIG2,
// CCITTFax): the bytes entering it are handed back with its canonical name
// for the image decoder. Every stage's output is bounded by
// Limits::max_decompressed_stream.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/object.h"

namespace pagewren::core::filters {

// The result of decode(): fully decoded bytes, or the bytes as they enter
// the first image filter together with that filter's canonical name.
struct DecodedStream {
  Bytes data;
  // Empty when fully decoded; otherwise "DCTDecode", "JPXDecode",
  // "JBIG2Decode" or "CCITTFaxDecode" (static text).
  std::string_view image_filter;
  // Set when a stage kept what it could of damaged data (a deflate stream
  // cut short, a PNG row missing its end): static text saying so.
  std::string_view warning;

  bool is_image() const { return !image_filter.empty(); }

  static DecodedStream decoded(Bytes b) { return DecodedStream{std::move(b), {}, {}}; }
  static DecodedStream image(Bytes b, std::string_view canonical_name) {
    return DecodedStream{std::move(b), canonical_name, {}};
  }
};

// One filter stage's kind.
enum class FilterKind : std::uint8_t { Flate, Lzw, AsciiHex, Ascii85, RunLength, Image, Crypt };

struct Filter {
  FilterKind kind = FilterKind::Flate;
  std::string_view image_name;  // Image only: the canonical name
};

// Classifies a filter name as written in a file (full name or abbreviation,
// case-sensitive); nullopt for an unknown name. "Crypt" is accepted.
std::optional<Filter> classify_filter_name(BytesView name);

// Resolves an indirect reference found in /Filter, /DecodeParms or the
// parameter entries the decoders read. Must return the final object (a
// reference returned is taken as a value of the wrong type).
using Resolver = std::function<Result<PdfObject>(ObjectRef)>;

// Decodes `data` through the filters of `dict` (/Filter, /DecodeParms or,
// when that key is absent, /DP). Without a resolver no entry is resolved and
// a reference where a filter name or parameters are expected is an error.
// A /Crypt stage without /Name, or with /Name /Identity, passes bytes through.
Result<DecodedStream> decode(const Dictionary& dict, BytesView data, const Limits& limits);
Result<DecodedStream> decode(const Dictionary& dict, BytesView data, const Limits& limits,
                             const Resolver& resolve);

// ---- stage decoders: bytes in, bytes out, output bounded by the limits ----

// FlateDecode: zlib format first, raw deflate as fallback. When both fail
// and the zlib pass inflated some bytes before its fault (data cut short, a
// bad Adler-32 checksum, damage later in the stream), those bytes are the
// result and `warning`, when given, receives a static text saying so;
// otherwise the zlib pass's error.
Result<Bytes> flate_decode(BytesView data, const Limits& limits, std::string_view* warning = nullptr);
// One inflation pass: zlib format (header and Adler-32 checked) when `zlib`
// is set, raw deflate otherwise. Output grows in steps of at most 64 KiB and
// never passes `max_out` + 1 bytes of storage. On a decode error `partial`,
// when given, receives the bytes inflated before it.
Result<Bytes> inflate(BytesView data, bool zlib, std::uint64_t max_out, Bytes* partial = nullptr);
// The zlib stream of `data` at compression level 6.
Bytes deflate_encode(BytesView data);
// The same at level 1: for content written in bulk as it is made (a
// generated document's pages), about half the time for a tenth more bytes.
Bytes deflate_encode_fast(BytesView data);

Result<Bytes> lzw_decode(BytesView data, bool early_change, const Limits& limits);
Result<Bytes> run_length_decode(BytesView data, const Limits& limits);
Result<Bytes> ascii85_decode(BytesView data, const Limits& limits);
Result<Bytes> ascii_hex_decode(BytesView data, const Limits& limits);

// ---- predictors ----

struct PredictorParams {
  std::uint64_t predictor = 1;  // 2 (TIFF) or 10..15 (PNG)
  std::uint64_t colors = 1;
  std::uint64_t bits_per_component = 8;  // 1, 2, 4, 8 or 16
  std::uint64_t columns = 1;

  // Saturating products.
  std::uint64_t bits_per_row() const;
  std::uint64_t row_bytes() const;
  std::uint64_t png_bytes_per_pixel() const;

  friend bool operator==(const PredictorParams&, const PredictorParams&) = default;
};

// The predictor a stage's parameters announce, or nullopt for none. Errors
// carry `filter_name` (e.g. "FlateDecode").
Result<std::optional<PredictorParams>> predictor_params(const Dictionary* params,
                                                        std::string_view filter_name);
// One non-negative integer parameter: `def` when absent or not an integer.
Result<std::uint64_t> predictor_int(const Dictionary& params, BytesView key, std::uint64_t def,
                                    std::string_view filter_name);
// Undoes the prediction; errors about the data carry the name "predictor".
// PNG data whose last row is short keeps that row's bytes too, undone by
// its tag over the bytes present; `warning`, when given, then receives a
// static text saying so.
Result<Bytes> apply_predictor(BytesView data, const PredictorParams& p, const Limits& limits,
                              std::string_view* warning = nullptr);
// The same, reusing `data`'s storage (PNG rows are compacted in place).
Status apply_predictor_in_place(Bytes& data, const PredictorParams& p, const Limits& limits,
                                std::string_view* warning = nullptr);
// Undoes the prediction of one row, for readers that take large images row
// by row: a PNG row (10..15) is its filter-type byte and row_bytes() bytes,
// undone into `out` with the previous output row `up` (null for the first
// row); a TIFF row (2) is row_bytes() bytes, undone into `out`. Filter
// "predictor" "invalid PNG row filter tag".
Status unpredict_row(const PredictorParams& p, const std::uint8_t* row, std::uint8_t* out, const std::uint8_t* up);

}  // namespace pagewren::core::filters
