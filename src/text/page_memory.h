#pragma once
// What the process keeps after a huge text page. Laying out a page of many
// glyphs takes tens of MiB in small blocks; once the page is dropped the
// allocator keeps them for reuse rather than handing them back. A following
// huge page reuses them; when a small page follows a huge one, the free
// memory goes back to the system (one pass over the allocator's free lists,
// some milliseconds after a page that took hundreds). Any thread may call
// this; the state is one atomic flag.
#include <cstddef>

namespace pagewren::text {

// Glyph count from which a page counts as huge.
inline constexpr std::size_t kHugePageGlyphs = std::size_t{1} << 15;

// Called as the layout of a page of `glyphs` glyphs starts.
void note_page_glyphs(std::size_t glyphs);

}  // namespace pagewren::text
