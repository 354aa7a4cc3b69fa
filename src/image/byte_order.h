#pragma once
// Big-endian integers in the headers the image readers look at before
// handing data to a codec. The caller checks that the bytes are there.
#include <cstddef>
#include <cstdint>

#include "core/object.h"

namespace pagewren::image {

inline std::uint32_t be16(core::BytesView d, std::size_t pos) {
  return (std::uint32_t{static_cast<unsigned char>(d[pos])} << 8) | static_cast<unsigned char>(d[pos + 1]);
}

inline std::uint32_t be32(core::BytesView d, std::size_t pos) { return (be16(d, pos) << 16) | be16(d, pos + 2); }

}  // namespace pagewren::image
