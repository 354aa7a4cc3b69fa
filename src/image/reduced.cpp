/*
 * Decodes an image straight to a smaller size by averaging blocks of samples, without ever holding
 * the full-size image. decode_reduced first refuses images it cannot average, then streams the
 * stored bytes, inflated in pieces if need be, into whole rows, undoes the predictor and gives
 * each row to BlockAverager. That class keeps one line of running sums and writes an output row
 * whenever a band of input rows is complete. factor_within_cap finds the smallest reduction whose
 * output stays within kMaxPixels.
 */
#include "image/reduced.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/filters.h"
#include "image/codecs.h"

namespace pagewren::image::codecs {

namespace {

ImageError cannot(std::string_view why) {
  return ImageError::unsupported("image too large to read reduced: " + std::string(why));
}

ImageError truncated() { return ImageError::decode("Image", "truncated sample data"); }

// The filter chain: none, or FlateDecode alone; false for anything else.
bool plain_or_flate(core::DocumentStore& store, const core::Dictionary& image, bool& flate) {
  std::optional<core::PdfObject> f = image_entry(store, image, "Filter", "F");
  flate = false;
  if (!f) return true;
  // `one` points at `f` or into its array, so `f` must stay alive until the name has been
  // compared.
  const core::PdfObject* one = &*f;
  if (const core::Array* a = f->as_array()) {
    if (a->empty()) return true;
    if (a->size() != 1) return false;
    one = &a->front();
  }
  const core::Name* name = one->as_name();
  if (name == nullptr || (*name != "FlateDecode" && *name != "Fl")) return false;
  flate = true;
  return true;
}

// Sums the rows given to it over factor x factor blocks and writes each
// band's averages into the output as it completes.
class BlockAverager {
 public:
  // Keeps a reference to `out`, whose size must be set and whose samples must be allocated before
  // the first row is added. There is one sum per output column and component.
  BlockAverager(DecodedImage& out, std::uint32_t width, std::uint32_t height, unsigned components, unsigned bits,
                std::uint32_t factor)
      : out_(out), width_(width), height_(height), n_(components), bits_(bits), factor_(factor),
        sums_(std::size_t{out.width} * components, 0) {}

  // One row of packed samples (bits per component as the image's).
  void add(const std::uint8_t* row) {
    if (bits_ == 1 && n_ == 1) {
      add_bilevel(row);
    } else {
      add_samples(row);
    }
    // The last band may be shorter: 10 rows at factor 4 give bands of 4, 4 and 2, the last one
    // ending when 2 * 4 + 2 == 10. No row may be added after that, as flush would write past the
    // samples.
    if (++rows_ == factor_ || y_ * factor_ + rows_ == height_) flush();
  }

  bool complete() const { return y_ == out_.height; }

 private:
  // One-bit grey (scans): a byte whose eight pixels fall in one block is
  // added at once.
  void add_bilevel(const std::uint8_t* row) {
    const std::uint32_t bytes = (width_ + 7) / 8;
    for (std::uint32_t i = 0; i < bytes; ++i) {
      const std::uint32_t x = i * 8;
      const std::uint32_t last = std::min(x + 7, width_ - 1);
      // The shortcut needs the first and last pixel in one block and no padding bits in the byte.
      // At factor 16, byte 1 covers pixels 8 to 15 of block 0, so 0xF0 adds 4 * 255 = 1020.
      if (x / factor_ == last / factor_ && last == x + 7) {
        sums_[x / factor_] += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(row[i]))) * 255;
        continue;
      }
      // Pixel by pixel, leftmost in the high bit; stopping at `last` keeps the padding bits of the
      // final byte out of the sums.
      for (std::uint32_t b = x; b <= last; ++b) sums_[b / factor_] += ((row[i] >> (7 - (b - x))) & 1) * 255;
    }
  }

  void add_samples(const std::uint8_t* row) {
    const std::uint32_t max = (1u << bits_) - 1;
    for (std::uint32_t x = 0; x < width_; ++x) {
      std::uint32_t* sum = &sums_[std::size_t{x / factor_} * n_];
      for (unsigned c = 0; c < n_; ++c) {
        const std::uint64_t i = std::uint64_t{x} * n_ + c;
        std::uint32_t v;
        switch (bits_) {
          case 8: v = row[i]; break;
          case 16: v = row[i * 2]; break;  // the high byte
          default: {
            const std::uint64_t bit = i * bits_;
            // Samples of 1, 2 or 4 bits never straddle bytes. At 4 bits, sample 3 starts at bit
            // 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
            v = (row[bit / 8] >> (8 - bits_ - bit % 8)) & max;
            // Stretches the range to 0..255: the 2-bit value 2 becomes 2 * 255 / 3 = 170.
            v = v * 255 / max;
          }
        }
        sum[c] += v;
      }
    }
  }

