// TIFF (2) and PNG (10..15) predictors applied after a decoding stage.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/filters.h"
#include "core/numeric.h"

namespace pagewren::core::filters {

namespace {

constexpr std::string_view kPredictor = "predictor";

std::uint64_t ceil_div8(std::uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

using u8 = unsigned char;

// Sample `i` of a row of `bpc`-bit samples packed most significant bit first.
inline unsigned get_sample(const u8* row, std::uint64_t i, unsigned bpc) {
  const std::uint64_t bit = i * bpc;
  const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bpc) - 1);
}

inline void set_sample(u8* row, std::uint64_t i, unsigned bpc, unsigned v) {
  const std::uint64_t bit = i * bpc;
  const unsigned shift = 8 - bpc - static_cast<unsigned>(bit % 8);
  const unsigned mask = ((1u << bpc) - 1) << shift;
  row[bit / 8] = static_cast<u8>((row[bit / 8] & ~mask) | ((v << shift) & mask));
}

void tiff_row(u8* row, std::size_t row_bytes, const PredictorParams& p) {
  const std::size_t colors = static_cast<std::size_t>(p.colors);
  switch (p.bits_per_component) {
    case 8:
      for (std::size_t i = colors; i < row_bytes; ++i) row[i] = static_cast<u8>(row[i] + row[i - colors]);
      return;
    case 16: {
      const std::size_t samples = row_bytes / 2;
      for (std::size_t i = colors; i < samples; ++i) {
        const unsigned cur = (unsigned(row[2 * i]) << 8) | row[2 * i + 1];
        const unsigned left = (unsigned(row[2 * (i - colors)]) << 8) | row[2 * (i - colors) + 1];
        const unsigned v = (cur + left) & 0xFFFF;
        row[2 * i] = static_cast<u8>(v >> 8);
        row[2 * i + 1] = static_cast<u8>(v);
      }
      return;
    }
    default: {  // 1, 2 or 4 bits
      const unsigned bpc = static_cast<unsigned>(p.bits_per_component);
      const unsigned mod_mask = (1u << bpc) - 1;
      const std::uint64_t samples = p.colors * p.columns;  // fits: row_bytes <= input length
      for (std::uint64_t i = colors; i < samples; ++i)
        set_sample(row, i, bpc, (get_sample(row, i, bpc) + get_sample(row, i - colors, bpc)) & mod_mask);
      const std::uint64_t used = samples * bpc;
      if (used % 8 != 0) row[used / 8] &= static_cast<u8>(0xFF00u >> (used % 8));
      return;
    }
  }
}

inline u8 paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  if (pb <= pc) return static_cast<u8>(b);
  return static_cast<u8>(c);
}

// Un-filters one PNG row from `src` into `dst` (dst <= src; they may share
// storage as long as dst never runs ahead of src). `up` is the previous
// output row, or nullptr for the first row.
template <bool HasUp>
void png_row(u8 tag, const u8* src, u8* dst, const u8* up, std::size_t n, std::size_t bpp) {
  auto upv = [&](std::size_t i) -> unsigned { return HasUp ? up[i] : 0u; };
  switch (tag) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
      break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<u8>(src[i] + (i >= bpp ? dst[i - bpp] : 0));
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<u8>(src[i] + upv(i));
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? dst[i - bpp] : 0u;
        dst[i] = static_cast<u8>(src[i] + ((left + upv(i)) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? dst[i - bpp] : 0;
        const int b = static_cast<int>(upv(i));
        const int c = (i >= bpp) ? static_cast<int>(upv(i - bpp)) : 0;
        dst[i] = static_cast<u8>(src[i] + paeth(a, b, c));
      }
      break;
  }
}

}  // namespace

std::uint64_t PredictorParams::bits_per_row() const { return sat_mul(sat_mul(colors, bits_per_component), columns); }
std::uint64_t PredictorParams::row_bytes() const { return ceil_div8(bits_per_row()); }
std::uint64_t PredictorParams::png_bytes_per_pixel() const {
  const std::uint64_t b = ceil_div8(sat_mul(colors, bits_per_component));
  return b == 0 ? 1 : b;
}

Result<std::uint64_t> predictor_int(const Dictionary& params, BytesView key, std::uint64_t def,
                                    std::string_view filter_name) {
  const PdfObject* v = params.get(key);
  if (v == nullptr) return def;
  const auto i = v->as_int();
  if (!i) return def;
  if (*i < 0) return fail(CoreError::filter(filter_name, "predictor parameter must be non-negative"));
  return static_cast<std::uint64_t>(*i);
}

