#pragma once
// The pieces behind reading order, column gaps, drop caps, header merges and
// figure captions (their entry points are in layout.h). Pure computations
// over line, glyph and block records; nothing here fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "text/layout.h"

namespace pagewren::text::layout {

using LineList = std::vector<std::uint64_t>;
using LineGroups = std::vector<LineList>;

// ---- reading order and columns ----

// Lines of a list on either side of a column gutter, and those across it;
// each in the order of the list tested.
struct ColumnSplit {
  LineList left;
  LineList right;
  LineList spanning;
};

// Median height of the listed lines, at least 1.
double median_line_height(std::span<const TextLine> lines, const LineList& list);
// The widest gutter that splits the list into two columns, if any.
std::optional<ColumnSplit> find_column_split(std::span<const TextLine> lines, const LineList& list, double h);
// The list sorted by top, cut where a vertical gap of at least t opens.
std::vector<LineList> split_bands(std::span<const TextLine> lines, const LineList& list, double t);
// A split into two clean columns (nothing across, each a real column of text
// that splits no further), if any.
std::optional<std::pair<LineList, LineList>> clean_column_split(std::span<const TextLine> lines,
                                                                const LineList& list);
// Columns and the bands across them, in reading order.
void order_split(std::span<const TextLine> lines, const LineList& left, const LineList& right,
                 const LineList& spanning, LineGroups& groups);
// One column: split further at gutters, never at vertical gaps.
void order_column(std::span<const TextLine> lines, const LineList& list, LineGroups& groups);
// A right column of entries that begin with a bracketed tag ("[12]", "[Kn]")
// and a left column of lines level with them: tag and entry read together.
// Appends the groups and answers true only when the arrangement holds.
bool pair_tagged_entries(std::span<const TextLine> lines, const LineList& left, const LineList& right,
                         LineGroups& groups);

// ---- column gaps ----

// Widest text area, in points, that the coverage histogram of the column-gap
// search handles; wider areas get no gaps.
inline constexpr std::size_t kMaxGapBins = std::size_t{1} << 20;

// ---- drop caps ----

// Whether glyph c can stand beside the drop-cap candidate g (m: the page's
// median glyph size).
bool drop_cap_neighbour(const LayoutGlyph& c, const LayoutGlyph& g, double m);

// ---- header merges and figure captions ----

// A drawn character: its seq and code point.
using CharKey = std::pair<std::uint64_t, std::uint32_t>;

// The drawn (non-synthetic) characters of the lines whose seq is in `seqs`
// (ascending), in line order.
std::vector<CharKey> header_chars(std::span<const TextLine> lines, const std::vector<std::uint64_t>& seqs);
// Removes, in order, every line whose seq is in `seqs` (ascending).
void remove_lines(std::vector<TextLine>& lines, const std::vector<std::uint64_t>& seqs);
// Widths of the horizontal lines holding more than 19 characters.
std::vector<double> long_line_widths(std::span<const TextBlock> blocks);
// Rendered sizes of every span.
std::vector<double> span_sizes(std::span<const TextBlock> blocks);
// Blocks that may caption the image: not consumed, with lines, at or right of
// its left edge and below it; by top.
std::vector<std::size_t> caption_candidates(std::span<const TextBlock> blocks, const std::vector<char>& consumed,
                                            const Rect& image);
// Text before and after the first colon; none without a colon.
std::optional<std::pair<std::string_view, std::string_view>> split_once_colon(std::string_view s);

}  // namespace pagewren::text::layout
