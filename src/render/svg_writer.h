#pragma once
// The SVG writer: a Device that turns a page's recorded operations into SVG
// elements instead of pixels. Saves and restores become nested groups,
// clips clip-path definitions with a clipped group, fills and strokes path
// elements, images and stencil masks embedded PNG images, text runs glyph
// outline paths (embedded TrueType, OpenType and CFF programs) or text
// elements, axial and radial shadings gradient-filled squares (other shadings
// images of themselves). A clip to
// a stroke's area is a mask of the stroke in white; a clip to glyphs a clip
// path of them, to a stencil mask a mask of its image. Blend modes become
// `mix-blend-mode` on each element, transparency groups groups with their
// opacity, mode and isolation.
//
// Geometry stays in page space (PDF units, y up); the page group that
// svg_page.h wraps around the body maps it into the document. Clip paths
// and gradients go to `defs`, with ids from one counter (clip1, grad2, ...).
//
// Nothing fails: what cannot be written (an undecodable image, a glyph
// without an outline, an unsupported shading) is left out. Groups are kept
// on an explicit stack, so nesting depth costs memory, never recursion;
// unmatched restores write nothing. Owned by one call on one thread.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/interp.h"
#include "core/store.h"
#include "image/pixmap.h"
#include "render/device.h"
#include "render/draw_context.h"
#include "render/draw_ops.h"

namespace pagewren::render::svg {

class SvgWriter final : public Device {
 public:
  explicit SvgWriter(core::DocumentStore& store) : store_(store) {}

  // The operations in order, then every group still open closed.
  Status write_ops(std::span<const content::interp::DisplayOp> ops, DrawContext& context);
  // Closes every open group, innermost first.
  void close_groups();

  Status save() override;
  Status restore() override;
  Status begin_group(const content::interp::TransparencyGroup& group) override;
  Status set_blend(content::interp::BlendMode mode) override;
  Status clip_text(const content::interp::display::Text& text, const PaintOverride& override,
                   DrawContext& context) override;
  Status clip_stencil(const StencilSpec& stencil) override;
  Status clip_path(const PathSpec& path) override;
  Status clip_stroke(const PathSpec& path, const StrokeSpec& stroke) override;
  Status fill_path(const PathSpec& path, Paint paint) override;
  Status stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) override;
  Status draw_stencil(const StencilSpec& stencil, Paint paint) override;
  Status draw_image(const ImageSpec& image, std::uint8_t alpha) override;
  Status draw_shading(const Shading& shading) override;
  Status shading_op(core::DocumentStore& store, const content::interp::display::Shading& op,
                    const core::Matrix& after) override;
  Status draw_text(const content::interp::display::Text& text, const PaintOverride& override,
                   DrawContext& context) override;

  // An RGB, Gray or CMYK pixmap, with or without alpha, placed by `matrix`
  // (the image's unit square to page space) at opacity `alpha`.
  void write_image(const image::Pixmap& pixmap, const core::Matrix& matrix, std::uint8_t alpha);

  std::string body;  // drawn elements, in order
  std::string defs;  // clip paths and gradients
  std::uint32_t next_id = 0;
  // Per open save level, the groups its restore closes.
  std::vector<std::uint32_t> group_counts;
  // The blend mode in force as a style attribute (empty for Normal), and
  // the one each open save restores.
  std::string blend_style;
  std::vector<std::string> blend_stack;

 private:
  void open_group();
  // Writes what `draw` writes into a definition instead of the body.
  template <class Draw>
  std::string captured(Draw&& draw);
  // Appends `<path d="...` for the path; false, with nothing appended, when
  // the path data is empty.
  bool open_path_element(const PathSpec& path);
  // Gradient number `number` in defs and its painted square in the body;
  // `without_function`: the shading has no /Function (black to white).
  void write_gradient(std::uint32_t number, const Shading& shading, bool without_function);
  // A function-based or mesh shading drawn into an image over its bounds.
  void write_shading_image(const Shading& shading);
  void glyph_paths(const content::interp::display::Text& op, const PaintOverride& o, DrawContext& context,
                   std::size_t font_index);
  void text_element(const content::interp::display::Text& op, const PaintOverride& o);

  core::DocumentStore& store_;
  // Path text of each (program, glyph) written so far; empty when the glyph
  // has no outline.
  std::unordered_map<std::uint64_t, std::string> glyph_text_;
};

}  // namespace pagewren::render::svg
