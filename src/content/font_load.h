#pragma once
// Fonts for text showing: a font resource turned into a FontEntry (code
// decoder, vertical metrics, subset name), loaded at most once per
// document for each font object (the store keeps the entry until the
// document is edited; entries are immutable and shared across threads) and
// looked up at most once per content stream for each resource name.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"
#include "fonts/mapper.h"

namespace pagewren::content::interp {

// What text showing needs of each code of a font whose codes are single
// bytes, worked out once per font from its mapper: the advance (width /
// 1000), the text as UTF-8 (radicals composed; empty when the font gives
// none) and whether that text is all white space.
struct ByteCodes {
  std::array<double, 256> advance{};
  std::array<std::uint32_t, 257> text_at{};  // code c's text is [text_at[c], text_at[c + 1]) of `text`
  std::array<bool, 256> white{};
  // A text of at most four bytes packed as a captured glyph keeps it
  // (CapturedGlyph::text_at); 0 for longer texts.
  std::array<std::uint32_t, 256> text_word{};
  bool all_short = true;  // every code's text fits text_word
  std::string text;

  std::uint32_t text_size(std::uint32_t code) const { return text_at[code + 1] - text_at[code]; }

  std::string_view text_of(std::uint32_t code) const {
    return std::string_view(text).substr(text_at[code], text_at[code + 1] - text_at[code]);
  }
};

struct FontEntry {
  fonts::FontMapper mapper;
  std::shared_ptr<const std::string> subset_name;  // full name when subset-tagged
  double ascent = 800.0;                           // thousandths of the size, >= 0
  double descent = -200.0;                         // thousandths of the size, <= 0
  core::Dictionary font_dict;
  std::uint8_t vertical = 0;
  std::shared_ptr<const ByteCodes> byte_codes;  // fonts with single-byte codes only
  bool type3 = false;  // glyphs drawn by procedures; ascent and descent come from /FontBBox
};

using SharedFontEntry = std::shared_ptr<const FontEntry>;

// Both caches of text showing share this type: the interpretation-wide one
// keys entries by the font object's number, the per-run one by resource name
// (a null entry records that the name has no usable font).
struct FontCache {
  std::unordered_map<std::uint32_t, SharedFontEntry> by_object;
  std::unordered_map<std::string, SharedFontEntry> by_name;
  // The name looked up last and its entry (held by by_name): text shown
  // string after string with one font finds it without hashing the name.
  std::string last_name;
  const FontEntry* last_entry = nullptr;
  bool has_last = false;
};

// Loads the font named `name` for the run (the run's own resources first,
// then those of the content that ran it) unless the name is already cached;
// returns the entry or null.
const FontEntry* load_font(InterpreterState& state, std::string_view name, const RunContext& ctx,
                           FontCachePtr& run_fonts);

// Builds the entry of a font dictionary.
FontEntry make_font_entry(core::DocumentStore& store, const core::Dictionary& font);

// The name without a leading six-letter subset tag ("ABCDEF+"), or the name.
std::string_view strip_subset_prefix(std::string_view name);
// The font's base name without subset tag; none when the font has no usable
// /BaseFont (own, or its first descendant's).
std::optional<std::string> font_base_name(core::DocumentStore& store, const core::Dictionary& font);
// The full base name when it carries a subset tag; none otherwise.
std::optional<std::string> font_subset_name(core::DocumentStore& store, const core::Dictionary& font);

// One string being shown: its font, graphics state and glyph run. The run
// is entered on the first glyph and again whenever the text matrix's linear
// part changes its bits.
struct ShowRun {
  ShowRun(InterpreterState& state, const FontEntry& font, std::string_view font_name, const GraphicsState& gs,
          std::vector<Matrix>* matrices);
  void enter(GlyphList& glyphs, const Matrix& text_matrix);

  const FontEntry& font;
  const GraphicsState& gs;
  std::vector<Matrix>* matrices;  // receives each kept glyph's rendering matrix when not null
  bool clipped = false;  // glyphs take the clip test (never in annotation mode)
  // A recorded run of a Type 3 font: its glyph boxes come from /FontBBox,
  // which says little of what the procedures paint (often far too large),
  // so a glyph is kept when its box meets the clip at all and the device's
  // clip cuts the rest.
  bool box_meets_clip = false;
  bool entered = false;
  GlyphRun run;
  std::uint32_t index = 0;  // of `run` in the glyph list
  std::u32string* unicode = nullptr;  // scratch of this thread (fonts without byte_codes)
  std::string* text = nullptr;        // scratch of this thread (fonts without byte_codes)
};

// Places one code; true when a glyph record was appended.
bool place_glyph(InterpreterState& state, ShowRun& show, std::uint32_t code, std::uint32_t byte_count,
                 Matrix& text_matrix);
// Places every byte of `bytes` as a code of the run's font, which must be
// horizontal and have a code table: what place_glyph does for each, with
// the table's answers. The glyph ids of kept glyphs are appended to
// `glyph_ids` when it is not null.
void place_table_codes(GlyphList& glyphs, ShowRun& show, std::span<const std::uint8_t> bytes, Matrix& text_matrix,
                       std::vector<std::uint32_t>* glyph_ids);

// Whether a glyph lies inside the clip rectangle enough to be kept.
bool glyph_in_clip(std::string_view text, const Rect& bbox, const Matrix& trm, const GraphicsState& gs);
// The same for a glyph whose text is known to be (or not to be) non-empty
// and all white space.
bool glyph_in_clip(bool white, const Rect& bbox, const Matrix& trm, const GraphicsState& gs);
// The clip test of a placed glyph in a run: glyph_in_clip, or with
// box_meets_clip whether the box meets the clip rectangle at all.
bool run_glyph_in_clip(const ShowRun& show, bool white, const Rect& bbox, const Matrix& trm);

}  // namespace pagewren::content::interp
