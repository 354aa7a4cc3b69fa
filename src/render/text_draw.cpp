/*
 * Draws a run of text in one of two ways: by replaying recorded Type 3 glyph procedures through
 * the device, or by painting font outlines on the canvas. draw_text_op chooses the way from the
 * font's subtype. An outline run resolves its fonts once, then for each character picks a glyph
 * id, fetches its cached outline and places it with a glyph matrix. A Type 3 run maps codes to
 * procedure names, records or reuses the procedure's operations and walks them with draw_ops,
 * which can bring control back here for text inside a glyph. The DrawContext is the state shared
 * by all of this: outline and procedure caches, glyph masks and the run counter that bounds nested
 * work.
 */
#include "render/text_draw.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/serialize.h"
#include "core/utf8.h"
#include "fonts/cid_collections.h"
#include "fonts/glyph_list.h"
#include "render/canvas.h"
#include "render/font_programs.h"
#include "render/glyph_cache.h"

namespace pagewren::render {

namespace {

namespace display = content::interp::display;
using content::interp::CapturedGlyph;
using core::Dictionary;
using core::Matrix;
using core::PdfObject;

// The first Unicode scalar of the character's text (malformed bytes read
// as U+FFFD).
std::optional<std::uint32_t> first_scalar(std::string_view text) {
  // Empty text gives no value rather than U+0000, so callers skip their Unicode lookups.
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  return static_cast<std::uint32_t>(core::next_code_point(text, at));
}

// Folds "no glyph" and glyph 0 into one value, so the lookup chains below can test the result as a
// condition and fall through. A lookup that answers glyph 0 therefore counts as a miss.
std::uint16_t nonzero(std::optional<std::uint16_t> g) { return g.value_or(0); }

// The encoding's glyph for a code of a simple font: the program's own
// encoding when the font has no /Encoding, then the name by name and by
// its Unicode value.
std::uint16_t glyph_by_encoding(const GlyphFont& font, std::uint32_t code, const SimpleEncoding& enc) {
  // The name table has 256 entries and is indexed by the code below, so larger codes must leave
  // here.
  if (code > 255) return 0;
  const bool program_encoding = font.kind() == GlyphFont::Kind::Type1 || font.kind() == GlyphFont::Kind::Cff;
  // Without /Encoding, a miss in a Type 1 or CFF program's own encoding still goes on to the
  // names, while other kinds stop with 0 and leave the choice to the later steps of select_glyph.
  if (!enc.has_encoding) {
    if (font.kind() == GlyphFont::Kind::Type1) {
      if (auto g = nonzero(type1::glyph_for_code(*font.type1(), code))) return g;
    } else if (font.kind() == GlyphFont::Kind::Cff) {
      if (auto g = nonzero(font.glyph_for_builtin_code(code))) return g;
    }
    // A TrueType font without /Encoding has no glyph names to go by.
    if (!program_encoding) return 0;
  }
  if (enc.names == nullptr) return 0;
  const auto& name = (*enc.names)[code];
  if (!name || name->empty()) return 0;
  if (auto g = nonzero(font.glyph_index_by_name(*name))) return g;
  // A font may lack the name but still map the character: if "A" is not found by name, its value
  // U+0041 is tried through the font's Unicode lookup.
  if (auto u = fonts::agl::glyph_name_first_char(*name)) {
    if (auto g = nonzero(font.glyph_index_for_char(static_cast<std::uint32_t>(*u)))) return g;
  }
  return 0;
}

}  // namespace

std::uint16_t select_glyph(const GlyphFont& font, std::string_view text, std::uint32_t code, bool composite,
                           const SimpleEncoding& encoding) {
  const std::optional<std::uint32_t> u = first_scalar(text);
  const std::uint32_t count = font.glyph_count();
  if (composite) {
    // With a CID map the answer is final: an unmapped CID gives 0 and is not retried as a glyph id
    // or through the text.
    if (font.has_cid_map()) {
      if (code > 0xFFFF) return 0;
      return nonzero(font.glyph_for_cid(code));
    }
    // With 500 glyphs, code 300 is taken as glyph 300 at once, while code 700 is out of range and
    // goes to the Unicode lookup first.
    if (code >= 1 && code <= 0xFFFF && code < count) return static_cast<std::uint16_t>(code);
    if (u) {
      if (auto g = nonzero(font.glyph_index_for_char(*u))) return g;
    }
    // Reached when the text did not help either. The id returned here can be at or above the glyph
    // count, so callers must not use it as an unchecked index.
    return code >= 1 && code <= 0xFFFF ? static_cast<std::uint16_t>(code) : 0;
  }
  if (auto g = glyph_by_encoding(font, code, encoding)) return g;
  if (code <= 0xFF) {
    if (auto g = nonzero(font.glyph_for_symbol_code(code))) return g;
  }
  if (u) {
    if (auto g = nonzero(font.glyph_index_for_char(*u))) return g;
    if (auto name = fonts::agl::unicode_to_glyph_name(*u)) {
      if (auto g = nonzero(font.glyph_index_by_name(*name))) return g;
    }
  }
  // This matters for a Type 1 font that has an /Encoding: glyph_by_encoding consults the program's
  // own encoding only when there is none.
  if (code <= 255 && font.kind() == GlyphFont::Kind::Type1) {
    if (auto g = nonzero(type1::glyph_for_code(*font.type1(), code))) return g;
  }
  if (code >= 1 && code <= 0xFFFF && code < count) return static_cast<std::uint16_t>(code);
  return 0;
}

// Splits the procedure at whitespace and compares whole tokens, without interpreting anything. For
// "500 0 0 0 500 700 d1" the six numbers are passed over and the seventh token gives true.
bool glyph_procedure_uncoloured(core::BytesView procedure) {
  auto separator = [](char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; };
  std::size_t i = 0;
  while (i < procedure.size()) {
    while (i < procedure.size() && separator(procedure[i])) ++i;
    std::size_t j = i;
    while (j < procedure.size() && !separator(procedure[j])) ++j;
    const core::BytesView token = procedure.substr(i, j - i);
    if (token == "d0") return false;
    if (token == "d1") return true;
    i = j;
  }
  return false;
}

// A number sets the code and each following name takes the next one: [65 /a /b 97 /c] gives 65 a,
// 66 b and 97 c. A code named twice keeps its last name. Any missing or mistyped part yields an
// empty map, on which draw_type3_run draws nothing.
std::unordered_map<std::uint32_t, std::string> type3_code_map(core::DocumentStore& store, const Dictionary& font) {
  std::unordered_map<std::uint32_t, std::string> map;
  auto enc = entry_dictionary(store, font, "Encoding");
  if (!enc) return map;
  auto diffs = store.dict_get(*enc, "Differences");
  const core::Array* items = diffs && *diffs ? (*diffs)->as_array() : nullptr;
  if (items == nullptr) return map;
  std::uint32_t code = 0;
  for (const PdfObject& item : *items) {
    if (auto i = item.as_int()) {
      if (*i >= 0) code = static_cast<std::uint32_t>(*i);
    } else if (auto r = item.as_real()) {
      // The value is capped before the cast because converting a double outside the 32-bit range
      // is undefined. NaN fails the first comparison and, like a negative number, leaves the code
      // as it was.
      if (*r >= 0.0) code = *r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*r);
    } else if (const core::Name* n = item.as_name()) {
      map.insert_or_assign(code, *n);
      // Stops at the largest code instead of wrapping round to 0 and overwriting the entries
      // there.
      if (code != 0xFFFFFFFFu) ++code;
    }
  }
  return map;
}

