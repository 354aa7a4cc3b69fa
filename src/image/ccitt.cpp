/*
 * Turns fax-coded data into rows of packed 1-bit pixels. decode_ccitt reads the parameters, sizes
 * a BitPackSink from the pixel cap and hands both to fax_decode, whose FaxDecoder loops over the
 * rows. Each row is decoded into cur_ as a list of colour changes, written to the sink as runs,
 * then swapped into ref_, because a two-dimensional row is coded against the row above it. Codes
 * are looked up by a fixed window of upcoming bits, so a window may reach past the data and the
 * decoder checks for an overrun afterwards.
 */
#include "image/ccitt.h"

#include <algorithm>
#include <array>
#include <vector>

#include "image/ccitt_codes.h"
#include "image/codecs.h"

namespace pagewren::image {

namespace {

// ---------------------------------------------------------------------------
// Code tables: every 13-bit window maps to the run code it starts with.

constexpr unsigned kRunBits = 13;
constexpr int kInvalid = -1;
constexpr int kEol = -2;

struct RunEntry {
  std::int16_t run = kInvalid;  // run length, kInvalid or kEol
  std::uint8_t bits = 0;        // code length
};

using RunTable = std::array<RunEntry, 1u << kRunBits>;

// A code shorter than the window fills one entry for each value of the bits behind it, so a single
// lookup finds it whatever follows. The 12-bit EOL code has value 1 and leaves 1 spare bit, so it
// takes entries 2 and 3.
void add_code(RunTable& table, const char* code, int run) {
  unsigned value = 0, length = 0;
  for (const char* c = code; *c; ++c, ++length) value = (value << 1) | static_cast<unsigned>(*c == '1');
  const unsigned shift = kRunBits - length;
  for (unsigned fill = 0; fill < (1u << shift); ++fill)
    table[(value << shift) | fill] = RunEntry{static_cast<std::int16_t>(run), static_cast<std::uint8_t>(length)};
}

RunTable build_table(bool white) {
  RunTable t{};
  using namespace fax_codes;
  for (const RunCode& c : white ? std::span<const RunCode>(kWhiteTerminating) : std::span<const RunCode>(kBlackTerminating))
    add_code(t, c.bits, c.run);
  for (const RunCode& c : white ? std::span<const RunCode>(kWhiteMakeup) : std::span<const RunCode>(kBlackMakeup))
    add_code(t, c.bits, c.run);
  for (const RunCode& c : kExtendedMakeup) add_code(t, c.bits, c.run);
  add_code(t, "000000000001", kEol);
  return t;
}

const RunTable& run_table(bool white) {
  static const RunTable kWhite = build_table(true);
  static const RunTable kBlack = build_table(false);
  return white ? kWhite : kBlack;
}

// Two-dimensional mode codes, by their first 7 bits.
enum class Mode : std::uint8_t { Invalid, Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3, Extension, Zeros };

struct ModeEntry {
  Mode mode = Mode::Invalid;
  std::uint8_t bits = 0;
};

// The codes fill the 128 entries without gap or overlap: "1" takes 64 to 127, "011" takes 48 to
// 63, and so on down to the single entries 3, 2, 1 and 0. Extension and Zeros are found like the
// others, but decode_2d refuses them.
std::array<ModeEntry, 128> build_modes() {
  std::array<ModeEntry, 128> t{};
  auto add = [&](const char* code, Mode m) {
    unsigned value = 0, length = 0;
    for (const char* c = code; *c; ++c, ++length) value = (value << 1) | static_cast<unsigned>(*c == '1');
    const unsigned shift = 7 - length;
    for (unsigned fill = 0; fill < (1u << shift); ++fill)
      t[(value << shift) | fill] = ModeEntry{m, static_cast<std::uint8_t>(length)};
  };
  add("1", Mode::V0);
  add("011", Mode::VR1);
  add("010", Mode::VL1);
  add("001", Mode::Horizontal);
  add("0001", Mode::Pass);
  add("000011", Mode::VR2);
  add("000010", Mode::VL2);
  add("0000011", Mode::VR3);
  add("0000010", Mode::VL3);
  add("0000001", Mode::Extension);
  add("0000000", Mode::Zeros);
  return t;
}

const std::array<ModeEntry, 128>& mode_table() {
  static const std::array<ModeEntry, 128> kModes = build_modes();
  return kModes;
}

// ---------------------------------------------------------------------------
// Bits, most significant first; reads past the end see zeros.

class BitReader {
 public:
  explicit BitReader(core::BytesView data)
      : data_(reinterpret_cast<const std::uint8_t*>(data.data())), size_(data.size()) {}

