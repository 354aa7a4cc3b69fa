#pragma once
// What one render keeps across its walks (the page's operations, its
// annotations' and every nested Type 3 glyph procedure): the font programs
// found so far, each loaded once as a GlyphFont (or remembered as
// unusable), glyph outlines, the glyph-mask cache, and the recorded
// operations of Type 3 glyph procedures with the count of their runs, and
// the decoded images (image_draw.h).
//
// Bounds: programs are as large as the store's stream limits allow and are
// kept once each; the glyph-mask cache stays below kGlyphCacheBytes; at
// most kMaxGlyphProcedureRuns Type 3 glyph procedures are drawn per render
// (later Type 3 glyphs are skipped) and at most kMaxColouredProcedures
// recordings of coloured procedures in colours other than black are kept;
// decoded images stay below
// kImageCacheBytes. Owned by one render on one thread; the kept images of
// a recording (kept_images.h) are shared under their own locks.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/interp.h"
#include "core/object.h"
#include "core/seeded_hash.h"
#include "core/store.h"
#include "image/samples.h"
#include "render/glyph_cache.h"
#include "render/glyph_font.h"
#include "render/glyph_outline.h"
#include "render/image_draw.h"
#include "render/kept_images.h"

namespace pagewren::render {

inline constexpr std::uint64_t kMaxGlyphProcedureRuns = 100000;
inline constexpr std::size_t kMaxColouredProcedures = 4096;

// The bytes of a font program: held by the store's decoding, or the
// process's built-in and installed faces (no owner; alive for the
// process). An installed collection file holds several faces: face_index
// says which.
struct ProgramBytes {
  std::shared_ptr<const core::Bytes> owner;
  std::span<const std::uint8_t> bytes;
  bool builtin = false;
  std::int64_t face_index = 0;
};

// One program tried during the render; `font` is empty when no reader
// accepts it.
struct LoadedProgram {
  std::uint64_t hash = 0;
  ProgramBytes bytes;
  std::optional<GlyphFont> font;
};

struct OutlineKey {
  std::uint64_t font = 0;
  std::uint16_t glyph = 0;
  friend bool operator==(const OutlineKey&, const OutlineKey&) = default;
};
struct OutlineKeyHash {
  std::size_t operator()(const OutlineKey& k) const noexcept {
    return core::SeededHash{}(k.font << 16 | k.glyph);
  }
};

// A Type 3 glyph procedure: its stream's object, the font resources it
// runs with and the colours it starts with.
struct GlyphProcedureKey {
  core::ObjectRef procedure;
  std::uint64_t resources = 0;
  // The fill and stroke colours a coloured procedure starts with (fill in
  // the high half); 0, black on black, for the recording every procedure
  // has first.
  std::uint64_t colours = 0;
  friend bool operator==(const GlyphProcedureKey&, const GlyphProcedureKey&) = default;
};
struct GlyphProcedureKeyHash {
  std::size_t operator()(const GlyphProcedureKey& k) const noexcept {
    return core::SeededHash{}((std::uint64_t{k.procedure.num} << 16 | k.procedure.gen) ^ (k.resources * 31) ^
                              (k.colours * 0x9E3779B97F4A7C15ull));
  }
};
// The recorded operations of a glyph procedure (null when it could not be
// read) and whether it is uncoloured (d1).
struct CachedProcedure {
  std::shared_ptr<const std::vector<content::interp::DisplayOp>> ops;
  bool uncoloured = false;
};

struct RefHash {
  std::size_t operator()(const core::ObjectRef& r) const noexcept {
    return core::SeededHash{}(std::uint64_t{r.num} << 16 | r.gen);
  }
};

struct DrawContext {
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;
  explicit DrawContext(core::StoreHandle handle = nullptr) : store(std::move(handle)) {}
  ~DrawContext() { add_glyph_cache_totals(glyph_masks); }

  // The document, for interpreting glyph procedures (none: Type 3 text is
  // not drawn).
  core::StoreHandle store;

  // Every program tried; an index identifies a program for the render.
  std::vector<std::unique_ptr<LoadedProgram>> programs;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>, core::SeededHash> programs_by_hash;
  std::unordered_map<core::ObjectRef, std::size_t, RefHash> programs_by_ref;
  // Built-in and installed faces by their bytes and face index.
  std::map<std::pair<const std::uint8_t*, std::int64_t>, std::size_t> builtin_programs;

  std::unordered_map<OutlineKey, std::optional<GlyphPath>, OutlineKeyHash> outlines;
  GlyphCache glyph_masks;

  std::unordered_map<GlyphProcedureKey, CachedProcedure, GlyphProcedureKeyHash> glyph_procedures;
  std::uint64_t glyph_procedure_runs = 0;
  // Recordings kept for colours other than black (kMaxColouredProcedures
  // at most; later colourings are recorded for each glyph and not kept).
  std::size_t coloured_procedures = 0;

  // Decoded image XObjects, each decoded once while it fits the budget;
  // through `kept` (the images of the recording being drawn, shared with
  // its other uses) instead when that is set.
  ImageCache images;
  KeptImages* kept = nullptr;

  // The recorded cells of tiling patterns by pattern object (null when the
  // cell could not be read), and the cell operations drawn so far
  // (pattern_draw.h).
  std::unordered_map<core::ObjectRef, std::shared_ptr<const std::vector<content::interp::DisplayOp>>, RefHash>
      pattern_cells;
  std::uint64_t pattern_ops_drawn = 0;

  // Images of this render that decoded only in part, each told once
  // (image::damage_warning texts), at most kMaxDamageNotes of them.
  std::vector<std::string> damage_notes;
  static constexpr std::size_t kMaxDamageNotes = 100;
  void note_damage(std::optional<std::uint32_t> object_number, std::string_view damage) {
    std::string text = image::damage_warning(object_number, damage);
    if (damage_notes.size() >= kMaxDamageNotes) return;
    for (const std::string& seen : damage_notes) {
      if (seen == text) return;
    }
    damage_notes.push_back(std::move(text));
  }

  // Starts another render with what earlier ones loaded (fonts, outlines,
  // glyph masks, interpreted procedures and cells): the per-render counts
  // and notes begin again.
  void begin_render() {
    glyph_procedure_runs = 0;
    pattern_ops_drawn = 0;
    damage_notes.clear();
  }

  // The program at an index when a reader accepted it.
  const GlyphFont* font_at(std::size_t index) const {
    return index < programs.size() && programs[index]->font ? &*programs[index]->font : nullptr;
  }
};

}  // namespace pagewren::render