namespace {

// ---- Type 3 ----

Matrix glyph_matrix(const display::Text& op, std::size_t i) {
  // Captured matrices are used only when there is one per glyph. Otherwise the matrix is built
  // from font size and origin: size 12 at (100, 700) gives [12 0 0 12 100 700].
  if (op.matrices.size() == op.glyphs.size()) return op.matrices[i];
  const CapturedGlyph& g = op.glyphs[i];
  const double size = op.glyphs.font_size(g);
  const std::array<double, 2> origin = op.glyphs.origin(g);
  return Matrix{size, 0, 0, size, origin[0], origin[1]};
}

// Entries that are not numbers are skipped, and with fewer than six numbers left the default of
// 1000 glyph units to one text unit applies.
Matrix type3_font_matrix(core::DocumentStore& store, const Dictionary& font) {
  auto v = store.dict_get(font, "FontMatrix");
  const core::Array* a = v && *v ? (*v)->as_array() : nullptr;
  if (a != nullptr) {
    std::vector<double> n;
    for (const PdfObject& item : *a) {
      if (auto x = item.as_number()) n.push_back(*x);
    }
    if (n.size() >= 6) return Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
  }
  return Matrix{0.001, 0, 0, 0.001, 0, 0};
}

// The identity of a font's /Resources for the procedure cache.
std::uint64_t resources_identity(const Dictionary& font) {
  const PdfObject* r = font.get("Resources");
  if (r == nullptr) return 0;
  // References give odd identities and inline dictionaries even ones, so the two kinds cannot
  // collide. Object 12 generation 0 becomes (12 << 16) * 2 + 1 = 1572865. An inline dictionary is
  // identified by a hash of its serialized text with the low bit cleared.
  if (auto ref = r->as_ref()) return (std::uint64_t{ref->num} << 16 | ref->gen) * 2 + 1;
  core::Bytes text;
  core::serialize::write_object(text, *r);
  return program_hash(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) & ~std::uint64_t{1};
}

// The procedure's operations; a coloured one starts with the colours
// given (those of the text showing it), an uncoloured one with black.
std::optional<CachedProcedure> interpret_procedure(core::DocumentStore& store, DrawContext& ctx,
                                                  const core::PdfStream& stream,
                                                  const std::optional<Dictionary>& resources, std::uint32_t fill,
                                                  std::uint32_t stroke) {
  auto data = store.stream_data(stream);
  if (!data || data->is_image() || !ctx.store) return std::nullopt;
  CachedProcedure proc;
  // The d0/d1 scan has to come before the recording, which moves the bytes out of data.
  proc.uncoloured = glyph_procedure_uncoloured(data->data);
  // The real colour of an uncoloured procedure is supplied at draw time through PaintOverride, so
  // a single black recording serves every text colour.
  if (proc.uncoloured) fill = stroke = 0;
  // The operations are shared and constant, so copying a CachedProcedure out of the cache does not
  // copy the list.
  proc.ops = std::make_shared<const std::vector<content::interp::DisplayOp>>(
      record_content(ctx.store, std::move(data->data), resources.value_or(Dictionary{}), fill, stroke));
  return proc;
}

// The procedure a glyph runs, recorded for the colours it starts with: a
// coloured procedure (d0) inherits the fill and stroke colours of its text,
// as a shown glyph inherits the graphics state. Kept procedures are
// recorded first in black; one shown in other colours is recorded again
// for them (kept up to kMaxColouredProcedures). None when it cannot be
// read.
std::optional<CachedProcedure> glyph_procedure(core::DocumentStore& store, DrawContext& ctx,
                                               const Dictionary& char_procs, const std::string& name,
                                               const std::optional<Dictionary>& resources,
                                               std::uint64_t resources_id, std::uint32_t fill,
                                               std::uint32_t stroke) {
  auto record = [&](std::uint32_t f, std::uint32_t s) -> std::optional<CachedProcedure> {
    auto value = store.dict_get(char_procs, name);
    const core::PdfStream* stream = value && *value ? (*value)->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    return interpret_procedure(store, ctx, *stream, resources, f, s);
  };
  const PdfObject* entry = char_procs.get(name);
  const auto ref = entry ? entry->as_ref() : std::nullopt;
  // The cache key needs an object reference. An entry without one is recorded afresh at every use.
  if (!ref) return record(fill, stroke);
  const GlyphProcedureKey black{*ref, resources_id, 0};
  auto it = ctx.glyph_procedures.find(black);
  if (it == ctx.glyph_procedures.end()) {
    // A failed recording is stored as an entry with null ops, so an unreadable procedure is tried
    // once and then refused by the next test.
    it = ctx.glyph_procedures.emplace(black, record(0, 0).value_or(CachedProcedure{})).first;
  }
  if (!it->second.ops) return std::nullopt;
  // Fill sits in the high half and stroke in the low half: fill 0xFF0000 with stroke 0 gives
  // 0x00FF000000000000. A value of 0 means both are black, which the first recording already
  // covers.
  const std::uint64_t colours = std::uint64_t{fill} << 32 | stroke;
  if (it->second.uncoloured || colours == 0) return it->second;
  const GlyphProcedureKey coloured{*ref, resources_id, colours};
  if (auto found = ctx.glyph_procedures.find(coloured); found != ctx.glyph_procedures.end()) return found->second;
  std::optional<CachedProcedure> proc = record(fill, stroke);
  // Past the limit the recording is still returned and drawn, only not kept, so the limit costs
  // time and not correctness.
  if (proc && ctx.coloured_procedures < kMaxColouredProcedures) {
    ctx.glyph_procedures.emplace(coloured, *proc);
    ++ctx.coloured_procedures;
  }
  return proc;
}

// ---- outline fonts ----

const GlyphPath* cached_outline(DrawContext& ctx, std::size_t font_index, const GlyphFont& font, std::uint16_t glyph) {
  // A glyph without an outline is stored as an empty entry, so it is looked for once per font
  // index and glyph. The pointer returned refers to the cache's own entry and must not outlive it.
  const OutlineKey key{font_index, glyph};
  auto it = ctx.outlines.find(key);
  if (it == ctx.outlines.end()) it = ctx.outlines.emplace(key, outline_glyph(font, glyph)).first;
  return it->second ? &*it->second : nullptr;
}

// The glyph of an installed face for a character of a font the document
// does not embed: the Unicode value its collection's chart gives the CID,
// else the character's own text, through the face's Unicode map; in
// vertical writing the face's vertical form of that glyph.
std::uint16_t installed_glyph(const GlyphFont& font, const RunFonts& fonts, std::uint32_t glyph_id,
                              std::string_view text, bool vertical) {
  std::optional<std::uint32_t> u;
  // The chart is keyed by CID, so it is consulted only when the run's glyph ids are known to be
  // CIDs. A CID missing from the chart falls back to the text.
  if (fonts.collection && fonts.glyph_ids_are_cids) {
    if (const auto c = fonts::fontdata::collection_unicode_chart(*fonts.collection).lookup(glyph_id))
      u = static_cast<std::uint32_t>(*c);
  }
  if (!u) u = first_scalar(text);
  if (!u) return 0;
  const std::uint16_t g = nonzero(font.glyph_index_for_char(*u));
  // A face with no vertical form for the glyph keeps the ordinary one.
  if (g != 0 && vertical) return fonts.installed->vertical_form(g).value_or(g);
  return g;
}

// The glyph matrix of a character: in vertical writing the glyph's origin
// lies at the position vector (vx, vy) below and left of the vertical
// origin where the text matrix stands; the glyph box holds it as
// (-vx, descender - vy, ...).
Matrix placed_glyph_matrix(const display::Text& op, std::size_t i) {
  const Matrix m = glyph_matrix(op, i);
  const CapturedGlyph& g = op.glyphs[i];
  if (!op.glyphs.vertical(g)) return m;
  const std::array<double, 4> box = op.glyphs.glyph_box(g);
  // Solves the box layout for the position vector. With box[0] = -0.5, box[1] = -1.0 and descender
  // -0.12, vx is 0.5 and vy is 0.88. Under the matrix [12 0 0 12 100 700] the glyph origin then
  // moves to (94, 689.44). The shift comes first in the product, so the font size scales it.
  const double vx = -box[0];
  const double vy = op.glyphs.descender(g) - box[1];
  return core::concat(Matrix{1, 0, 0, 1, -vx, -vy}, m);
}

// One width serves the whole run, measured from its first glyph. The glyph matrices include the
// font size, so it is divided out again. Without matrices, or with a size near zero that could not
// be divided by, the scale is the square root of the text matrix's area factor: doubling both axes
// gives sqrt(4) = 2. The run must have at least one glyph when it has matrices.
float run_stroke_width(const display::Text& op, const Matrix& device) {
  double s = 1.0;
  if (op.matrices.empty() || std::fabs(static_cast<float>(op.glyphs.font_size(op.glyphs.front()))) <= 1.1920929e-7f) {
    const Matrix t = core::concat(op.matrix, device);
    const double det = std::fabs(t.a * t.d - t.b * t.c);
    s = std::isfinite(det) && det != 0.0 ? std::sqrt(det) : 1.0;
  } else {
    s = canvas::line_scale(op.matrices.front(), device) / std::fabs(op.glyphs.font_size(op.glyphs.front()));
  }
  const float w = static_cast<float>(op.line_width) * static_cast<float>(s);
  // Zero, negative and non-finite widths all become the smallest normal float, so the painter gets
  // a positive, finite width.
  return std::isfinite(w) && w > FLT_MIN ? w : FLT_MIN;
}

void draw_outline_run(Canvas& canvas, core::DocumentStore& store, const display::Text& op, DrawContext& ctx,
                      const PaintOverride& o) {
  const RunFonts fonts = resolve_run_fonts(store, op.font_dict, ctx);
  if (!fonts.primary) return;
  const GlyphFont* primary = ctx.font_at(*fonts.primary);
  const GlyphFont* fallback = fonts.fallback ? ctx.font_at(*fonts.fallback) : nullptr;
  const bool composite = has_subtype(op.font_dict, "Type0");
  const SimpleEncoding encoding{op.glyph_names.get(), op.font_dict.contains("Encoding")};
  // The override's matrix applies before the canvas transform, which places text nested in a glyph
  // procedure inside that glyph.
  const Matrix device = core::concat(o.matrix, canvas.transform);

  GlyphPaint paint;
  paint.stroke_rgb = o.uncoloured ? o.colour : op.stroke_color;
  paint.alpha = op.alpha;
  paint.stroke_width = run_stroke_width(op, device);

  // Glyphs and ids are parallel lists. The shorter one sets the limit, so neither is read past its
  // end.
  const std::size_t n = std::min(op.glyphs.size(), op.glyph_ids.size());
  for (std::size_t i = 0; i < n; ++i) {
    const CapturedGlyph& ch = op.glyphs[i];
    const std::uint8_t render_mode = op.glyphs.render_mode(ch);
    if (render_mode == 3 || render_mode == 7) continue;
    const std::string_view text = op.glyphs.text(ch);
    std::size_t font_index = *fonts.primary;
    const GlyphFont* font = primary;
    // An installed face did not come with the document, so the codes do not number its glyphs and
    // the choice goes through Unicode instead.
    std::uint16_t gid = fonts.installed != nullptr
                            ? installed_glyph(*primary, fonts, op.glyph_ids[i], text, op.glyphs.vertical(ch) != 0)
                            : select_glyph(*primary, text, op.glyph_ids[i], composite, encoding);
    const GlyphPath* path = cached_outline(ctx, font_index, *primary, gid);
    // The test is for a missing outline, not a missing id: a gid of 0 still draws if the primary
    // font has an outline for glyph 0. Ids are not shared between programs, so the fallback
    // selects its own. Font, index and gid must change together, because units per em and the
    // cache keys depend on them.
    if (path == nullptr && fallback != nullptr) {
      font_index = *fonts.fallback;
      font = fallback;
      gid = select_glyph(*fallback, text, op.glyph_ids[i], composite, encoding);
      path = cached_outline(ctx, font_index, *fallback, gid);
    }
    if (path == nullptr) continue;
    auto t = glyph_transform(font->units_per_em(), placed_glyph_matrix(op, i), device);
    if (!t) continue;
    paint.render_mode = render_mode;
    paint.fill_rgb = o.uncoloured ? o.colour : op.glyphs.color(ch);
    draw_glyph(canvas, paint, *path, *t, &ctx.glyph_masks, font_index, gid);
  }
}

}  // namespace

