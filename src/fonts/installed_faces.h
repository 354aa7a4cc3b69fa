#pragma once
// Installed faces that draw the text of CID fonts a document does not
// embed: the Noto CJK collections of the fonts-noto-cjk package
// (PAGEWREN_CJK_FONT_DIR), Sans, or Serif for fonts flagged serif, and in
// the collection file the face of the font's character collection (Japan1
// JP, GB1 SC, CNS1 TC, Korea1 KR; JP when the font names none). Glyphs are
// chosen through Unicode: the faces are not keyed by the Adobe CIDs.
//
// A collection file is mapped read-only the first time a face of it is
// asked for and stays mapped for the process (only the pages drawn from
// are read). A missing file gives no face: such text is not drawn.
//
// Vertical forms: the glyph the face's 'vert' layout feature puts for a
// glyph in vertical writing (the turned brackets, the vertical long-vowel
// mark, the corner-placed comma), read through HarfBuzz once per face on
// first use; without HarfBuzz, none.
//
// Locking: faces are made once under a once-only guard, their vertical
// forms likewise; both are then only read, from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "fonts/cid_collections.h"
#include "platform/mapped_file.h"

namespace pagewren::fonts {

class InstalledFace {
 public:
  InstalledFace(std::shared_ptr<const platform::MappedFile> file, std::int64_t face_index)
      : file_(std::move(file)), face_index_(face_index) {}

  // The whole collection file; the face is face_index() of it.
  std::span<const std::uint8_t> bytes() const { return file_->bytes(); }
  std::int64_t face_index() const { return face_index_; }

  // The vertical form of a glyph, when the face has one.
  std::optional<std::uint16_t> vertical_form(std::uint16_t glyph) const;

 private:
  std::shared_ptr<const platform::MappedFile> file_;
  std::int64_t face_index_;
  mutable std::once_flag vertical_once_;
  mutable std::unordered_map<std::uint16_t, std::uint16_t> vertical_;
};

namespace fontsubst {

// The face for a CID font of that collection (none: the font names no
// known collection); null when the collection file is not installed.
const InstalledFace* cjk_face_for(std::optional<CidCollection> collection, bool serif);

// The glyph-to-vertical-form map of the 'vert' feature of a face in font
// bytes; empty when HarfBuzz is not available or the face has none.
std::unordered_map<std::uint16_t, std::uint16_t> read_vertical_forms(std::span<const std::uint8_t> bytes,
                                                                     std::int64_t face_index);

}  // namespace fontsubst
}  // namespace pagewren::fonts