  // The next n (at most 25) bits.
  std::uint32_t peek(unsigned n) const {
    const std::uint64_t byte = pos_ >> 3;
    std::uint32_t word = 0;
    if (byte + 4 <= size_) {
      word = (std::uint32_t{data_[byte]} << 24) | (std::uint32_t{data_[byte + 1]} << 16) |
             (std::uint32_t{data_[byte + 2]} << 8) | data_[byte + 3];
    } else {
      for (unsigned i = 0; i < 4; ++i)
        word = (word << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
    }
    // Up to 7 bits before the position are shifted out of the 32, which leaves the 25. n must be
    // at least 1, since a shift by 32 is undefined.
    return (word << (pos_ & 7)) >> (32 - n);
  }
  void skip(unsigned n) { pos_ += n; }
  void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  bool at_end() const { return pos_ >= std::uint64_t{size_} * 8; }
  bool overrun() const { return pos_ > std::uint64_t{size_} * 8; }
  std::uint64_t position() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// The decoder. A row is kept as its changing elements: the columns where
// the colour changes, starting from white at column 0 (duplicates allowed,
// for runs of length 0).

class FaxDecoder {
 public:
  FaxDecoder(core::BytesView data, const FaxParams& p, BitPackSink& sink) : in_(data), p_(p), sink_(sink) {
    ref_.reserve(64);
    cur_.reserve(64);
    set_reference_white();
  }

  FaxOutcome run() {
    const bool group4 = p_.k < 0;
    while (p_.rows == 0 || sink_.rows() < p_.rows) {
      if (in_.at_end()) break;
      if (group4 && p_.encoded_byte_align) in_.align();
      bool two_d = group4;
      if (!group4) {
        // An EOL (after fill bits) may open the row; the mixed mode's tag
        // bit follows it.
        const int eols = skip_eols();
        if (eols >= 2 && p_.end_of_block) break;  // RTC
        if (eols == 0 && p_.encoded_byte_align) in_.align();
        if (p_.k > 0) {
          two_d = in_.peek(1) == 0;
          in_.skip(1);
        }
      } else if (p_.end_of_block && in_.peek(24) == 0x001001) {
        break;  // EOFB
      }
      const std::uint64_t start = in_.position();
      const bool ok = two_d ? decode_2d() : decode_1d();
      if (!ok || in_.overrun()) {
        // An all-zero tail (padding, or an EOL the check above did not take)
        // ends the data; any other bad code ends it too, keeping the rows.
        in_.seek(start);
        break;
      }
      // emit_row reads cur_, so it has to come before the swap. One-dimensional rows become the
      // reference too, since in mixed mode a two-dimensional row may follow one.
      emit_row();
      if (sink_.limited()) return FaxOutcome::Limited;
      if (sink_.failed()) return FaxOutcome::NoMemory;
      std::swap(ref_, cur_);
      close_reference();
    }
    return FaxOutcome::Done;
  }

 private:
  // The number of EOL codes passed (each may follow fill bits).
  int skip_eols() {
    // Once fill is being skipped, each step brings one new bit in behind 11 zeros, so the inner
    // loop ends either on an EOL or at the end of the data.
    int count = 0;
    for (;;) {
      const std::uint64_t at = in_.position();
      // Fill: zero bits up to the EOL's final 1.
      while (!in_.at_end() && in_.peek(12) == 0) in_.skip(1);
      if (!in_.at_end() && in_.peek(12) == 1) {
        in_.skip(12);
        ++count;
        continue;
      }
      if (in_.position() != at && !in_.at_end()) in_.seek(at);
      return count;
    }
  }

  void set_reference_white() {
    ref_.assign({p_.columns, p_.columns, p_.columns});
  }
  // Sentinels after the last changing element, for b1 and b2.
  void close_reference() {
    // These stop the search in decode_2d: bi halts at the first one at the latest, and bi + 1 then
    // reads the second. Stored changes lie below columns, so a value equal to columns means that
    // no change is left.
    ref_.push_back(p_.columns);
    ref_.push_back(p_.columns);
    ref_.push_back(p_.columns);
  }

  // One run of a colour: makeup codes then a terminating code.
  bool read_run(bool white, std::uint32_t& run) {
    const RunTable& table = run_table(white);
    std::uint64_t total = 0;
    for (;;) {
      const RunEntry e = table[in_.peek(kRunBits)];
      if (e.run < 0) return false;
      in_.skip(e.bits);
      // A run of 100 is a makeup code for 64 and a terminating code for 36; a value of 64 or more
      // asks for another code. The total is pinned just past columns, so a long chain of makeup
      // codes cannot overflow it.
      total += static_cast<std::uint32_t>(e.run);
      if (total > p_.columns) total = p_.columns + std::uint64_t{1};  // clamped below
      if (e.run < 64) break;
      if (in_.overrun()) return false;
    }
    run = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, p_.columns));
    return true;
  }

