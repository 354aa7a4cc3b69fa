#pragma once
// Embedded fonts shared by every page of a document: one Type0 font per font
// file and face, whose widths and ToUnicode map grow with the characters
// drawn, and whose program is cut down to the glyphs drawn when the document
// is saved.
//
// Text is written with the glyph ids of the font file as CIDs (the CIDs of
// its charset for a CID-keyed CFF program), so what a page shows does not
// depend on the subset. Until the save the font carries the whole face;
// finish() replaces it with a subset whose glyphs are renumbered densely:
// a TrueType program through a /CIDToGIDMap stream, a CID-keyed CFF program
// through the CIDs its charset keeps (written as a bare CFF program,
// /CIDFontType0C). A name-keyed CFF or a CFF2 program finds glyphs by CID =
// glyph id and keeps its glyph ids.
//
// The fonts of a document are remembered with the document store (one
// attachment); the objects themselves live in the change set, so undo and
// redo take them back like any edit. A remembered font whose objects are
// gone or changed by other hands is forgotten and made anew on next use.
// Callers hold the store's edit mutex.
#include <string_view>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/fontfile.h"

namespace pagewren::edit::shared_fonts {

// The document's Type0 font of `font`'s face, made on first use, with the
// characters of `used` (glyph id -> character, as text insertion collects
// them) added. Refusals as fontfile::embed_type0 gives them, naming
// `caller`.
core::Result<core::ObjectRef> use(core::DocumentStore& store, const FontFile& font, const CidMap& used,
                                  std::string_view caller);
// The same for a FontFile parsed without its program, whose bytes (the
// whole file as given) the caller keeps.
core::Result<core::ObjectRef> use(core::DocumentStore& store, const FontFile& font, std::string_view program,
                                  const CidMap& used, std::string_view caller);

// Before the document is written: every shared font's program becomes the
// subset of the glyphs its widths list, its name gets the subset tag. A font
// the subsetter refuses keeps its whole face. Fonts written as OpenType
// with CFF outlines raise the catalog's /Version to 1.6 at least.
core::Status finish(core::DocumentStore& store);

}  // namespace pagewren::edit::shared_fonts
