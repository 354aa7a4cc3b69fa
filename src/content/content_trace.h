#pragma once
// The interpreter's account of where each thing it met stands in the content,
// for editors that rewrite content by what the interpreter saw (redaction)
// instead of walking it again with a second notion of the graphics and text
// state.
//
// A traced run interprets the page's content and every form it reaches like
// a text page's capture does, with three differences: no glyph is dropped by
// a clip or by optional content (what is hidden is still in the file), text
// shown with a font that cannot be found is measured with a standard
// Helvetica rather than skipped, and every record below is kept.
//
// Positions: each run of the operator loop over one content (the page's, or
// a form's at one of its draws) is a TracedContent. Within it, an operator
// or inline image is named by its position: how many operators and inline
// images the tokenizer gave before it in that content. An editor that
// tokenizes the same bytes (kept here) meets the same positions.
//
// Glyphs are those of the capture, one per code shown, in order; each has a
// TracedGlyph at the same index. Coordinates are in default user space.
//
// Bounds: those of the interpreter (form nesting, form runs and bytes,
// graphics-state stack). The records grow with the content: a few dozen
// bytes per glyph and per path point.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "content/form_walk.h"
#include "content/interp.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::content::interp {

struct FontEntry;  // content/font_load.h

// A rectangle standing for "anywhere": the extent of something whose bounds
// are unknown.
inline constexpr Rect kUnboundedRect{-std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::infinity()};

struct TracedContent {
  std::optional<std::uint32_t> form;    // object number of the form (or pattern); none for the page or a direct form
  std::optional<std::uint32_t> parent;  // the content whose Do ran this one; none for the page
  std::uint32_t parent_op = 0;          // position of that Do
  std::uint32_t depth = 0;              // 0 for the page
  core::SharedBytes bytes;              // what was interpreted (forms reached by reference)
  // The cell of a tiling pattern (see TracedPattern): parent_op is then the
  // scn or SCN that named the pattern, in the content that named it.
  bool pattern = false;
};

// A string shown by Tj, ', " or as item `item` of a TJ array: its glyphs
// are [first_glyph, end_glyph) of the capture.
struct TracedText {
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  std::uint32_t item = 0;
  std::uint64_t first_glyph = 0;
  std::uint64_t end_glyph = 0;
};

// What a glyph's code takes of its string, and how far the glyph moves the
// text position, in thousandths of text space along the writing direction:
// the units of a TJ number, so that a number of -advance moves the text
// position as far as the glyph did (0 when the font size, or the horizontal
// scaling of horizontal text, is nearly 0: no number moves the text then).
struct TracedGlyph {
  std::uint32_t byte_offset = 0;
  std::uint32_t byte_length = 1;
  double advance = 0.0;
};

// The construction operators of one subpath and its points (ends and
// control points, through the CTM): [first_op, end_op) of path_ops and
// [first_point, end_point) of points. A subpath starts at m or re and runs
// to the next of them.
struct TracedSubpath {
  std::uint32_t first_op = 0;
  std::uint32_t end_op = 0;
  std::uint64_t first_point = 0;
  std::uint64_t end_point = 0;
  std::uint32_t content = 0;  // the content whose operators build it
};

// A path ended by a painting operator or by n at position `op`, with its
// subpaths [first_subpath, end_subpath). A form drawn while the path was
// being built (which content should not do) puts subpaths of its own in
// that range: those of another content are not the path's.
struct TracedPath {
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  Matrix ctm;                          // the CTM at the operator
  bool paints = true;                  // false for n
  std::optional<std::uint32_t> clip_op;  // the W or W* that applies to it
  ClipRule clip_rule = kClipNonZero;
  std::uint32_t first_subpath = 0;
  std::uint32_t end_subpath = 0;
};

enum class TracedXObjectKind : std::uint8_t { Image, Form };

// A Do of an image or form XObject.
struct TracedXObject {
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  TracedXObjectKind kind = TracedXObjectKind::Image;
  core::Name name;
  std::optional<std::uint32_t> number;  // none for a stream held directly in /XObject
  Matrix ctm;                           // the CTM at the Do
  // Image: its unit square through the CTM. Form: its /BBox through its
  // /Matrix and the CTM, kUnboundedRect without a usable /BBox.
  Rect box;
  FormOutcome outcome = FormOutcome::Walked;  // forms
  std::optional<std::uint32_t> run;           // forms walked: the TracedContent of the run
};

// Something painted whole at position `op`: an inline image (its unit
// square through the CTM) or a shading (the bounds of the clip paths in
// force met with the shading's own extent, see shading_extent.h; infinite
// where neither bounds it).
struct TracedBox {
  std::uint32_t content = 0;
  std::uint32_t op = 0;
  Rect box;
  Matrix ctm;  // the CTM at the operator
};

// A tiling pattern that painted: its cell was run once (content `run`) in
// pattern space with the pattern's matrix as CTM, so that the cell at the
// origin of the tiling lies where the trace puts it. The cell at step
// (i, j) lies (i x_step, j y_step) of pattern space further on. `paints`
// are the bounds of what was painted with it (paths filled or stroked).
struct TracedPattern {
  std::optional<std::uint32_t> run;  // none when the cell was not run
  FormOutcome outcome = FormOutcome::Walked;
  std::uint32_t number = 0;          // the pattern's object
  core::Name name;                   // its resource name
  Matrix matrix;                     // pattern space to default user space
  Rect bbox;                         // the cell, in pattern space
  double x_step = 0.0;
  double y_step = 0.0;
  std::vector<Rect> paints;
};

// A marked-content section opened by BDC whose property dictionary (its
// own, or one of the resources' /Properties) carries replacement text
// (/ActualText, /Alt or /E) or an /MCID: positions
// [begin_op, end_op], end_op being its EMC (or past the content's end when
// it is never closed).
struct TracedMark {
  std::uint32_t content = 0;
  std::uint32_t begin_op = 0;
  std::uint32_t end_op = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::int64_t> mcid;  // the section's /MCID, tying it to the structure tree
  bool replacement = false;          // its own property dictionary carries replacement text
};

struct ContentTrace {
  std::vector<TracedContent> contents;
  std::vector<TracedText> texts;
  std::vector<TracedGlyph> glyphs;  // parallel to the capture's glyphs
  std::vector<TracedPath> paths;
  std::vector<TracedSubpath> subpaths;
  std::vector<std::uint32_t> path_ops;  // positions of construction operators
  std::vector<Point> points;
  std::vector<TracedXObject> xobjects;
  std::vector<TracedBox> inline_images;
  std::vector<TracedBox> shadings;
  std::vector<TracedMark> marks;
  std::vector<TracedPattern> patterns;

  // ---- where the operator loop is (kept by the interpreter) ----
  std::uint32_t current = 0;  // the content being run
  std::uint32_t op = 0;       // the position being handled
  std::uint32_t item = 0;     // the TJ item being shown
  std::uint32_t byte_offset = 0;  // of the next code in the string being shown
  // The font that measures text whose own font cannot be found.
  std::shared_ptr<const FontEntry> fallback_font;
  // The patterns traced so far, by the content and position that named them.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pattern_index;
};

struct TracedPage {
  PageCapture capture;
  ContentTrace trace;
};

// Interprets `content` as the page's content (with the page's resources,
// inherited through /Parent) and every form it reaches; content 0 of the
// trace is the page's.
TracedPage trace_page(core::StoreHandle store, const core::Dictionary& page, core::SharedBytes content);

}  // namespace pagewren::content::interp
