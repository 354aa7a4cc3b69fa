#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/filters.h"
#include "image/imagedoc.h"

namespace pagewren::image::imagedoc {
namespace {

// Bytes that compress somewhat (runs and repeats) but not to nothing, so
// matches reach across slice seams.
std::vector<std::uint8_t> mixed(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < size; ++i) out[i] = (i / 7 % 5 == 0) ? static_cast<std::uint8_t>(rng()) : i % 251;
  return out;
}

// Small inputs take one stream, large ones several slices; every size must
// inflate to the input, the trailing checksum included.
TEST(ZlibCompressTest, RoundTripsAtEverySliceCount) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, (std::size_t{16} << 20) - 1,
                           std::size_t{16} << 20, (std::size_t{25} << 20) + 3, std::size_t{33} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> data = mixed(size);
    const core::Bytes z = zlib_compress(data);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
    auto back = core::filters::inflate(z, true, std::uint64_t{1} << 30);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_EQ(back->size(), size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const std::uint8_t*>(back->data())));
    // The sliced stream costs little over one stream.
    const core::Bytes one = core::filters::deflate_encode(
        core::BytesView(reinterpret_cast<const char*>(data.data()), data.size()));
    EXPECT_LE(z.size(), one.size() + one.size() / 100 + 64);
  }
}

}  // namespace
}  // namespace pagewren::image::imagedoc
