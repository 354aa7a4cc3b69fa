// TIFF and PNG predictors and their parameters.
#include <gtest/gtest.h>

#include "core/filters.h"
#include "filters_support.h"

using namespace pagewren::core;
using namespace filters_test;
namespace f = pagewren::core::filters;

namespace {

Dictionary params(std::initializer_list<std::pair<const char*, PdfObject>> kv) {
  Dictionary d;
  for (auto& [k, v] : kv) d.set(k, v);
  return d;
}

f::PredictorParams pp(std::uint64_t pred, std::uint64_t colors, std::uint64_t bpc, std::uint64_t columns) {
  return f::PredictorParams{pred, colors, bpc, columns};
}

std::string err_text(const Result<Bytes>& r) { return r ? std::string("<ok>") : r.error().display(); }

}  // namespace

TEST(PredictorParams, SelectionDefaultsAndValidation) {
  struct Case {
    Dictionary d;
    std::optional<f::PredictorParams> want;
    std::string_view err;
  };
  const Case cases[] = {
      {params({}), std::nullopt, ""},
      {params({{"Predictor", 1}}), std::nullopt, ""},
      {params({{"Predictor", 0}}), std::nullopt, ""},
      {params({{"Predictor", -5}, {"Columns", -1}}), std::nullopt, ""},
      {params({{"Predictor", 12.0}}), std::nullopt, ""},
      {params({{"Predictor", 12}}), pp(12, 1, 8, 1), ""},
      {params({{"Predictor", 2}, {"Colors", 3}, {"BitsPerComponent", 16}, {"Columns", 7}}), pp(2, 3, 16, 7), ""},
      {params({{"Predictor", 15}, {"Columns", 2.5}, {"Colors", PdfObject::name("x")}}), pp(15, 1, 8, 1), ""},
      {params({{"Predictor", 2}, {"Columns", -1}}), std::nullopt,
       "filter error in FlateDecode: predictor parameter must be non-negative"},
      {params({{"Predictor", 3}}), std::nullopt, "filter error in FlateDecode: unsupported /Predictor value"},
      {params({{"Predictor", 16}}), std::nullopt, "filter error in FlateDecode: unsupported /Predictor value"},
      // The negative check comes before the predictor check.
      {params({{"Predictor", 3}, {"Colors", -1}}), std::nullopt,
       "filter error in FlateDecode: predictor parameter must be non-negative"},
      {params({{"Predictor", 10}, {"BitsPerComponent", 32}}), std::nullopt,
       "filter error in FlateDecode: invalid /BitsPerComponent"},
      {params({{"Predictor", 10}, {"BitsPerComponent", 0}}), std::nullopt,
       "filter error in FlateDecode: invalid /BitsPerComponent"},
      {params({{"Predictor", 10}, {"Columns", 0}}), std::nullopt,
       "filter error in FlateDecode: /Colors and /Columns must be >= 1"},
      {params({{"Predictor", 10}, {"Colors", 0}}), std::nullopt,
       "filter error in FlateDecode: /Colors and /Columns must be >= 1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    auto r = f::predictor_params(&c.d, "FlateDecode");
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.err);
    }
  }
  EXPECT_EQ(f::predictor_params(nullptr, "LZWDecode").value(), std::nullopt);
  auto lzw = f::predictor_params(&cases[9].d, "LZWDecode");
  EXPECT_EQ(lzw.error().display(), "filter error in LZWDecode: unsupported /Predictor value");
}

TEST(PredictorParams, DerivedSizesSaturate) {
  EXPECT_EQ(pp(2, 3, 8, 5).row_bytes(), 15u);
  EXPECT_EQ(pp(2, 1, 1, 5).row_bytes(), 1u);
  EXPECT_EQ(pp(10, 1, 4, 1).png_bytes_per_pixel(), 1u);
  EXPECT_EQ(pp(10, 3, 16, 1).png_bytes_per_pixel(), 6u);
  const auto huge = pp(10, ~0ULL, 16, ~0ULL);
  EXPECT_EQ(huge.bits_per_row(), ~0ULL);
  EXPECT_EQ(huge.row_bytes(), (~0ULL) / 8 + 1);
  // Data can never be whole rows of that size: it is one partial row.
  EXPECT_EQ(f::apply_predictor(Bytes(9, '\0'), huge, Limits{}).value(), Bytes(8, '\0'));
  EXPECT_EQ(err_text(f::apply_predictor(Bytes(9, '\0'), pp(2, ~0ULL, 16, ~0ULL), Limits{})),
            "filter error in predictor: TIFF data length not a multiple of row width");
}

