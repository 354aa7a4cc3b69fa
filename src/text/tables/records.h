#pragma once
// The records of the table finder: its options, the tables it finds and the
// cells of those tables. Plain data; the finder fills a FoundTable once and
// nothing changes it afterwards, so any number of threads may read one.
//
// Coordinates are those of the page's text page (top-left origin, y down),
// the space of the page's word records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"

namespace pagewren::text::tables {

using core::Rect;

// How tables are looked for.
enum class TableStrategy : std::uint8_t {
  Lines = 0,        // ruling lines and outlined rectangles
  LinesStrict = 1,  // the same processing as Lines
  Text = 2,         // the alignment of words
};

// The tuning of the finder. Values are used as given: zero, negative and
// NaN values simply take effect.
struct TableOptions {
  double line_max_thickness = 3.0;  // widest a line or filled bar may be to rule
  double snap_tolerance = 3.0;      // distance within which positions are one line
  double min_line_length = 3.0;     // shortest ruling that counts
  TableStrategy strategy = TableStrategy::Lines;
};

// One cell of a table: its box and the grid slots it covers.
struct TableCell {
  Rect box;  // (cols[col], rows[row], cols[col + col_span], rows[row + row_span])
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  std::uint64_t row_span = 1;
  std::uint64_t col_span = 1;

  friend bool operator==(const TableCell&, const TableCell&) = default;
};

// One slot of the cell grid: the box of the cell that starts there, or
// nothing (a slot covered by a cell starting elsewhere, or by no cell).
using CellSlot = std::optional<Rect>;

// One table found on a page.
struct FoundTable {
  std::vector<double> cols;                  // col_count + 1 vertical grid lines, left to right
  std::vector<double> rows;                  // row_count + 1 horizontal grid lines, top down
  std::vector<std::vector<CellSlot>> cells;  // row_count rows of col_count slots
  std::vector<TableCell> spans;              // one per cell, row-major by origin slot
  // The cell texts of the first row, one per slot (absent where the slot
  // has no cell or the cell no words); empty only without rows.
  std::vector<std::optional<std::string>> header;
  Rect bbox;  // (cols.front(), rows.front(), cols.back(), rows.back())
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
};

// A cell with its text, made on demand.
struct CellRecord {
  TableCell cell;
  std::optional<std::string> text;
};

// The largest grid the finder builds (slots, rows times columns). A larger
// grid yields no table: its cell and occupancy grids alone would take
// gigabytes.
inline constexpr std::uint64_t kMaxGridSlots = std::uint64_t{1} << 20;

}  // namespace pagewren::text::tables