Status draw_type3_run(Device& device, core::DocumentStore& store, const display::Text& op, DrawContext& ctx,
                      const PaintOverride& o) {
  // The depth grows by one for each glyph procedure entered, so a procedure that shows text in its
  // own font comes to an end here.
  if (o.depth > kMaxGlyphProcedureDepth || op.render_mode == 3 || op.render_mode == 7) return {};
  if (ctx.glyph_procedure_runs >= kMaxGlyphProcedureRuns) return {};
  const Matrix font_matrix = type3_font_matrix(store, op.font_dict);
  auto char_procs = entry_dictionary(store, op.font_dict, "CharProcs");
  if (!char_procs) return {};
  const auto codes = type3_code_map(store, op.font_dict);
  if (codes.empty()) return {};
  const auto resources = entry_dictionary(store, op.font_dict, "Resources");
  const std::uint64_t resources_id = resources_identity(op.font_dict);

  // Inside an uncoloured procedure, nested text takes the enclosing colour for both fill and
  // stroke instead of its own.
  const std::uint32_t stroke = o.uncoloured ? o.colour : op.stroke_color;
  for (std::size_t i = 0; i < op.glyphs.size(); ++i) {
    const CapturedGlyph& ch = op.glyphs[i];
    auto name = codes.find(ch.code);
    if (name == codes.end()) continue;
    // Checked again for each glyph because runs nested in the previous glyph draw on the same
    // counter.
    if (ctx.glyph_procedure_runs >= kMaxGlyphProcedureRuns) return {};
    const std::uint32_t fill = o.uncoloured ? o.colour : op.glyphs.color(ch);
    // Held by value: drawing the operations may add entries to the procedure cache, and this copy
    // keeps the shared list alive meanwhile.
    const std::optional<CachedProcedure> proc =
        glyph_procedure(store, ctx, *char_procs, name->second, resources, resources_id, fill, stroke);
    if (!proc) continue;
    PaintOverride nested;
    // Goes from glyph space through the font matrix and the glyph matrix to the enclosing matrix.
    // With a 0.001 font matrix and size 10 at x = 50, glyph x 500 becomes 0.5, then 55.
    nested.matrix = core::concat(core::concat(font_matrix, glyph_matrix(op, i)), o.matrix);
    nested.uncoloured = proc->uncoloured;
    nested.colour = fill;
    nested.depth = o.depth + 1;
    // Counted before drawing, so nested runs already see this one.
    ++ctx.glyph_procedure_runs;
    // The save and restore pair keeps state set by one glyph procedure from reaching the next
    // glyph.
    if (auto ok = device.save(); !ok) return ok;
    if (auto ok = draw_ops(device, store, *proc->ops, nested, ctx); !ok) return ok;
    if (auto ok = device.restore(); !ok) return ok;
  }
  return {};
}

Status draw_text_op(Device& device, Canvas& canvas, core::DocumentStore& store, const display::Text& op,
                    DrawContext& context, const PaintOverride& override) {
  // Leaving early on an empty run also meets the need of run_stroke_width, which reads the first
  // glyph.
  if (op.glyphs.empty()) return {};
  if (has_subtype(op.font_dict, "Type3")) return draw_type3_run(device, store, op, context, override);
  draw_outline_run(canvas, store, op, context, override);
  return {};
}

}  // namespace pagewren::render
