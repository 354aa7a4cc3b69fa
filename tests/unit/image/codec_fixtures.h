// Access to the image codec fixtures (tests/fixtures/image, written by its
// make_fixtures.py) and a store to decode them in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "../core/mini_pdf.h"
#include "core/store.h"

namespace pagewren::image::testing {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/image/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A store with only a catalog, for decoding images given as dictionaries.
inline core::StoreHandle empty_store() {
  return testpdf::rooted().add(1, "<< /Type /Catalog >>").open();
}

inline core::Dictionary dict(std::string_view text) {
  return *pagewren::testing::MiniParser(text).parse().as_dict();
}

// The fixtures' 40 x 20 fax picture as packed 1-bit gray rows (white 1).
inline std::vector<std::uint8_t> fax_picture_bits() {
  std::vector<std::uint8_t> rows(5 * 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool black = x >= 5 && x < 30 && y >= 3 && y < 15 && (x + y) % 7 < 3;
      if (!black) rows[y * 5 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  return rows;
}

}  // namespace pagewren::image::testing
