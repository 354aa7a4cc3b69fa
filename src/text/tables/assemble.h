#pragma once
// Table assembly: a grid of column and row positions, which of its slots
// are occupied, and two tests that say whether neighbouring slots belong to
// one merged cell, turned into a FoundTable (its header still empty).
//
// Pure; the work is linear in the number of slots plus the calls of the two
// tests (at most two per slot).
#include <cstdint>
#include <functional>
#include <vector>

#include "text/tables/records.h"

namespace pagewren::text::tables {

// occupied[r * n + c] for m rows and n columns.
struct SlotGrid {
  std::uint64_t rows = 0;  // m
  std::uint64_t cols = 0;  // n
  std::vector<bool> occupied;

  bool at(std::uint64_t r, std::uint64_t c) const { return occupied[r * cols + c]; }
};

// (row, column) -> whether the slot belongs to the cell left of it (merge
// right, looking at the boundary cols[c] within row r) or above it (merge
// down, looking at the boundary rows[r] within column c).
using MergeTest = std::function<bool(std::uint64_t, std::uint64_t)>;

// `cols` has n + 1 values and `rows` m + 1 for the grid's m x n slots.
// Cells grow from their top-left slot to the right, then downwards, as far
// as the slots are occupied, unclaimed and the tests allow.
FoundTable assemble_table(std::vector<double> cols, std::vector<double> rows, const SlotGrid& grid,
                          const MergeTest& merge_right, const MergeTest& merge_down);

}  // namespace pagewren::text::tables
