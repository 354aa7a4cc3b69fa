#pragma once
// Font programs for drawing text: where the bytes come from (the program
// embedded in the PDF, else a built-in substitute face), the readings of a
// font dictionary that choose them, and the render-wide registry that finds,
// checks and loads each program once (DrawContext).
//
// Non-embedded fonts draw from the Liberation faces chosen by name and
// flags; Symbol from Noto Sans Math with Noto Sans Symbols 2 as fallback,
// ZapfDingbats from Noto Sans Symbols 2 with Noto Sans Symbols as
// fallback. A composite font that names no program draws from the
// installed Noto CJK face of its collection (installed_faces.h), through
// its glyphs' Unicode text; without that face installed it draws nothing.
// Nothing here fails: a program that cannot be found or read leaves its
// runs undrawn, and an embedded stream that failed is not decoded again in
// the same render.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/object.h"
#include "core/store.h"
#include "fonts/cid_collections.h"
#include "fonts/installed_faces.h"
#include "render/draw_context.h"

namespace pagewren::render {

// The font's /FontDescriptor, or its first descendant's.
std::optional<core::Dictionary> font_descriptor(core::DocumentStore& store, const core::Dictionary& font);
// The font's own /Subtype is the name (exactly, valid UTF-8).
bool has_subtype(const core::Dictionary& font, std::string_view name);
// None for Type0 and Type3 fonts; else the /BaseFont text (empty when
// absent, not a name or not UTF-8).
std::optional<std::string> base_font_name(const core::Dictionary& font);
// The entry as a dictionary (a stream's dictionary copied out).
std::optional<core::Dictionary> entry_dictionary(core::DocumentStore& store, const core::Dictionary& dict,
                                                 std::string_view key);
// The embedded /FontFile2, /FontFile3 or /FontFile bytes, else a built-in
// face for the font's name.
std::optional<ProgramBytes> font_program_bytes(core::DocumentStore& store, const core::Dictionary& font);

// A 64-bit hash of all of a program's bytes.
std::uint64_t program_hash(std::span<const std::uint8_t> bytes);

struct RunFonts {
  std::optional<std::size_t> primary;   // index into the context's programs, usable
  std::optional<std::size_t> fallback;  // likewise
  // A composite font the document does not embed: the installed face the
  // primary program is, the collection whose chart gives its CIDs' text,
  // and whether the run's glyph ids are those CIDs.
  const fonts::InstalledFace* installed = nullptr;
  std::optional<fonts::CidCollection> collection;
  bool glyph_ids_are_cids = false;
};

// The programs a run in this font draws from, found, loaded and registered
// in the context on first use.
RunFonts resolve_run_fonts(core::DocumentStore& store, const core::Dictionary& font, DrawContext& context);

}  // namespace pagewren::render
