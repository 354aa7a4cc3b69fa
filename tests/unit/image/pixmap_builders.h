// Small pixmaps for the image tests, from their sample bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/pixmap.h"

namespace pagewren::image::testing {

using Bytes = std::vector<std::uint8_t>;

inline Pixmap make(std::uint32_t w, std::uint32_t h, PixmapColorspace cs, bool alpha, Bytes bytes) {
  auto p = pixmap::from_samples8(w, h, cs, alpha, std::move(bytes));
  EXPECT_TRUE(p);
  return p ? *p : Pixmap{};
}

inline Bytes bytes_of(const Pixmap& p) { return Bytes(p.bytes().begin(), p.bytes().end()); }

}  // namespace pagewren::image::testing