  void flush() {
    std::uint8_t* dst = out_.samples.data() + std::size_t{y_} * out_.width * n_;
    for (std::uint32_t ox = 0; ox < out_.width; ++ox) {
      // Blocks at the right edge may be narrower, and dividing by the real count keeps them from
      // coming out too dark: width 10 at factor 4 leaves 10 - 8 = 2 columns.
      const std::uint32_t cols = std::min(factor_, width_ - ox * factor_);
      const std::uint32_t count = cols * rows_;
      for (unsigned c = 0; c < n_; ++c) {
        std::uint32_t& s = sums_[std::size_t{ox} * n_ + c];
        // Adding half the count rounds to nearest: a sum of 11 over 4 samples gives 13 / 4 = 3.
        dst[std::size_t{ox} * n_ + c] = static_cast<std::uint8_t>((s + count / 2) / count);
        s = 0;
      }
    }
    ++y_;
    rows_ = 0;
  }

  DecodedImage& out_;
  std::uint32_t width_, height_;
  unsigned n_, bits_;
  std::uint32_t factor_;
  std::vector<std::uint32_t> sums_;
  std::uint32_t rows_ = 0;  // input rows in the current band
  std::uint32_t y_ = 0;     // output rows written
};

}  // namespace

std::uint32_t factor_within_cap(std::uint64_t width, std::uint64_t height) {
  // The reduced size only shrinks as the factor grows, so the factor is
  // searched by halving: a hostile size (2^62 columns, say) is answered at
  // once. Sides are rounded up without overflow and multiplied in 128 bits.
  const auto fits = [&](std::uint64_t f) {
    const std::uint64_t w = width == 0 ? 0 : (width - 1) / f + 1;
    const std::uint64_t h = height == 0 ? 0 : (height - 1) / f + 1;
    return static_cast<unsigned __int128>(w) * h <= kMaxPixels;
  };
  std::uint64_t lo = 1, hi = std::numeric_limits<std::uint32_t>::max();
  // Even the largest factor may not fit; it is returned all the same, and decode_reduced checks
  // the cap itself.
  if (!fits(hi)) return static_cast<std::uint32_t>(hi);
  // `hi` always fits and every factor below `lo` does not, so the loop ends on the smallest that
  // fits.
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) hi = mid;
    else lo = mid + 1;
  }
  return static_cast<std::uint32_t>(lo);
}

