// The stage decoders: Flate, LZW, run-length, ASCIIHex, ASCII85.
#include <gtest/gtest.h>

#include <random>

#include "core/filters.h"
#include "filters_support.h"

using namespace pagewren::core;
using namespace filters_test;
namespace f = pagewren::core::filters;

namespace {

std::string err_text(const Result<Bytes>& r) { return r ? std::string("<ok>") : r.error().display(); }

Bytes sample_text(std::size_t n) {
  std::mt19937 rng(42);
  const char* words[] = {"q ", "1 0 0 1 72 720 cm ", "BT ", "/F1 12 Tf ", "(Hello) Tj ", "ET ", "Q\n"};
  Bytes s;
  while (s.size() < n) {
    s += words[rng() % 7];
    if (rng() % 8 == 0) s.push_back(static_cast<char>(rng()));
  }
  s.resize(n);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- Flate

TEST(FlateDecode, InflatesZlibAndRawDeflateAndIgnoresTrailingGarbage) {
  const Bytes text = sample_text(300000);  // several 64 KiB windows
  Limits lim;
  EXPECT_EQ(f::flate_decode(zlib_compress(text), lim).value(), text);
  EXPECT_EQ(f::flate_decode(raw_deflate(text), lim).value(), text);
  EXPECT_EQ(f::flate_decode(zlib_compress(text) + "garbage\r\nendstream", lim).value(), text);
  EXPECT_EQ(f::flate_decode("", lim).value(), "");
}

TEST(FlateDecode, DeflateEncodeRoundTripsAndEncodesEmptyInput) {
  const Bytes text = sample_text(100000);
  Bytes z = f::deflate_encode(text);
  EXPECT_LT(z.size(), text.size());
  EXPECT_EQ(f::inflate(z, true, 1 << 20).value(), text);

  Bytes empty = f::deflate_encode("");
  EXPECT_FALSE(empty.empty());
  EXPECT_EQ(f::inflate(empty, true, 0).value(), "");
}

TEST(FlateDecode, DamagedStreamsKeepWhatInflates) {
  const Bytes text = sample_text(5000);
  const Bytes z = zlib_compress(text);
  const auto flate = [](BytesView data, std::string_view* warning) { return f::flate_decode(data, Limits{}, warning); };
  const std::string_view kTruncated = "FlateDecode: truncated deflate stream; the data inflated so far is kept";
  const std::string_view kCorrupt = "FlateDecode: corrupt deflate stream; the data inflated before the fault is kept";

  // Cut before the Adler-32 trailer, or with the checksum wrong: all the
  // data, with a warning.
  std::string_view warning;
  EXPECT_EQ(flate(z.substr(0, z.size() - 3), &warning).value(), text);
  EXPECT_EQ(warning, kTruncated);
  Bytes bad_adler = z;
  bad_adler.back() = static_cast<char>(bad_adler.back() ^ 1);
  warning = {};
  EXPECT_EQ(flate(bad_adler, &warning).value(), text);
  EXPECT_EQ(warning, kCorrupt);

  // Cut in the middle: a prefix of the data.
  warning = {};
  const Bytes half = flate(z.substr(0, z.size() / 2), &warning).value();
  EXPECT_GT(half.size(), 0u);
  EXPECT_LT(half.size(), text.size());
  EXPECT_EQ(half, text.substr(0, half.size()));
  EXPECT_EQ(warning, kTruncated);
  // Only the zlib pass, whose header says the data is deflate, keeps a
  // prefix: raw deflate cut short, or bytes that merely start like it,
  // stay errors.
  const Bytes raw = raw_deflate(text);
  EXPECT_EQ(err_text(flate(raw.substr(0, raw.size() - 10), nullptr)),
            "decode error in FlateDecode: corrupt deflate stream");
  EXPECT_EQ(err_text(flate("junk", nullptr)), "decode error in FlateDecode: corrupt deflate stream");

  // Nothing inflated: the errors stay.
  EXPECT_EQ(err_text(f::flate_decode(z.substr(0, 2), Limits{})), "decode error in FlateDecode: truncated deflate stream");
  EXPECT_EQ(err_text(f::flate_decode("\xff\xff\xff\xff not deflate", Limits{})),
            "decode error in FlateDecode: corrupt deflate stream");

  // A single pass stays strict, and hands back what it had.
  Bytes partial;
  EXPECT_EQ(err_text(f::inflate(z.substr(0, z.size() - 3), true, 1 << 20, &partial)),
            "decode error in FlateDecode: truncated deflate stream");
  EXPECT_EQ(partial, text);
  // A zlib header asking for a preset dictionary.
  Bytes dict_hdr = hex("78 BB 00 00 00 01 4B 04 00");
  EXPECT_EQ(err_text(f::inflate(dict_hdr, true, 100)), "decode error in FlateDecode: corrupt deflate stream");
}

TEST(FlateDecode, BoundIsInclusive) {
  const Bytes z10 = zlib_compress("0123456789");
  const Bytes z11 = zlib_compress("0123456789A");
  EXPECT_EQ(f::flate_decode(z10, bound(10)).value(), "0123456789");
  EXPECT_EQ(err_text(f::flate_decode(z11, bound(10))), "limit exceeded: decompressed-stream");
  // The raw fallback is bounded too.
  EXPECT_EQ(err_text(f::flate_decode(raw_deflate("0123456789A"), bound(10))), "limit exceeded: decompressed-stream");

  // A large output exactly at the bound keeps its storage within the bound.
  const Bytes text = sample_text(200000);
  auto r = f::inflate(zlib_compress(text), true, text.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, text);
  EXPECT_LE(r->capacity(), text.size() + 1);
}

TEST(FlateDecode, BombStopsAtTheBound) {
  const Bytes zeros(16 << 20, '\0');
  const Bytes bomb = zlib_compress(zeros, 9);
  ASSERT_LT(bomb.size(), 20000u);
  EXPECT_EQ(err_text(f::flate_decode(bomb, bound(1 << 20))), "limit exceeded: decompressed-stream");
  EXPECT_EQ(f::flate_decode(bomb, bound(16 << 20)).value().size(), zeros.size());
}

// ---------------------------------------------------------------- LZW

TEST(LzwDecode, DecodesTheClassicExampleAndAnIndependentEncoderOutput) {
  // "-----A---B" with early change, as in the format description.
  EXPECT_EQ(f::lzw_decode(hex("80 0B 60 50 22 0C 0C 85 01"), true, Limits{}).value(), "-----A---B");

  // A stream written by a TIFF LZW encoder (same code layout, early
  // change): crosses every code width and resets the table once.
  const Bytes packed = read_fixture("core/filters/lzw_text.lzw");
  const Bytes raw = read_fixture("core/filters/lzw_text.raw");
  ASSERT_EQ(raw.size(), 36000u);
  EXPECT_EQ(f::lzw_decode(packed, true, Limits{}).value(), raw);
}

TEST(LzwDecode, EarlyAndLateChangeRoundTrip) {
  const Bytes text = sample_text(120000);  // fills the table several times
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    const Bytes enc = lzw_encode(text, early);
    EXPECT_EQ(f::lzw_decode(enc, early, Limits{}).value(), text);
    auto wrong = f::lzw_decode(enc, !early, Limits{});
    EXPECT_TRUE(!wrong || *wrong != text);
  }
  // Runs of one byte exercise the code defined by its own use.
  const Bytes run(5000, 'x');
  EXPECT_EQ(f::lzw_decode(lzw_encode(run, true), true, Limits{}).value(), run);
}

TEST(LzwDecode, Errors) {
  const Bytes text = sample_text(3000);
  const std::string corrupt = "decode error in LZWDecode: corrupt or truncated LZW stream";
  EXPECT_EQ(f::lzw_decode("", true, bound(0)).value(), "");
  // Without the end-of-data code.
  EXPECT_EQ(err_text(f::lzw_decode(lzw_encode(text, true, false), true, Limits{})), corrupt);
  EXPECT_EQ(f::lzw_decode(lzw_encode(text, true, true), true, Limits{}).value(), text);
  // Clear, then code 300 (not yet defined): 9-bit codes 100000000 100101100.
  EXPECT_EQ(err_text(f::lzw_decode(hex("80 4B 00"), true, Limits{})), corrupt);
  // Bound: exact fits, one less fails with the limit error.
  const Bytes enc = lzw_encode(text, true);
  EXPECT_EQ(f::lzw_decode(enc, true, bound(text.size())).value(), text);
  EXPECT_EQ(err_text(f::lzw_decode(enc, true, bound(text.size() - 1))), "limit exceeded: decompressed-stream");
}

// ---------------------------------------------------------------- run-length

TEST(RunLengthDecode, Cases) {
  struct Case {
    std::string in;
    std::uint64_t bound;
    Bytes out;
    std::string_view err;
  };
  const std::string_view limit = "limit exceeded: decompressed-stream";
  const Case cases[] = {
      {"02 41 42 43 FE 44 80 45", 100, hex("41 42 43 44 44 44"), ""},  // 45 after the end marker
      {"00 41", 100, "A", ""},                                         // no end marker
      {"", 0, "", ""},
      {"80 02 41", 100, "", ""},
      {"81 7A", 1000, Bytes(128, 'z'), ""},
      {"7F" + std::string(256, '6'), 1000, Bytes(128, 'f'), ""},
      {"02 41 42", 100, "", "decode error in RunLengthDecode: truncated literal run"},
      {"FE", 100, "", "decode error in RunLengthDecode: truncated replicate run"},
      {"FE 44", 3, "DDD", ""},
      {"FE 44", 2, "", limit},
      {"01 41 42 01 43 44", 3, "", limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = f::run_length_decode(hex(c.in), bound(c.bound));
    if (c.err.empty())
      EXPECT_EQ(r.value(), c.out);
    else
      EXPECT_EQ(err_text(r), c.err);
  }
}

// ---------------------------------------------------------------- ASCII85

TEST(Ascii85Decode, Cases) {
  struct Case {
    std::string_view in;
    std::string_view hex_out;  // used when err is empty
    std::string_view err;
  };
  const Case cases[] = {
      {"5sdq,", "41424344", ""},
      {"<~5sdq,~>", "41424344", ""},
      {"5s dq,", "41424344", ""},
      {"5s\r\ndq,", "41424344", ""},
      {"5sb", "4142", ""},
      {"5sb~>", "4142", ""},
      {"s8W-\"", "00000000", ""},  // the value 2^32 wraps to zero
      {"z", "00000000", ""},
      {"z~>junk", "00000000", ""},
      {"", "", ""},
      {"<~", "", ""},
      // The start marker counts only at the very start: here '<' is a digit.
      {" <~5sdq,", "", "decode error in ASCII85Decode: final group has a single character"},
      {"!!z", "", "decode error in ASCII85Decode: 'z' shortcut inside a group"},
      {"5~>", "", "decode error in ASCII85Decode: final group has a single character"},
      {"5s~>", "41", ""},
      {"v", "", "decode error in ASCII85Decode: character out of ASCII85 range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = f::ascii85_decode(c.in, Limits{});
    if (c.err.empty())
      EXPECT_EQ(r.value(), hex(c.hex_out));
    else
      EXPECT_EQ(err_text(r), c.err);
  }
  EXPECT_EQ(err_text(f::ascii85_decode("zz", bound(7))), "limit exceeded: decompressed-stream");
  EXPECT_EQ(f::ascii85_decode("5sb", bound(2)).value(), "AB");
  EXPECT_EQ(err_text(f::ascii85_decode("5sb", bound(1))), "limit exceeded: decompressed-stream");
}

// ---------------------------------------------------------------- ASCIIHex

TEST(AsciiHexDecode, Cases) {
  struct Case {
    std::string_view in;
    std::uint64_t bound;
    std::string_view hex_out;
    std::string_view err;
  };
  const std::string_view limit = "limit exceeded: decompressed-stream";
  const std::string_view bad = "decode error in ASCIIHexDecode: invalid hex digit";
  const Case cases[] = {
      {"48 65 6C 6c 6F>", 100, "48656C6C6F", ""},
      {"4>", 100, "40", ""},
      {"4", 100, "40", ""},
      {"41\n\t42\f\r43 >zz", 100, "414243", ""},
      {"", 0, "", ""},
      {"4G", 100, "", bad},
      {"<48>", 100, "", bad},
      {"4142", 1, "", limit},
      {"41", 1, "41", ""},
      {"414", 1, "", limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = f::ascii_hex_decode(c.in, bound(c.bound));
    if (c.err.empty())
      EXPECT_EQ(r.value(), hex(c.hex_out));
    else
      EXPECT_EQ(err_text(r), c.err);
  }
}
