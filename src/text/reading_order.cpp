// Reading order, column gaps, spanning headers, drop caps and figure
// captions. The pipeline calls each of these at its place; until their
// analyses are written they leave the page as line grouping and block
// formation made it: one reading-order group in the given order, no drop
// caps, no column gaps, no header merges and no caption regrouping.
#include "text/layout.h"

namespace pagewren::text::layout {

void order_lines(std::span<const TextLine> /*lines*/, const std::vector<std::uint64_t>& indices,
                 std::vector<std::vector<std::uint64_t>>& groups) {
  if (!indices.empty()) groups.push_back(indices);
}

std::vector<DropCap> find_drop_caps(std::span<const LayoutGlyph> /*glyphs*/, double /*median_size*/) { return {}; }

void place_drop_caps(std::vector<GlyphIndices>& lines, std::span<const DropCap> caps,
                     std::span<const LayoutGlyph> /*glyphs*/) {
  // Without the neighbour analysis every cap stands on a line of its own.
  for (const DropCap& c : caps) lines.push_back({c.glyph});
}

std::vector<ColumnGap> find_column_gaps(const std::vector<GlyphIndices>& /*rows*/,
                                        std::span<const LayoutGlyph> /*glyphs*/) {
  return {};
}

std::optional<std::size_t> find_spanning_header(const std::vector<GlyphIndices>& /*rows*/,
                                                std::span<const LayoutGlyph> /*glyphs*/,
                                                std::span<const ColumnGap> /*gaps*/) {
  return std::nullopt;
}

std::vector<HeaderMerge> make_header_merges(const GlyphIndices& /*row*/, const std::vector<GlyphIndices>& /*segments*/,
                                            std::span<const LayoutGlyph> /*glyphs*/,
                                            std::span<const ColumnGap> /*gaps*/, double /*median_height*/,
                                            bool /*inhibit_spaces*/) {
  return {};
}

void apply_header_merges(std::vector<TextBlock>& /*blocks*/, std::span<const HeaderMerge> /*merges*/) {}

void group_figure_captions(std::vector<TextBlock>& /*blocks*/, std::span<const Rect> /*image_rects*/) {}

}  // namespace pagewren::text::layout