  bool push_change(std::uint32_t at) {
    // Changes may repeat but not go back, which keeps change - x in emit_row from wrapping below
    // zero. A change at columns is dropped, because the row's end is implied.
    if (!cur_.empty() && at < cur_.back()) return false;
    if (at < p_.columns) cur_.push_back(at);
    return true;
  }

  bool decode_1d() {
    cur_.clear();
    // Runs alternate from white, so a row that begins black opens with a white run of 0 and stores
    // a change at column 0. The row is complete once the runs reach columns.
    std::uint32_t x = 0;
    bool white = true;
    while (x < p_.columns) {
      std::uint32_t run = 0;
      if (!read_run(white, run)) return false;
      x = std::min<std::uint32_t>(p_.columns, x + std::min<std::uint32_t>(run, p_.columns - x));
      if (x < p_.columns) cur_.push_back(x);
      white = !white;
    }
    return true;
  }

  bool decode_2d() {
    cur_.clear();
    const auto& modes = mode_table();
    const std::uint32_t columns = p_.columns;
    std::int64_t a0 = -1;
    bool white = true;
    // bi moves along ref_ with a0 instead of searching from the start for each code. One step back
    // is enough: after a leftward vertical mode the colour has flipped, and the change just before
    // the last b1 may be the new one.
    std::size_t bi = 0;
    while (a0 < static_cast<std::int64_t>(columns)) {
      // b1: the first change on the reference line right of a0 to the
      // colour opposite to a0's; b2 the change after it.
      if (bi > 0) --bi;
      while (static_cast<std::int64_t>(ref_[bi]) <= a0 && ref_[bi] < columns) ++bi;
      // Even entries of ref_ turn to black and odd ones to white, so the index must be even while
      // the current colour is white. With ref_ 5, 9, 14, a0 = 6 and white, the search stops at 9
      // (index 1) and this step moves b1 to 14.
      if (((bi & 1) == 0) != white && ref_[bi] < columns) ++bi;
      const std::uint32_t b1 = ref_[std::min(bi, ref_.size() - 1)];
      const std::uint32_t b2 = ref_[std::min(bi + 1, ref_.size() - 1)];
      const ModeEntry m = modes[in_.peek(7)];
      in_.skip(m.bits);
      switch (m.mode) {
        case Mode::Pass:
          a0 = b2;
          bi += 2;
          break;
        case Mode::Horizontal: {
          std::uint32_t r1 = 0, r2 = 0;
          if (!read_run(white, r1) || !read_run(!white, r2)) return false;
          const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(a0, 0));
          const auto a1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(start + r1, columns));
          const auto a2 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a1} + r2, columns));
          if (!push_change(a1) || !push_change(a2)) return false;
          a0 = a2;
          break;
        }
        case Mode::V0:
        case Mode::VR1:
        case Mode::VR2:
        case Mode::VR3:
        case Mode::VL1:
        case Mode::VL2:
        case Mode::VL3: {
          // Indexed by the value of Mode, so the order of the enum and this list must change
          // together. With b1 = 20, VL2 has index 8 and offset -2, so a1 = 18.
          static constexpr int kOffsets[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
          const std::int64_t a1 = std::min<std::int64_t>(std::int64_t{b1} + kOffsets[static_cast<int>(m.mode)], columns);
          // A vertical change must lie right of a0. Column 0 is accepted only while a0 is still
          // -1, at the start of the row.
          if (a1 < 0 || (a1 <= a0 && a0 >= 0)) return false;
          if (!push_change(static_cast<std::uint32_t>(a1))) return false;
          a0 = a1;
          white = !white;
          break;
        }
        default:
          return false;
      }
      if (in_.overrun()) return false;
    }
    return true;
  }

  // The row's runs into the sink: white as 1 unless BlackIs1.
  void emit_row() {
    // For 10 columns with changes at 3 and 7, the runs are 3 white, 4 black and 3 white, which
    // pack to 0xE1 0xC0 when black_is_1 is false.
    const bool white_bit = !p_.black_is_1;
    std::uint32_t x = 0;
    bool white = true;
    for (std::uint32_t change : cur_) {
      sink_.push_run(white ? white_bit : !white_bit, change - x);
      x = change;
      white = !white;
    }
    sink_.push_run(white ? white_bit : !white_bit, p_.columns - x);
    sink_.end_row();
  }

  BitReader in_;
  const FaxParams& p_;
  BitPackSink& sink_;
  std::vector<std::uint32_t> ref_;
  std::vector<std::uint32_t> cur_;
};

ImageError ccitt_error(std::string_view message) { return ImageError::decode("CCITTFaxDecode", message); }

}  // namespace

FaxOutcome fax_decode(core::BytesView data, const FaxParams& params, BitPackSink& sink) {
  return FaxDecoder(data, params, sink).run();
}

