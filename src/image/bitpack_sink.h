#pragma once
// The bilevel pixel sink of the fax and JBIG2 decoders: pixels arrive as
// runs of one colour, row by row, and are packed most significant bit
// first, each row padded with 0 bits to a whole byte.
//
// The sink is bounded while it fills: a row past `max_rows` is refused
// (limited() turns true) and nothing more is stored; an allocation that
// fails sets failed(). Pixels past the row width are ignored.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagewren::image {

class BitPackSink {
 public:
  BitPackSink(std::uint32_t row_width, std::uint64_t max_rows);

  // Room for `rows` rows up front (a hint; failure is not an error here).
  void reserve_rows(std::uint64_t rows);

  // `count` pixels of one colour (1 sets the bits).
  void push_run(bool bit, std::uint64_t count);
  void push_pixel(bool bit) { push_run(bit, 1); }
  // 8 x count pixels of one colour.
  void push_chunk(bool bit, std::uint32_t count) { push_run(bit, std::uint64_t{8} * count); }
  // Ends the current row (its missing pixels stay 0). False when the row
  // could not be stored: the row cap was reached or memory ran out.
  bool end_row();

  std::uint64_t rows() const { return rows_; }
  std::size_t row_bytes() const { return row_bytes_; }
  bool limited() const { return limited_; }
  bool failed() const { return failed_; }
  std::vector<std::uint8_t>& bytes() { return buffer_; }

 private:
  bool open_row();

  std::vector<std::uint8_t> buffer_;
  std::uint32_t width_;
  std::size_t row_bytes_;
  std::uint64_t max_rows_;
  std::uint64_t rows_ = 0;     // complete rows
  std::uint64_t filled_ = 0;   // pixels of the current row
  bool row_open_ = false;
  bool limited_ = false;
  bool failed_ = false;
};

}  // namespace pagewren::image
