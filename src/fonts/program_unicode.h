#pragma once
// The Unicode text an embedded CID font program gives its glyphs, for CID
// fonts without /ToUnicode: a TrueType or OpenType program's Unicode
// character maps read backwards (for each glyph the smallest Unicode value
// that maps to it), and the glyph names of a program that has them (post
// table, name-keyed CFF) through the glyph list. Read through FreeType.
//
// The text is indexed by glyph id, which a TrueType CID font reaches
// through /CIDToGIDMap, or by CID for an OpenType program whose CFF is
// CID-keyed (its charset gives each glyph its CID). A CID-keyed bare CFF
// program has neither a character map nor glyph names and gives nothing.
//
// Hostile input: FreeType's own checks bound the program; at most
// kMaxProgramGlyphs glyphs are indexed and a glyph keeps at most
// kMaxGlyphText characters. Garbage gives nothing. Pure; thread-safe (the
// calling thread's FreeType library).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pagewren::fonts::program {

inline constexpr std::size_t kMaxProgramGlyphs = 65536;
inline constexpr std::size_t kMaxGlyphText = 8;

class ProgramUnicode {
 public:
  enum class Key : std::uint8_t { GlyphId, Cid };

  Key key() const { return key_; }
  // Replaces out's contents with the text of glyph (or CID) `index`; false
  // (out cleared) when the program gives it none.
  bool text(std::uint32_t index, std::u32string& out) const;
  std::size_t size() const { return count_; }

  // Reads a program; nothing when FreeType does not read it or it gives no
  // glyph any text.
  static std::optional<ProgramUnicode> read(std::span<const std::uint8_t> program);

 private:
  Key key_ = Key::GlyphId;
  std::vector<std::uint32_t> begin_;  // index i's text is [begin_[i], begin_[i + 1]) of pool_
  std::u32string pool_;
  std::size_t count_ = 0;
};

}  // namespace pagewren::fonts::program