TEST(TiffPredictor, UndoesHorizontalDifferencing) {
  struct Case {
    f::PredictorParams p;
    std::string_view in, out;
  };
  const Case cases[] = {
      // 8 bits, 3 colours, 2 columns, two rows; addition wraps.
      {pp(2, 3, 8, 2), "10 20 30 01 02 03  FF 01 02 02 FF 01", "10 20 30 11 22 33  FF 01 02 01 00 03"},
      // 16 bits.
      {pp(2, 1, 16, 2), "00 01 00 02", "00 01 00 03"},
      {pp(2, 1, 16, 2), "FF FF 00 02", "FF FF 00 01"},
      // 1 bit, 5 columns: the 3 padding bits come out as 0.
      {pp(2, 1, 1, 5), "A7 FF", "C0 A8"},
      // 4 bits, 2 colours, 2 columns.
      {pp(2, 2, 4, 2), "12 FF", "12 01"},
      // 2 bits, 1 colour, 3 columns: samples 1,1,3 -> 1,2,1; padding cleared.
      {pp(2, 1, 2, 3), "5F", "64"},
      {pp(2, 1, 8, 4), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(f::apply_predictor(hex(c.in), c.p, Limits{}).value(), hex(c.out));
  }
  EXPECT_EQ(err_text(f::apply_predictor(hex("01 02 03"), pp(2, 1, 8, 2), Limits{})),
            "filter error in predictor: TIFF data length not a multiple of row width");
  EXPECT_EQ(err_text(f::apply_predictor(hex("01 02 03 04"), pp(2, 1, 8, 2), bound(3))),
            "limit exceeded: decompressed-stream");
}

TEST(PngPredictor, RowFilters) {
  struct Case {
    f::PredictorParams p;
    std::string_view in, out;
  };
  const Case cases[] = {
      // 4 columns, 1 colour, 8 bits: None then Sub.
      {pp(10, 1, 8, 4), "00 01 02 03 04  01 01 01 01 01", "01 02 03 04  01 02 03 04"},
      // Up, with the row above the first taken as zeros.
      {pp(12, 1, 8, 4), "02 01 02 03 04  02 01 01 01 01", "01 02 03 04  02 03 04 05"},
      // Average: (left + up) / 2 without 8-bit overflow.
      {pp(13, 1, 8, 2), "00 FF FF  03 01 01", "FF FF  80 C0"},
      {pp(13, 1, 8, 2), "03 10 10", "10 18"},
      // Paeth under /Predictor 10: the tag byte decides.
      {pp(10, 1, 8, 3), "00 0A 14 1E  04 01 01 01", "0A 14 1E  0B 15 1F"},
      {pp(10, 1, 8, 2), "04 05 05", "05 0A"},  // first row: Paeth is left
      // Two colours: the left neighbour is two bytes back.
      {pp(15, 2, 8, 2), "01 01 02 03 04", "01 02 04 06"},
      // Sub-byte pixels: bytes per pixel is 1.
      {pp(10, 1, 1, 12), "01 10 01", "10 11"},
      {pp(10, 1, 8, 4), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(f::apply_predictor(hex(c.in), c.p, Limits{}).value(), hex(c.out));
  }
  // A short last row is kept as far as it goes, undone by its own tag over
  // the bytes present (the row above for Up, Average and Paeth), with a
  // warning; a lone tag byte adds nothing.
  const struct {
    std::string_view in, out;
  } partial[] = {
      {"00 01 02 03 04  01 05", "01 02 03 04  05"},
      {"00 01 02 03 04  01 05 01", "01 02 03 04  05 06"},
      {"00 01 02 03 04  02 05 05 05", "01 02 03 04  06 07 08"},
      {"00 01 02 03 04  03 10 10", "01 02 03 04  10 19"},
      {"00 01 02 03 04  04 01 01", "01 02 03 04  02 03"},
      {"00 01 02 03 04  00", "01 02 03 04"},
      {"02 07 08", "07 08"},
  };
  for (const auto& c : partial) {
    SCOPED_TRACE(c.in);
    std::string_view warning;
    EXPECT_EQ(f::apply_predictor(hex(c.in), pp(10, 1, 8, 4), Limits{}, &warning).value(), hex(c.out));
    EXPECT_EQ(warning, "predictor: PNG data ends in a partial row; it is decoded as far as it goes");
  }
  EXPECT_EQ(err_text(f::apply_predictor(hex("00 01 02 03 04  07 01"), pp(10, 1, 8, 4), Limits{})),
            "filter error in predictor: invalid PNG row filter tag");
  // The partial row counts against the bound.
  EXPECT_EQ(err_text(f::apply_predictor(hex("00 01 02 03 04  00 05"), pp(10, 1, 8, 4), bound(4))),
            "limit exceeded: decompressed-stream");
  std::string_view warning;
  EXPECT_EQ(f::apply_predictor(hex("00 01 02 03 04"), pp(10, 1, 8, 4), Limits{}, &warning).value(), hex("01 02 03 04"));
  EXPECT_EQ(warning, "");
  EXPECT_EQ(f::apply_predictor(Bytes(10, '\0'), pp(10, 1, 8, 4), Limits{}).value().size(), 8u);
  EXPECT_EQ(err_text(f::apply_predictor(hex("05 01 02"), pp(10, 1, 8, 2), Limits{})),
            "filter error in predictor: invalid PNG row filter tag");
  EXPECT_EQ(err_text(f::apply_predictor(Bytes(10, '\0'), pp(10, 1, 8, 4), bound(7))),
            "limit exceeded: decompressed-stream");
  EXPECT_EQ(f::apply_predictor(Bytes(10, '\0'), pp(10, 1, 8, 4), bound(8)).value().size(), 8u);
}

TEST(PngPredictor, PaethMatchesReferenceOnAllTies) {
  // Every (a, b, c) combination from a small set, checked against the
  // textbook definition.
  const int vals[] = {0, 1, 2, 100, 200, 255};
  for (int a : vals)
    for (int b : vals)
      for (int c : vals) {
        // Row 1: c b ; row 2 (Paeth): a, x with raw 0 -> predictor value.
        Bytes in = {0, static_cast<char>(c), static_cast<char>(b), 0, static_cast<char>(a), 0};
        in[0] = 0;
        in[3] = 4;
        in[4] = static_cast<char>(a - c);  // first pixel: Paeth(0, c, 0) = c, so a - c + c = a
        in[5] = 0;
        auto r = f::apply_predictor(in, pp(10, 1, 8, 2), Limits{});
        ASSERT_TRUE(r);
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int want = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        ASSERT_EQ(static_cast<unsigned char>((*r)[2]), a) << a << " " << b << " " << c;
        EXPECT_EQ(static_cast<unsigned char>((*r)[3]), want) << a << " " << b << " " << c;
      }
}