// The factor is clamped to 4096 because a full block then sums to at most 4096 * 4096 * 255 =
// 4278190080, which still fits 32 bits with the rounding half count added in flush.
Result<DecodedImage> decode_reduced(core::DocumentStore& store, const core::Dictionary& image, core::BytesView stored,
                                    std::uint32_t factor, const core::Dictionary* resources) {
  // (Sums of a block's samples stay within 32 bits.)
  factor = std::clamp<std::uint32_t>(factor, 1, 4096);
  for (core::BytesView k : {core::BytesView("ImageMask"), core::BytesView("IM")})
    if (auto v = dict_get_resolved(store, image, k); v && v->as_bool() == true) return fail(cannot("a stencil mask"));
  const auto width = image_int(store, image, "Width", "W");
  const auto height = image_int(store, image, "Height", "H");
  if (!width || !height || *width <= 0 || *height <= 0 || *width > 0xFFFFFFFFLL || *height > 0xFFFFFFFFLL)
    return fail(ImageError::decode("Image", "missing or invalid /Width or /Height"));
  const std::int64_t bits = image_int(store, image, "BitsPerComponent", "BPC").value_or(8);
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    return fail(ImageError::decode("Image", "unsupported /BitsPerComponent"));
  const SampleSpace space = sample_space(store, image_entry(store, image, "ColorSpace", "CS"), resources);
  if (!space.color || space.too_many) return fail(cannot("its colour space does not average"));
  bool flate = false;
  if (!plain_or_flate(store, image, flate)) return fail(cannot("its filter"));

  const auto w = static_cast<std::uint32_t>(*width), h = static_cast<std::uint32_t>(*height);
  const unsigned n = space.components;
  core::filters::PredictorParams predictor;
  bool predicted = false;
  if (flate) {
    const std::optional<core::Dictionary> parms = first_decode_parms_dict(store, image);
    auto p = core::filters::predictor_params(parms ? &*parms : nullptr, "FlateDecode");
    if (!p) return fail(ImageError::from_core(std::move(p.error())));
    if (*p) {
      // The row buffers are sized from the image's own entries and unpredict_row is told no
      // lengths, so the predictor has to describe the same row.
      if ((*p)->colors != n || (*p)->bits_per_component != static_cast<std::uint64_t>(bits) || (*p)->columns != w)
        return fail(cannot("its predictor does not match its samples"));
      predictor = **p;
      predicted = true;
    }
  }
  const std::uint64_t row_bytes = (std::uint64_t{w} * n * static_cast<std::uint64_t>(bits) + 7) / 8;
  // Predictors from 10 up are the PNG ones, which put a filter type byte before each row; it is
  // part of the input row but not of the samples.
  const std::uint64_t in_row = row_bytes + (predicted && predictor.predictor >= 10 ? 1 : 0);
  // One row is held whole: a row of more than a gigabyte (a width no scan
  // has) is refused before it is allocated.
  if (in_row > (std::uint64_t{1} << 30)) return fail(ImageError::limit("image row too large to read reduced"));

  DecodedImage out;
  out.width = (w + factor - 1) / factor;
  out.height = (h + factor - 1) / factor;
  // Checked again because the caller's factor may be too small or have been clamped.
  if (std::uint64_t{out.width} * out.height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  out.components = static_cast<std::uint8_t>(n);
  out.bits_per_component = 8;
  out.color = space.color;
  std::vector<std::uint8_t> row, previous, unpredicted;
  try {
    out.samples.assign(std::size_t{out.width} * out.height * n, 0);
    row.resize(in_row);
    if (predicted) previous.resize(row_bytes), unpredicted.resize(row_bytes);
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(std::uint64_t{out.width} * out.height * n));
  }
  BlockAverager average(out, w, h, n, static_cast<unsigned>(bits), factor);

  std::uint32_t rows = 0;
  // Kept between calls of `take`, since a row may be split across inflated chunks.
  std::size_t filled = 0;
  bool first = true;
  // Takes bytes of the sample stream, giving each whole row to the averager.
  const auto take = [&](const std::uint8_t* data, std::size_t size) -> Status {
    // Stopping at `h` rows ignores surplus data and keeps the averager from being given a row too
    // many.
    while (size > 0 && rows < h) {
      const std::size_t k = std::min<std::size_t>(size, in_row - filled);
      std::memcpy(row.data() + filled, data, k);
      filled += k, data += k, size -= k;
      if (filled < in_row) break;
      filled = 0;
      const std::uint8_t* samples = row.data();
      if (predicted) {
        if (auto ok = core::filters::unpredict_row(predictor, row.data(), unpredicted.data(),
                                                   first ? nullptr : previous.data());
            !ok)
          return fail(ImageError::from_core(std::move(ok.error())));
        // After the swap `previous` holds the finished row, which serves both as this row's
        // samples and as the row above for the next; the older buffer becomes scratch space.
        std::swap(unpredicted, previous);
        samples = previous.data();
        first = false;
      }
      average.add(samples);
      ++rows;
    }
    return {};
  };

  if (!flate) {
    if (auto ok = take(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()); !ok) return fail(ok.error());
  } else {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return fail(ImageError::out_of_memory("inflate"));
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    std::size_t left = stored.size();
    Status status;
    for (int rc = Z_OK; rc == Z_OK && rows < h && status;) {
      if (z.avail_in == 0) {
        // zlib counts input in a uInt, so it is handed over in pieces of at most 1 GiB. next_in
        // needs no reset, as inflate has advanced it through the same buffer.
        const auto give = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        z.avail_in = give;
        left -= give;
      }
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR with all input consumed means the stream just stopped early; it is not treated
      // as corrupt, and the completeness check below decides.
      if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0)) {
        inflateEnd(&z);
        return fail(ImageError::decode("FlateDecode", "corrupt deflate data"));
      }
      status = take(chunk.data(), chunk.size() - z.avail_out);
      if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    if (!status) return fail(status.error());
  }
  // Even one missing byte in the last row leaves its band unwritten, so a partial image is an
  // error.
  if (!average.complete()) return fail(truncated());
  return out;
}

}  // namespace pagewren::image::codecs
