#pragma once
// The content writer of redaction: writes a content stream anew, token by
// token, leaving out or rewriting the operators that a redaction plan names
// by their positions (see content/content_trace.h for what a position is).
//
// Every operator comes out in one canonical form, one to a line: its
// operands written as below, separated by spaces, then the operator. Names
// keep their bytes (escaped as #XX where name syntax needs it), strings are
// written as literal strings, integers as digits and reals in plain decimal
// notation exact enough to read back as the same double (a value that four
// decimals give exactly is written with at most four).
//
// Text-showing operators (Tj, ', ", TJ) always come out as a TJ array:
// glyphs that the plan removes leave no bytes, and the distance they
// covered is made good by a TJ number before the next glyph kept, so that
// nothing after them moves. When removed glyphs end an operator, the
// distance is written as a TJ of its own ("[-N] TJ") only if later text of
// the same line shows before the text position is set again (Td, TD, Tm, T*,
// ', ", BT, ET, or the end of the content); otherwise the operator vanishes
// without trace.
//
// Paths: the construction operators of removed subpaths are left out, and
// the painting operator too when nothing is left. A path that also clips
// (W or W* before the painting operator) and lost a subpath is painted with
// what is left, then set again whole with "W n" (or "W* n"), so the clip
// stays as it was. An object the plan keeps under a clip is written between
// the plan's "q ... W* n" and a "Q" (a path from its first construction
// operator on). A path still open at the end is ended with "n".
//
// Nothing here fails; work and memory are linear in the content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/interp.h"
#include "core/object.h"

namespace pagewren::edit::redact {

// One glyph of a text-showing operator, in showing order.
struct GlyphEdit {
  std::uint32_t item = 0;  // index of its string in a TJ array; 0 for the other operators
  std::uint32_t byte_offset = 0;
  std::uint32_t byte_length = 1;
  double advance = 0.0;  // in TJ units (see content::interp::TracedGlyph)
  bool removed = false;
};

// What a plan does to one content, by position.
struct ContentEdits {
  // Operators and inline images left out.
  std::unordered_set<std::uint32_t> drop;
  // Text-showing operators that lose glyphs: every glyph they show.
  std::unordered_map<std::uint32_t, std::vector<GlyphEdit>> text;
  // Painting operators (or n) after which the whole path is set again as
  // the clip, with this rule.
  std::unordered_map<std::uint32_t, content::interp::ClipRule> clip_after;
  // BDC operators whose property dictionary loses its replacement text
  // (/ActualText, /Alt, /E).
  std::unordered_set<std::uint32_t> strip_marks;
  // Do (or scn) operators that draw another XObject (or pattern) instead:
  // the name they use.
  std::unordered_map<std::uint32_t, core::Name> rename;
  // Painted objects kept under a clip: the text that saves the state and
  // sets the clip, written before the position (a path's first construction
  // operator, or the operator itself), and the positions after which the
  // state is restored.
  std::unordered_map<std::uint32_t, std::string> clip_before;
  std::unordered_set<std::uint32_t> clip_close;
  // Inline images written anew: their whole text, "BI" to "EI".
  std::unordered_map<std::uint32_t, std::string> replace;

  bool empty() const {
    return drop.empty() && text.empty() && clip_after.empty() && strip_marks.empty() && rename.empty() &&
           clip_before.empty() && replace.empty();
  }
};

// How a content nests q and Q: the Q operators met with no q open, and the
// q still open at its end.
struct SaveNesting {
  std::size_t unopened_restores = 0;
  std::size_t left_open = 0;
};

// The content written anew with the edits applied; `nesting`, when given,
// receives how the written content nests q and Q.
std::string rewrite_content(core::BytesView content, const ContentEdits& edits, SaveNesting* nesting = nullptr);

// One operand as content text (streams write nothing).
void write_operand(std::string& out, const core::PdfObject& value);

}  // namespace pagewren::edit::redact
