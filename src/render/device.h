#pragma once
// The drawing device: the narrow interface through which recorded page
// operations reach an output. The operation walker (draw_ops.h) prepares
// each operation (paint, override matrix, decoded image, parsed shading) and
// calls one of these; the raster canvas (raster_device.h) is one
// implementation, and other outputs (SVG, recorders) are siblings behind the
// same interface.
//
// Geometry is given in page space together with a matrix M that the device
// applies before its own page transform (the identity for a page; a glyph's
// matrix inside Type 3 glyph procedures). A method fails only for reasons
// that must end the whole render (a resource budget); whatever a device
// cannot draw it skips.
#include <cstdint>
#include <span>
#include <string_view>

#include "content/interp.h"
#include "core/geometry.h"
#include "image/pixmap.h"
#include "render/error.h"
#include "render/image_paint.h"
#include "render/shading.h"

namespace pagewren::render {

struct PaintOverride;
struct DrawContext;

// A colour 0xRRGGBB and its opacity (255 opaque).
struct Paint {
  std::uint32_t rgb = 0;
  std::uint8_t alpha = 255;
};

struct PathSpec {
  std::span<const content::interp::PathItem> items;  // page space
  bool closed = false;
  bool even_odd = false;
  core::Matrix matrix;  // applied before the device's page transform
};

// A stroke's parameters as the content set them, in user space.
struct StrokeSpec {
  std::string_view dashes;  // "[3 2] 0"; empty for solid
  double line_width = 1.0;
  core::Matrix ctm;         // the transformation matrix at the stroke
  std::uint8_t cap = 0;
  std::uint8_t join = 0;
  double miter_limit = 10.0;
};

// One-bit samples, rows of ceil(width / 8) bytes, most significant bit
// first; pixels whose bit equals `paint_bit` are painted.
struct StencilSpec {
  std::span<const std::uint8_t> bits;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t paint_bit = 0;
  core::Matrix matrix;  // the image's unit square to page space, override included
  SamplesHome kept;     // where a raster device keeps its samples for replays
  bool interpolate = false;  // /Interpolate: smooth when enlarged
};

// A decoded image; its alpha, when it has one, is the image's soft mask.
struct ImageSpec {
  const image::Pixmap& pixmap;
  core::Matrix matrix;  // the image's unit square to page space, override included
  SamplesHome kept;     // where a raster device keeps its samples for replays
  bool interpolate = false;  // /Interpolate: smooth when enlarged
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Status save() = 0;
  virtual Status restore() = 0;
  virtual Status clip_path(const PathSpec& path) = 0;
  // Intersects the clip with the area the stroke covers.
  virtual Status clip_stroke(const PathSpec& path, const StrokeSpec& stroke) = 0;
  // Puts a soft mask in force (null: removes the one in force) until the
  // restore of the enclosing save. A device that cannot mask ignores it.
  virtual Status soft_mask(const content::interp::SoftMask* mask, const PaintOverride& override,
                           DrawContext& context) {
    (void)mask;
    (void)override;
    (void)context;
    return {};
  }
  // A save whose content up to the matching restore is a transparency
  // group, composited as one picture there. A device without groups takes
  // it as a plain save.
  virtual Status begin_group(const content::interp::TransparencyGroup& group) {
    (void)group;
    return save();
  }
  // Puts a blend mode in force until the restore of the enclosing save. A
  // device that cannot blend paints Normal.
  virtual Status set_blend(content::interp::BlendMode mode) {
    (void)mode;
    return {};
  }
  // Intersects the clip with what the filled glyphs of a run cover, or
  // with the painted pixels of a stencil mask.
  virtual Status clip_text(const content::interp::display::Text& text, const PaintOverride& override,
                           DrawContext& context) = 0;
  virtual Status clip_stencil(const StencilSpec& stencil) = 0;
  virtual Status fill_path(const PathSpec& path, Paint paint) = 0;
  virtual Status stroke_path(const PathSpec& path, const StrokeSpec& stroke, Paint paint) = 0;
  virtual Status draw_stencil(const StencilSpec& stencil, Paint paint) = 0;
  virtual Status draw_image(const ImageSpec& image, std::uint8_t alpha) = 0;
  virtual Status draw_shading(const Shading& shading) = 0;
  // A recorded `sh` whose matrix is followed by `after`: read as shading.h
  // reads it and drawn through draw_shading. A device that writes shadings
  // from the dictionary itself overrides this.
  virtual Status shading_op(core::DocumentStore& store, const content::interp::display::Shading& op,
                            const core::Matrix& after) {
    if (auto shading = read_shading(store, op, after)) return draw_shading(*shading);
    return {};
  }
  virtual Status draw_text(const content::interp::display::Text& text, const PaintOverride& override,
                           DrawContext& context) = 0;
};

}  // namespace pagewren::render