Result<FaxParams> ccitt_params(core::DocumentStore& store, const core::Dictionary& image) {
  const std::optional<core::Dictionary> parms = codecs::first_decode_parms_dict(store, image);
  auto int_of = [&](const core::Dictionary* d, core::BytesView key) -> std::optional<std::int64_t> {
    if (d == nullptr) return std::nullopt;
    auto v = codecs::dict_get_resolved(store, *d, key);
    if (!v || !v->is_int()) return std::nullopt;
    return *v->as_int();
  };
  const core::Dictionary* pd = parms ? &*parms : nullptr;
  FaxParams p;
  std::optional<std::int64_t> columns = int_of(pd, "Columns");
  if (!columns) columns = int_of(&image, "Columns");
  if (columns) {
    if (*columns < 1 || *columns > 0xFFFFFFFFLL) return fail(ccitt_error("invalid /Columns"));
    p.columns = static_cast<std::uint32_t>(*columns);
  }
  std::optional<std::int64_t> rows = int_of(pd, "Rows");
  if (!rows) rows = int_of(&image, "Rows");
  if (!rows) rows = int_of(&image, "Height");
  const std::int64_t r = rows.value_or(0);
  // A row count out of range is treated as not declared, not as an error.
  p.rows = r < 0 || r > 0xFFFFFFFFLL ? 0 : static_cast<std::uint32_t>(r);
  std::optional<std::int64_t> k = int_of(pd, "K");
  if (!k) k = int_of(&image, "K");
  p.k = k.value_or(0);
  // Numbers fall back to the image dictionary when the parameters hold no integer. A flag that is
  // present in the parameters is settled there: if it is not a boolean, the default applies.
  auto flag = [&](core::BytesView key, bool def) {
    if (pd != nullptr && pd->contains(key)) {
      auto v = codecs::dict_get_resolved(store, *pd, key);
      return v && v->as_bool() ? *v->as_bool() : def;
    }
    auto v = codecs::dict_get_resolved(store, image, key);
    return v && v->as_bool() ? *v->as_bool() : def;
  };
  p.black_is_1 = flag("BlackIs1", false);
  p.encoded_byte_align = flag("EncodedByteAlign", false);
  p.end_of_block = flag("EndOfBlock", true);
  p.end_of_line = flag("EndOfLine", false);
  return p;
}

Result<DecodedImage> decode_ccitt(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image) {
  auto params = ccitt_params(store, image);
  if (!params) return fail(std::move(params.error()));
  const FaxParams& p = *params;
  // Counting at least one row also refuses a width that alone exceeds the cap, so cap_rows below
  // is at least 1.
  if (std::uint64_t{std::max<std::uint32_t>(p.rows, 1)} * p.columns > kMaxPixels)
    return fail(ImageError::limit(kPixelCapText));
  // Rows the cap allows; without a declared count, also no more than the
  // data can hold (every row takes at least one bit).
  const std::uint64_t cap_rows = kMaxPixels / p.columns;
  BitPackSink sink(p.columns, cap_rows);
  sink.reserve_rows(p.rows != 0 ? p.rows : std::min<std::uint64_t>(cap_rows, std::uint64_t{data.size()} * 8 + 1));
  FaxOutcome outcome = FaxOutcome::Done;
  try {
    // The sink reports its own failed allocation through the outcome; a throw can still come from
    // cur_ or ref_ growing.
    outcome = fax_decode(data, p, sink);
  } catch (...) {
    return fail(ccitt_error("CCITT decoder panicked"));
  }
  if (outcome == FaxOutcome::Limited) return fail(ImageError::limit(kPixelCapText));
  if (outcome == FaxOutcome::NoMemory) return fail(ImageError::out_of_memory(sink.bytes().size()));
  const std::size_t row_bytes = sink.row_bytes();
  std::uint64_t rows = p.rows;
  if (rows == 0) {
    rows = sink.bytes().size() / row_bytes;
    if (rows == 0 || rows > 0xFFFFFFFFULL) return fail(ccitt_error("no rows decoded"));
  }
  if (rows * p.columns > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  // A declared count is strict: 99 rows decoded of 100 declared is an error, while without a
  // declared count they make an image of 99 rows.
  if (sink.bytes().size() < rows * row_bytes) return fail(ccitt_error("fewer rows than declared"));
  DecodedImage out;
  out.samples = std::move(sink.bytes());
  out.samples.resize(static_cast<std::size_t>(rows * row_bytes));
  out.width = p.columns;
  out.height = static_cast<std::uint32_t>(rows);
  out.color = PixmapColorspace::Gray;
  out.components = 1;
  out.bits_per_component = 1;
  return out;
}

}  // namespace pagewren::image
