/*
 * Packs runs of pixels into one growing byte buffer, a row at a time. push_run and end_row both go
 * through open_row, which appends the row's zeroed bytes on first use, so the row being filled is
 * the buffer's tail. Once limited_ or failed_ is set, no further row opens and later calls store
 * nothing.
 */
#include "image/bitpack_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/memory.h"

namespace pagewren::image {

BitPackSink::BitPackSink(std::uint32_t row_width, std::uint64_t max_rows)
    : width_(row_width), row_bytes_((std::size_t{row_width} + 7) / 8), max_rows_(max_rows) {}

void BitPackSink::reserve_rows(std::uint64_t rows) {
  rows = std::min(rows, max_rows_);
  try {
    core::reserve_large(buffer_, static_cast<std::size_t>(rows) * row_bytes_);
  } catch (...) {
  }
}

bool BitPackSink::open_row() {
  if (row_open_) return true;
  if (limited_ || failed_) return false;
  if (rows_ >= max_rows_) {
    limited_ = true;
    return false;
  }
  try {
    buffer_.resize(buffer_.size() + row_bytes_);
  } catch (...) {
    failed_ = true;
    return false;
  }
  row_open_ = true;
  filled_ = 0;
  return true;
}

void BitPackSink::push_run(bool bit, std::uint64_t count) {
  if (count == 0 || !open_row()) return;
  const std::uint64_t end = std::min<std::uint64_t>(filled_ + count, width_);
  if (bit && end > filled_) {
    std::uint8_t* row = buffer_.data() + buffer_.size() - row_bytes_;
    // With x = 3 and end = 20, five bits finish byte 0, byte 1 becomes 0xFF and four bits start
    // byte 2.
    std::uint64_t x = filled_;
    // Leading partial byte, whole bytes, trailing partial byte.
    while (x < end && (x & 7) != 0) {
      row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      ++x;
    }
    const std::uint64_t whole = (end - x) / 8;
    if (whole > 0) {
      std::memset(row + (x >> 3), 0xFF, static_cast<std::size_t>(whole));
      x += whole * 8;
    }
    while (x < end) {
      row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      ++x;
    }
  }
  filled_ = end;
}

bool BitPackSink::end_row() {
  // A row that received no pixels is opened here, so it is still stored, as zero bytes.
  if (!open_row()) return false;
  row_open_ = false;
  ++rows_;
  return true;
}

}  // namespace pagewren::image
