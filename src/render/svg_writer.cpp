/*
 * Turns drawing calls into SVG markup in two strings: body takes the elements in paint order, defs
 * the clip paths and masks they refer to by id. write_ops passes the writer to draw_ops as the
 * target for a list of operations. A clip in SVG lasts as long as its group, so group_counts keeps
 * the number of open groups per level and blend_stack the blend style to return to. Coordinates
 * stay in page space with y up, which is why images and text are flipped here.
 */
#include "render/svg_writer.h"

#include <cmath>

#include "content/font_load.h"
#include "core/base64.h"
#include "image/pixmap_encode.h"
#include "render/font_programs.h"
#include "render/svg_numbers.h"
#include "render/text_draw.h"
#include "text/layout.h"
#include "text/textpage.h"

namespace pagewren::render::svg {

namespace {

namespace display = content::interp::display;
using content::interp::CapturedGlyph;
using core::Matrix;

// ` fill-opacity="0.502"`; nothing for an opaque paint.
void append_opacity(std::string& out, std::string_view name, std::uint8_t alpha) {
  if (alpha == 255) return;
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_number(out, alpha / 255.0);
  out.push_back('"');
}

// False for a matrix that flattens shapes to a line or a point, and for one whose determinant is
// NaN or infinite.
bool finite_nonzero_det(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  return std::isfinite(det) && det != 0.0;
}

// In PDF, mode 3 neither fills nor strokes and mode 7 only clips. Callers skip such characters one
// by one, so index i still matches the glyph ids and matrices.
bool invisible(const content::interp::GlyphList& glyphs, const CapturedGlyph& g) {
  const std::uint8_t mode = glyphs.render_mode(g);
  return mode == 3 || mode == 7;
}

// Glyph space (ems) to page space of character i: its recorded matrix when
// every character has one, else its size at its origin.
Matrix glyph_matrix(const display::Text& op, std::size_t i) {
  if (op.matrices.size() == op.glyphs.size()) return op.matrices[i];
  const CapturedGlyph& g = op.glyphs[i];
  const double size = op.glyphs.font_size(g);
  const std::array<double, 2> origin = op.glyphs.origin(g);
  // Size 12 at (72, 700) gives 12,0,0,12,72,700, so a point 0.5 em to the right lands at x = 78.
  return Matrix{size, 0, 0, size, origin[0], origin[1]};
}

// The run's program, when it is embedded as TrueType, OpenType or CFF and
// readable: only those become glyph paths. Fonts drawn from built-in faces
// and Type 1 programs are written as text.
std::optional<std::size_t> outline_program(core::DocumentStore& store, const display::Text& op,
                                           DrawContext& context) {
  const auto descriptor = font_descriptor(store, op.font_dict);
  if (!descriptor || (!descriptor->contains("FontFile2") && !descriptor->contains("FontFile3"))) return std::nullopt;
  const RunFonts fonts = resolve_run_fonts(store, op.font_dict, context);
  if (!fonts.primary) return std::nullopt;
  const LoadedProgram& program = *context.programs[*fonts.primary];
  // The loaded program decides here, not the key it was stored under.
  if (program.bytes.builtin || !program.font || program.font->kind() == GlyphFont::Kind::Type1) return std::nullopt;
  return fonts.primary;
}

// ` font-family="..."` from the font's base name (without subset tag and
// style suffix), with a generic family after it, and ` font-weight` and
// ` font-style` from the descriptor's flags and weight and the name.
void append_font_attributes(std::string& out, core::DocumentStore& store, const core::Dictionary& font) {
  const std::string name = content::interp::font_base_name(store, font).value_or(std::string());
  const std::uint32_t by_name = text::layout::font_flags(name);
  bool bold = (by_name & text::FLAG_BOLD) != 0;
  bool italic = (by_name & text::FLAG_ITALIC) != 0;
  bool serif = (by_name & text::FLAG_SERIF) != 0;
  bool mono = (by_name & text::FLAG_MONO) != 0;
  if (const auto descriptor = font_descriptor(store, font)) {
    // A missing key, a failed lookup and a value that is not a number all read as none, so the
    // guess from the name stands.
    auto number = [&](const char* key) -> std::optional<double> {
      auto v = store.dict_get(*descriptor, key);
      return v && *v ? (*v)->as_number() : std::nullopt;
    };
    if (auto flags = number("Flags")) {
      // The flags only add to what the name said: 98 is 64 + 32 + 2 and sets italic and serif.
      const auto f = static_cast<std::int64_t>(*flags);
      mono = mono || (f & 1) != 0;
      serif = serif || (f & 2) != 0;
      italic = italic || (f & 64) != 0;
      bold = bold || (f & (1 << 18)) != 0;
    }
    if (auto weight = number("FontWeight")) bold = bold || *weight >= 600;
    if (auto angle = number("ItalicAngle")) italic = italic || *angle != 0.0;
  }
  // The family: the name up to its style suffix ("Arial-BoldMT" is Arial,
  // "Georgia,Italic" Georgia).
  std::string family = name.substr(0, std::min(name.find('-'), name.find(',')));
  std::string escaped;
  append_xml_text(escaped, family);
  out.append(" font-family=\"");
  // A font without a name gets the generic family alone. Fixed pitch wins over serif when both are
  // set.
  if (!escaped.empty()) out.append("'").append(escaped).append("', ");
  out.append(mono ? "monospace" : serif ? "serif" : "sans-serif").append("\"");
  if (bold) out.append(" font-weight=\"bold\"");
  if (italic) out.append(" font-style=\"italic\"");
}

}  // namespace

void SvgWriter::open_group() {
  // A clip's group joins the current level, so the restore that ends the level ends the clip too.
  // A clip before any save starts a level that has no blend_stack entry.
  if (group_counts.empty()) {
    group_counts.push_back(1);
  } else {
    ++group_counts.back();
  }
}

Status SvgWriter::write_ops(std::span<const content::interp::DisplayOp> ops, DrawContext& context) {
  const PaintOverride neutral;
  auto ok = draw_ops(*this, store_, ops, neutral, context);
  // Runs whatever draw_ops returned, so the tags balance and the next list starts outside this
  // one's clips.
  close_groups();
  return ok;
}

void SvgWriter::close_groups() {
  while (!group_counts.empty()) {
    for (std::uint32_t i = 0; i < group_counts.back(); ++i) body.append("</g>\n");
    group_counts.pop_back();
  }
}

Status SvgWriter::save() {
  body.append("<g>\n");
  // The 1 counts the group just opened. A save followed by two clips makes 3, and restore then
  // writes three closing tags.
  group_counts.push_back(1);
  blend_stack.push_back(blend_style);
  return {};
}

Status SvgWriter::restore() {
  // A restore without an open level is ignored; a closing tag here would end a group this writer
  // did not open.
  if (group_counts.empty()) return {};
  for (std::uint32_t i = 0; i < group_counts.back(); ++i) body.append("</g>\n");
  group_counts.pop_back();
  if (!blend_stack.empty()) {
    blend_style = std::move(blend_stack.back());
    blend_stack.pop_back();
  }
  return {};
}

namespace {

// The CSS name of a blend mode.
std::string_view css_blend(content::interp::BlendMode mode) {
  using content::interp::BlendMode;
  switch (mode) {
    case BlendMode::Multiply: return "multiply";
    case BlendMode::Screen: return "screen";
    case BlendMode::Overlay: return "overlay";
    case BlendMode::Darken: return "darken";
    case BlendMode::Lighten: return "lighten";
    case BlendMode::ColorDodge: return "color-dodge";
    case BlendMode::ColorBurn: return "color-burn";
    case BlendMode::HardLight: return "hard-light";
    case BlendMode::SoftLight: return "soft-light";
    case BlendMode::Difference: return "difference";
    case BlendMode::Exclusion: return "exclusion";
    case BlendMode::Hue: return "hue";
    case BlendMode::Saturation: return "saturation";
    case BlendMode::Color: return "color";
    case BlendMode::Luminosity: return "luminosity";
    default: return "normal";
  }
}

}  // namespace

Status SvgWriter::begin_group(const content::interp::TransparencyGroup& group) {
  body.append("<g");
  // Opacity on the group applies to its finished picture, so overlapping shapes inside do not show
  // through each other.
  append_opacity(body, "opacity", group.alpha);
  body.append(" style=\"");
  if (group.isolated) body.append("isolation:isolate;");
  body.append("mix-blend-mode:").append(css_blend(group.blend)).append("\"");
  body.append(blend_style).append(">\n");
  // Makes a level like save's, so one restore closes the group and the clips opened in it. The
  // outer blend style is pushed before it is cleared, since restore brings it back.
  group_counts.push_back(1);
  blend_stack.push_back(blend_style);
  blend_style.clear();
  return {};
}

// Writes no element: blend_style is a ready attribute with its leading space, or empty for Normal,
// which the drawing methods paste into what they write.
Status SvgWriter::set_blend(content::interp::BlendMode mode) {
  blend_style.clear();
  if (mode != content::interp::BlendMode::Normal) {
    blend_style.append(" style=\"mix-blend-mode:").append(css_blend(mode)).append("\"");
  }
  return {};
}

// Runs draw with an empty body and no blend style and returns what it wrote, for use inside a
// definition. The real body and style wait in the two locals. defs and next_id are not set aside,
// so nested definitions are kept and ids stay unique.
template <class Draw>
std::string SvgWriter::captured(Draw&& draw) {
  std::string element;
  std::string style;
  std::swap(body, element);
  std::swap(blend_style, style);
  draw();
  std::swap(blend_style, style);
  std::swap(body, element);
  return element;
}

Status SvgWriter::clip_text(const display::Text& text, const PaintOverride& override, DrawContext& context) {
  PaintOverride white = override;
  // With uncoloured set, colour replaces the run's own fill. The override's matrix is kept, so the
  // shapes lie where the painted text would.
  white.uncoloured = true;
  white.colour = 0xFFFFFF;
  // Captured before defs is touched: a Type3 run may add definitions of its own, which would
  // otherwise land in the middle of this one.
  const std::string shapes = captured([&] { (void)draw_text(text, white, context); });
  const std::string id = "clip" + std::to_string(++next_id);
  defs.append("<clipPath id=\"").append(id).append("\">\n").append(shapes).append("</clipPath>\n");
  body.append("<g clip-path=\"url(#").append(id).append(")\">\n");
  open_group();
  return {};
}

Status SvgWriter::clip_stencil(const StencilSpec& stencil) {
  // A mask is used because an SVG clip path cannot hold an image. Opaque white lets the content
  // through; transparent pixels hide it.
  const std::string shapes = captured([&] { (void)draw_stencil(stencil, Paint{0xFFFFFF, 255}); });
  const std::string id = "mask" + std::to_string(++next_id);
  defs.append("<mask id=\"").append(id).append("\" maskUnits=\"userSpaceOnUse\">").append(shapes);
  defs.append("</mask>\n");
  body.append("<g mask=\"url(#").append(id).append(")\">\n");
  open_group();
  return {};
}

Status SvgWriter::clip_path(const PathSpec& path) {
  const std::string id = "clip" + std::to_string(++next_id);
  defs.append("<clipPath id=\"").append(id).append("\"><path d=\"");
  // The points are mapped here, so the clip needs no transform. The path is left open because SVG
  // closes subpaths itself when clipping. An empty path still gets its definition, and the empty
  // region hides the whole group.
  append_path_data(defs, path.items, false, path.matrix);
  defs.push_back('"');
  if (path.even_odd) defs.append(" clip-rule=\"evenodd\"");
  defs.append("/></clipPath>\n");
  body.append("<g clip-path=\"url(#").append(id).append(")\">\n");
  open_group();
  return {};
}

Status SvgWriter::clip_stroke(const PathSpec& path, const StrokeSpec& stroke) {
  // An SVG clip path uses a shape's filled geometry and ignores its stroke, so the stroke is
  // painted white into a mask instead.
  const std::string id = "mask" + std::to_string(++next_id);
  // The stroke is written as the body would take it, then moved into defs.
  std::string element;
  std::swap(body, element);
  (void)stroke_path(path, stroke, Paint{0xFFFFFF, 255});
  std::swap(body, element);
  defs.append("<mask id=\"").append(id).append("\" maskUnits=\"userSpaceOnUse\">").append(element);
  defs.append("</mask>\n");
  body.append("<g mask=\"url(#").append(id).append(")\">\n");
  open_group();
  return {};
}

// Writes a path element as far as its data and leaves the attribute open: on true the caller must
// go on with the closing quote. On false body is unchanged and the caller must add nothing.
bool SvgWriter::open_path_element(const PathSpec& path) {
  if (path.items.empty()) return false;
  const std::size_t start = body.size();
  body.append("<path d=\"");
  const std::size_t d = body.size();
  append_path_data(body, path.items, path.closed, path.matrix);
  if (body.size() > d) return true;
  body.resize(start);
  return false;
}

Status SvgWriter::fill_path(const PathSpec& path, Paint paint) {
  if (!open_path_element(path)) return {};
  body.append("\" fill=\"");
  append_color(body, paint.rgb);
  body.push_back('"');
  append_opacity(body, "fill-opacity", paint.alpha);
  body.append(path.even_odd ? " fill-rule=\"evenodd\"" : " fill-rule=\"nonzero\"");
  body.append(blend_style).append("/>\n");
  return {};
}

Status SvgWriter::stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) {
  if (!open_path_element(path)) return {};
  // The width is in the stroke's user space; the path is already in page
  // space, so the width takes the scale of the stroke's matrix.
  const Matrix m = core::concat(stroke.ctm, path.matrix);
  // SVG has one stroke width for all directions, so the root of the determinant serves as a mean
  // scale: 2 across and 8 up give 4, and a width of 1 becomes 4.
  double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  // A scale of 0 makes the width 0, which round_size turns into 1; a line width of 0 ends the same
  // way.
  if (!std::isfinite(scale)) scale = 0.0;
  body.append("\" fill=\"none\" stroke=\"");
  append_color(body, paint.rgb);
  body.push_back('"');
  append_opacity(body, "stroke-opacity", paint.alpha);
  body.append(" stroke-width=\"");
  append_plain_decimal(body, round_size(stroke.line_width * scale));
  body.push_back('"');
  if (!stroke.dashes.empty()) {
    const canvas::StrokeStyle style = stroke_style(stroke.dashes, stroke.line_width, static_cast<float>(scale));
    if (!style.dash.empty()) {
      body.append(" stroke-dasharray=\"");
      for (std::size_t i = 0; i < style.dash.size(); ++i) {
        if (i > 0) body.push_back(',');
        append_number(body, style.dash[i]);
      }
      body.push_back('"');
      if (style.phase != 0.0f) {
        body.append(" stroke-dashoffset=\"");
        append_number(body, style.phase);
        body.push_back('"');
      }
    }
  }
  // Cap 0 and join 0 are butt and miter, the SVG defaults, and need no attribute.
  if (stroke.cap == 1) body.append(" stroke-linecap=\"round\"");
  if (stroke.cap == 2) body.append(" stroke-linecap=\"square\"");
  if (stroke.join == 1) body.append(" stroke-linejoin=\"round\"");
  if (stroke.join == 2) body.append(" stroke-linejoin=\"bevel\"");
  body.append(blend_style).append("/>\n");
  return {};
}

