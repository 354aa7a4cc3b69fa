/*
 * Builds input for the filter tests: bytes from hex text, size limits, fixture contents, and data
 * compressed as zlib, raw deflate or LZW. The helpers keep no state between calls. The LZW encoder
 * tracks two table sizes, its own and the decoder's, because the code width must follow the
 * decoder's.
 */
#pragma once
// Helpers shared by the filter tests.
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/filters.h"
#include "core/object.h"

namespace filters_test {

using pagewren::core::Bytes;
using pagewren::core::Limits;

// Characters other than hex digits are skipped, so spaces may group bytes freely. An unpaired last
// digit is dropped.
inline Bytes hex(std::string_view h) {
  Bytes out;
  int hi = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) hi = v;
    else { out.push_back(static_cast<char>(hi * 16 + v)); hi = -1; }
  }
  return out;
}

inline Limits bound(std::uint64_t n) {
  Limits l;
  l.max_decompressed_stream = n;
  return l;
}

inline Bytes zlib_compress(std::string_view data, int level = 6) {
  uLongf len = compressBound(data.size());
  Bytes out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  // compress2 has changed len from the buffer's capacity to the size written.
  out.resize(len);
  return out;
}

inline Bytes raw_deflate(std::string_view data) {
  z_stream z{};
  // Negative window bits select a bare deflate stream, without the zlib header and checksum.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// PDF-flavoured LZW encoder (clear first, end-of-data last). The code width
// follows the decoder's table size, with or without early change.
inline Bytes lzw_encode(std::string_view data, bool early_change, bool with_eod = true) {
  Bytes out;
  std::uint64_t acc = 0;
  int nbits = 0;
  unsigned dnext = 258;  // table size as the decoder will see it
  unsigned enext = 258;
  bool first_since_clear = true;
  std::vector<int> table(4096 * 256, -1);
  auto width = [&] {
    // With early change the width goes from 9 to 10 bits when dnext is 511, otherwise at 512.
    unsigned v = dnext + (early_change ? 1 : 0), w = 0;
    while (v) { ++w; v >>= 1; }
    return w < 9 ? 9u : (w > 12 ? 12u : w);
  };
  auto put = [&](unsigned code) {
    unsigned w = width();
    acc = (acc << w) | code;
    nbits += static_cast<int>(w);
    while (nbits >= 8) { nbits -= 8; out.push_back(static_cast<char>((acc >> nbits) & 0xFF)); }
    if (code == 256) { dnext = 258; first_since_clear = true; return; }
    if (code == 257) return;
    // The decoder adds no entry for the first code after a clear, so dnext stays one behind enext.
    if (!first_since_clear && dnext < 4096) ++dnext;
    first_since_clear = false;
  };
  auto reset = [&] { std::fill(table.begin(), table.end(), -1); enext = 258; };
  put(256);
  int w = -1;
  for (unsigned char c : data) {
    if (w < 0) { w = c; continue; }
    int n = table[w * 256 + c];
    if (n >= 0) { w = n; continue; }
    put(static_cast<unsigned>(w));
    if (enext < 4096) table[w * 256 + c] = static_cast<int>(enext++);
    // Clearing here keeps codes within 12 bits. At this point dnext is 4095, so early change
    // computes 13 bits and the cap in width() applies.
    if (enext == 4096) { put(256); reset(); }
    w = c;
  }
  if (w >= 0) put(static_cast<unsigned>(w));
  if (with_eod) put(257);
  // The remaining bits are padded with zeros on the right.
  if (nbits > 0) out.push_back(static_cast<char>((acc << (8 - nbits)) & 0xFF));
  return out;
}

inline Bytes read_fixture(const std::string& rel) {
  std::ifstream f(std::string(PAGEWREN_FIXTURES) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace filters_test