Result<std::optional<PredictorParams>> predictor_params(const Dictionary* params, std::string_view filter_name) {
  if (params == nullptr) return std::nullopt;
  const PdfObject* pred = params->get("Predictor");
  if (pred == nullptr) return std::nullopt;
  const auto pv = pred->as_int();
  if (!pv || *pv <= 1) return std::nullopt;

  PredictorParams p;
  p.predictor = static_cast<std::uint64_t>(*pv);
  auto colors = predictor_int(*params, "Colors", 1, filter_name);
  if (!colors) return fail(colors.error());
  auto bpc = predictor_int(*params, "BitsPerComponent", 8, filter_name);
  if (!bpc) return fail(bpc.error());
  auto columns = predictor_int(*params, "Columns", 1, filter_name);
  if (!columns) return fail(columns.error());
  p.colors = *colors;
  p.bits_per_component = *bpc;
  p.columns = *columns;

  if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15))
    return fail(CoreError::filter(filter_name, "unsupported /Predictor value"));
  switch (p.bits_per_component) {
    case 1: case 2: case 4: case 8: case 16: break;
    default: return fail(CoreError::filter(filter_name, "invalid /BitsPerComponent"));
  }
  if (p.colors == 0 || p.columns == 0) return fail(CoreError::filter(filter_name, "/Colors and /Columns must be >= 1"));
  return p;
}

Status unpredict_row(const PredictorParams& p, const std::uint8_t* row, std::uint8_t* out, const std::uint8_t* up) {
  const std::size_t n = static_cast<std::size_t>(p.row_bytes());
  if (p.predictor == 2) {
    std::copy_n(row, n, out);
    tiff_row(out, n, p);
    return {};
  }
  const u8 tag = row[0];
  if (tag > 4) return fail(CoreError::filter(kPredictor, "invalid PNG row filter tag"));
  const std::size_t bpp = static_cast<std::size_t>(p.png_bytes_per_pixel());
  if (up == nullptr)
    png_row<false>(tag, row + 1, out, nullptr, n, bpp);
  else
    png_row<true>(tag, row + 1, out, up, n, bpp);
  return {};
}

Status apply_predictor_in_place(Bytes& data, const PredictorParams& p, const Limits& limits,
                                std::string_view* warning) {
  auto* bytes = reinterpret_cast<u8*>(data.data());
  const std::uint64_t len = data.size();
  const std::uint64_t row_bytes = p.row_bytes();

  if (p.predictor == 2) {
    if (len > limits.max_decompressed_stream) return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));
    if (len % row_bytes != 0)
      return fail(CoreError::filter(kPredictor, "TIFF data length not a multiple of row width"));
    for (std::uint64_t off = 0; off < len; off += row_bytes) tiff_row(bytes + off, static_cast<std::size_t>(row_bytes), p);
    return {};
  }

  const std::uint64_t stride = row_bytes + 1;  // row_bytes <= 2^61: no wrap
  // A short last row is kept as far as it goes, undone by its tag like a
  // full row over the bytes present: some writers (Ghostscript, for images
  // of fewer than 8 bits whose /DecodeParms omit /BitsPerComponent) predict
  // 8-bit columns, and the image needs exactly the bytes of that last row.
  // Data cut short mid-row keeps the rows before the cut, and the reader of
  // the samples still sees that some are missing.
  const std::uint64_t rows = len / stride;
  const std::uint64_t tail = len % stride;  // tag byte and partial data
  if (tail != 0 && warning != nullptr) {
    *warning = "predictor: PNG data ends in a partial row; it is decoded as far as it goes";
  }
  const std::uint64_t tail_bytes = tail == 0 ? 0 : tail - 1;
  const std::uint64_t out_len = rows * row_bytes + tail_bytes;
  if (out_len > limits.max_decompressed_stream) return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));

  const std::size_t n = static_cast<std::size_t>(row_bytes);
  const std::size_t bpp = static_cast<std::size_t>(p.png_bytes_per_pixel());
  // Rows are compacted in place: output row r starts at r*n, its input at
  // r*(n+1)+1, so every output byte lands at or before the input byte it
  // is made from, and the previous output row is never overwritten.
  const std::uint64_t all_rows = rows + (tail != 0 ? 1 : 0);
  for (std::uint64_t r = 0; r < all_rows; ++r) {
    const u8 tag = bytes[r * stride];
    if (tag > 4) return fail(CoreError::filter(kPredictor, "invalid PNG row filter tag"));
    const u8* src = bytes + r * stride + 1;
    u8* dst = bytes + r * n;
    const std::size_t width = r < rows ? n : static_cast<std::size_t>(tail_bytes);
    if (r == 0)
      png_row<false>(tag, src, dst, nullptr, width, bpp);
    else
      png_row<true>(tag, src, dst, dst - n, width, bpp);
  }
  data.resize(static_cast<std::size_t>(out_len));
  return {};
}

Result<Bytes> apply_predictor(BytesView data, const PredictorParams& p, const Limits& limits,
                              std::string_view* warning) {
  // Refuse before copying what the predictor would refuse anyway.
  if (p.predictor == 2 && data.size() > limits.max_decompressed_stream)
    return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream));
  Bytes out(data);
  if (auto st = apply_predictor_in_place(out, p, limits, warning); !st) return fail(st.error());
  return out;
}

}  // namespace pagewren::core::filters