void SvgWriter::write_image(const image::Pixmap& pixmap, const Matrix& matrix, std::uint8_t alpha) {
  // Also keeps the divisions by width and height below from dividing by zero.
  if (alpha == 0 || pixmap.width == 0 || pixmap.height == 0) return;
  std::vector<std::uint8_t> png;
  if (!image::pixmap::encode_png(pixmap, png)) return;
  // The matrix maps a unit square with y up, while pixel rows run down. For 400 by 200 pixels,
  // 200,0,0,100,50,60 becomes 0.5,0,0,-0.5,50,160, which puts row 0 at y = 160, the top edge.
  const double w = pixmap.width, h = pixmap.height;
  // Pixel (0, 0) at the top left of the image's unit square.
  const Matrix place{matrix.a / w, matrix.b / w, -matrix.c / h, -matrix.d / h, matrix.c + matrix.e,
                     matrix.d + matrix.f};
  body.append("<image width=\"").append(std::to_string(pixmap.width));
  body.append("\" height=\"").append(std::to_string(pixmap.height));
  body.append("\" preserveAspectRatio=\"none\" transform=\"matrix(");
  append_matrix(body, place);
  body.append(")\"");
  append_opacity(body, "opacity", alpha);
  body.append(blend_style);
  body.append(" xlink:href=\"data:image/png;base64,");
  body.append(core::base64_encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  body.append("\"/>\n");
}

Status SvgWriter::draw_image(const ImageSpec& image, std::uint8_t alpha) {
  write_image(image.pixmap, image.matrix, alpha);
  return {};
}

Status SvgWriter::draw_stencil(const StencilSpec& stencil, Paint paint) {
  const std::uint64_t row = (std::uint64_t{stencil.width} + 7) / 8;
  // The width is tested first because row is 0 when it is 0, and the division would fail. Data too
  // short for the height draws nothing.
  if (stencil.width == 0 || stencil.height == 0 || stencil.bits.size() / row < stencil.height) return {};
  // The fill colour where the mask paints, transparent elsewhere.
  auto pixmap = image::pixmap::new_blank(stencil.width, stencil.height, image::PixmapColorspace::RGB, true, 0);
  if (!pixmap) return {};
  auto samples = image::pixmap::samples_mut(*pixmap);
  if (!samples) return {};
  std::uint8_t* out = samples->data();
  const std::uint8_t r = paint.rgb >> 16, g = paint.rgb >> 8, b = paint.rgb;
  for (std::uint32_t y = 0; y < stencil.height; ++y) {
    const std::uint8_t* bits = stencil.bits.data() + y * row;
    for (std::uint32_t x = 0; x < stencil.width; ++x, out += 4) {
      // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 shifted right by 5.
      const std::uint8_t bit = (bits[x >> 3] >> (7 - (x & 7))) & 1;
      out[0] = r;
      out[1] = g;
      out[2] = b;
      // Holds the shape only; paint.alpha is applied once, as the opacity of the whole image.
      out[3] = bit == stencil.paint_bit ? 255 : 0;
    }
  }
  write_image(*pixmap, stencil.matrix, paint.alpha);
  return {};
}

Status SvgWriter::draw_text(const display::Text& op, const PaintOverride& o, DrawContext& context) {
  if (op.glyphs.empty()) return {};
  // A Type3 glyph is a content stream rather than an outline, so the run is drawn with this writer
  // as its target.
  if (has_subtype(op.font_dict, "Type3")) return draw_type3_run(*this, store_, op, context, o);
  if (auto program = outline_program(store_, op, context)) {
    glyph_paths(op, o, context, *program);
  } else {
    text_element(op, o);
  }
  return {};
}

void SvgWriter::glyph_paths(const display::Text& op, const PaintOverride& o, DrawContext& context,
                            std::size_t font_index) {
  const GlyphFont& font = *context.font_at(font_index);
  const double upem = font.units_per_em() == 0 ? 1.0 : font.units_per_em();
  const bool composite = has_subtype(op.font_dict, "Type0");
  const SimpleEncoding encoding{op.glyph_names.get(), op.font_dict.contains("Encoding")};
  const std::uint32_t fill = o.uncoloured ? o.colour : op.fill_color;
  const std::size_t n = std::min(op.glyphs.size(), op.glyph_ids.size());
  for (std::size_t i = 0; i < n; ++i) {
    const CapturedGlyph& ch = op.glyphs[i];
    if (invisible(op.glyphs, ch)) continue;
    const std::uint16_t gid = select_glyph(font, op.glyphs.text(ch), op.glyph_ids[i], composite, encoding);
    // The glyph id fills the low 16 bits and the font index the bits above, so fonts do not share
    // entries: font 2, glyph 5 is 131077.
    const std::uint64_t key = std::uint64_t{font_index} << 16 | gid;
    auto it = glyph_text_.find(key);
    if (it == glyph_text_.end()) {
      SvgPathSink sink(upem);
      std::string text;
      // A failed outline is stored as empty text, so later uses of the glyph skip it without
      // trying again.
      if (font.outline_into(gid, sink)) text = std::move(sink).take();
      it = glyph_text_.emplace(key, std::move(text)).first;
    }
    if (it->second.empty()) continue;
    // The cached outline is in ems and shared by all uses of the glyph; size, position and the
    // override's matrix go into each element's transform.
    const Matrix m = core::concat(glyph_matrix(op, i), o.matrix);
    if (!finite_nonzero_det(m)) continue;
    body.append("<path d=\"").append(it->second).append("\" fill=\"");
    append_color(body, fill);
    body.push_back('"');
    append_opacity(body, "fill-opacity", op.alpha);
    body.append(" transform=\"matrix(");
    append_matrix(body, m);
    body.append(")\"").append(blend_style).append("/>\n");
  }
}

void SvgWriter::text_element(const display::Text& op, const PaintOverride& o) {
  std::string text;
  // The run becomes one string placed at its first character; the viewer's font spaces the rest.
  // draw_text has already turned away empty runs, so front() below is valid.
  for (const CapturedGlyph& ch : op.glyphs) {
    if (!invisible(op.glyphs, ch)) append_xml_text(text, op.glyphs.text(ch));
  }
  if (text.empty()) return;
  const CapturedGlyph& first = op.glyphs.front();
  const double s = op.glyphs.font_size(first);
  const Matrix m = core::concat(glyph_matrix(op, 0), o.matrix);
  const double det = m.a * m.d - m.b * m.c;
  Matrix t;
  // The font-size attribute carries the size, so it is divided out here, and the second row is
  // negated because SVG text has y down. Size 12 at (72, 700) turns 12,0,0,12,72,700 into
  // 1,0,0,-1,72,700.
  if (std::isfinite(s) && s != 0.0 && std::isfinite(det)) {
    t = Matrix{m.a / s, m.b / s, -m.c / s, -m.d / s, m.e, m.f};
  } else {
    // Without a usable size or matrix the run stands upright and unscaled at its mapped origin.
    const core::Point p = core::transform(o.matrix, {op.glyphs.origin(first)[0], op.glyphs.origin(first)[1]});
    t = Matrix{1, 0, 0, -1, p.x, p.y};
  }
  body.append("<text x=\"0\" y=\"0\" xml:space=\"preserve\"");
  append_font_attributes(body, store_, op.font_dict);
  body.append(" font-size=\"");
  append_plain_decimal(body, round_size(s));
  body.append("\" fill=\"");
  append_color(body, o.uncoloured ? o.colour : op.fill_color);
  body.push_back('"');
  append_opacity(body, "fill-opacity", op.alpha);
  body.append(" transform=\"matrix(");
  append_matrix(body, t);
  body.append(")\"").append(blend_style).append(">").append(text).append("</text>\n");
}

}  // namespace pagewren::render::svg
