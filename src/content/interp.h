#pragma once
// The content interpreter: runs a page's content streams, its form XObjects
// and its annotation appearances through one operator loop and records what
// was painted into a PageCapture (glyphs, image placements, painted paths)
// and, in recording runs, into a list of display operations.
//
// Nothing here fails: unreadable content, resources and objects are skipped
// and interpretation goes on. Work is bounded for hostile input: forms nest
// at most kMaxFormDepth deep, a page runs at most kMaxFormRuns form runs and
// kMaxFormBytes bytes of form content in total, the graphics-state stack
// holds at most kMaxGraphicsStack entries, and content is tokenized as it is
// interpreted (never held as a whole token list).
//
// All coordinates in the records are in default user space of the page (the
// CTM is applied when a record is made); colours are 0x00RRGGBB.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "content/form_walk.h"
#include "content/glyph_list.h"
#include "core/colorspace.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/ocg.h"
#include "core/store.h"

namespace pagewren::content::interp {

using core::Matrix;
using core::Point;
using core::Rect;

// ---- records of a capture ----

enum PathItemKind : std::uint64_t { kItemLine = 0, kItemCurve = 1, kItemRect = 2 };

// One path segment in page space.
//   line:  points[0] start, points[1] end
//   curve: start, first control, second control, end
//   rect:  points[0] smaller corner, points[1] larger corner of a
//          rectangle (`re`) drawn under a matrix that keeps the axes
//          (scales, flips, quarter turns); under one that turns or shears,
//          `re` gives four lines through its transformed corners instead
struct PathItem {
  std::uint64_t kind = kItemLine;
  std::array<Point, 4> points{};

  friend bool operator==(const PathItem&, const PathItem&) = default;
};

// How a path was painted.
enum PaintType : std::uint8_t { kPaintStroke = 0, kPaintFill = 1, kPaintFillStroke = 2 };

// The rule that decides the inside of a path, for fills and clips.
enum ClipRule : std::uint8_t { kClipNonZero = 0, kClipEvenOdd = 1 };

// One painted path (one painting operator).
struct CapturedPath {
  std::string dashes;                 // dash text as formatted by `d`; empty for none
  std::vector<PathItem> items;
  std::optional<std::uint32_t> color;  // stroke colour, for stroking operators
  std::optional<std::uint32_t> fill;   // fill colour, for filling operators
  Rect rect;                           // bounds of the items' points
  double width = 1.0;                  // line width in force
  bool closePath = false;
  bool even_odd = false;
  PaintType type = kPaintStroke;
  std::optional<Rect> clip;            // bounds of the clip in force (page space); none: unclipped
};

// One image placement: the image's unit square maps through `ctm`.
struct CapturedImage {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> key;  // resource name of an image XObject
  Matrix ctm;
  bool is_inline = false;
};

struct PageCapture {
  GlyphList glyphs;
  std::vector<CapturedImage> images;
  std::vector<CapturedPath> paths;
};

// ---- graphics state ----

struct TextState {
  std::optional<std::string> font;  // resource name set by Tf
  double char_spacing = 0.0;
  double word_spacing = 0.0;
  double horizontal_scaling = 1.0;  // Tz / 100
  double leading = 0.0;
  double size = 0.0;
  double rise = 0.0;
  std::uint8_t render_mode = 0;  // 0..7
};

using SharedColorSpace = std::shared_ptr<const core::ColorSpace>;

// The pattern a fill or stroke paints with (colour space /Pattern), read
// when the colour was set. Pattern space maps to page space by `matrix`:
// the pattern's /Matrix followed by the CTM the content stream that painted
// began with (the page's or the form's default space, not the CTM at the
// painting operator).
struct PatternPaint {
  enum class Kind : std::uint8_t {
    Unusable,  // missing, malformed or of a kind not drawn: paints nothing
    Tiling,
    Shading,
  };
  Kind kind = Kind::Unusable;
  Matrix matrix;
  // Shading patterns: the shading dictionary, and its object when that is
  // a stream (a mesh shading's data).
  core::Dictionary shading;
  core::SharedObject shading_stream;
  // Tiling patterns: the cell's content stream (its object, for caching
  // the interpreted cell) and the resources it runs with, the cell box and
  // the steps between cells, all in pattern space.
  core::PdfStream cell;
  std::optional<core::ObjectRef> cell_ref;
  core::Dictionary resources;
  Rect bbox;
  double x_step = 0.0;
  double y_step = 0.0;
  // PaintType 2: the cell has no colour of its own and paints `color`.
  bool uncoloured = false;
  std::uint32_t color = 0;
  // In a traced run: where the pattern was named (content, position) and
  // by which resource name.
  std::uint32_t traced_content = 0;
  std::uint32_t traced_op = 0;
  core::Name name;
};
using SharedPattern = std::shared_ptr<const PatternPaint>;

// A soft mask set by an ExtGState's /SMask: the transparency group whose
// rendering gives the coverage of everything painted while it is in force.
struct SoftMask {
  bool luminosity = true;  // false: the group's alpha
  core::PdfStream group;
  core::Dictionary resources;  // the group's own, else those in force at `gs`
  Matrix matrix;               // group space to page space: /Matrix, then the CTM at `gs`
  std::optional<Rect> bbox;    // group space
  std::uint32_t backdrop = 0;  // /BC as RGB (luminosity masks)
  std::optional<core::PdfObject> transfer;  // /TR when it is a function
};
using SharedSoftMask = std::shared_ptr<const SoftMask>;

// How a painted colour combines with the colour beneath it (/BM). The
// first twelve mix each colour component on its own; the last four mix
// hue, saturation and luminosity.
enum class BlendMode : std::uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
};
inline constexpr std::size_t kBlendModeCount = 16;
// The mode of a /BM name (Compatible is Normal); none for other names.
std::optional<BlendMode> blend_mode_named(std::string_view name);
// The mode's name as /BM writes it.
std::string_view blend_mode_name(BlendMode mode);

// A form painted as a transparency group: its content is composited as one
// picture, with the opacity and blend mode in force where it was painted.
struct TransparencyGroup {
  bool isolated = false;  // composed on a transparent backdrop, not the page's
  bool knockout = false;  // each element replaces, not covers, the ones before it
  BlendMode blend = BlendMode::Normal;
  std::uint8_t alpha = 255;
};
using SharedGroup = std::shared_ptr<const TransparencyGroup>;

struct GraphicsState {
  std::optional<Rect> clip;  // page space; only rectangle clips are tracked
  // Page space: the rectangle clips and the bounds of every other clip path,
  // so that what a clip removes wholly is known to lie outside it.
  std::optional<Rect> clip_bounds;
  std::string dashes;
  TextState text_state;
  Matrix ctm;
  SharedColorSpace fill_space;    // null: device space chosen by component count
  SharedColorSpace stroke_space;
  // Set while the colour space is /Pattern (or [/Pattern base]); null
  // otherwise. The pattern of the last scn / SCN, Unusable until one is set.
  SharedPattern fill_pattern;
  SharedPattern stroke_pattern;
  // The space of uncoloured patterns' colour components: [/Pattern base].
  SharedColorSpace fill_pattern_base;
  SharedColorSpace stroke_pattern_base;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double fill_alpha = 1.0;
  double stroke_alpha = 1.0;
  std::uint32_t fill_color = 0;
  std::uint32_t stroke_color = 0;
  std::uint8_t line_cap = 0;   // 0 butt, 1 round, 2 projecting square
  std::uint8_t line_join = 0;  // 0 miter, 1 round, 2 bevel
  BlendMode blend = BlendMode::Normal;

  GraphicsState copy() const { return *this; }
};

// ---- display operations (recording runs) ----

namespace display {
// With `group` set, what follows up to the matching Restore is a
// transparency group that needs compositing of its own.
struct Save {
  SharedGroup group;
};
struct Restore {};
struct Fill {
  std::vector<PathItem> items;
  std::uint32_t color = 0;
  bool closed = false;
  bool even_odd = false;
  std::uint8_t alpha = 255;
  SharedPattern pattern{};  // set: the pattern paints the area instead of `color`
};
struct Stroke {
  std::vector<PathItem> items;
  std::string dashes;
  double line_width = 1.0;
  Matrix ctm;
  std::uint32_t color = 0;
  bool closed = false;
  std::uint8_t alpha = 255;
  // From J, j and M (or /LC, /LJ and /ML of an ExtGState).
  std::uint8_t cap = 0;   // 0 butt, 1 round, 2 projecting square
  std::uint8_t join = 0;  // 0 miter, 1 round, 2 bevel
  double miter_limit = 10.0;
  SharedPattern pattern{};  // set: the pattern paints the stroke instead of `color`
};
// A clip path, or (with `soft_mask` engaged and no items) a change of the
// soft mask: a mask to apply from here on, or null when /SMask /None
// removes it, or (with `blend` engaged and no items) a change of the blend
// mode. All end at the Restore of the enclosing Save.
struct Clip {
  std::vector<PathItem> items;
  ClipRule rule = kClipNonZero;
  std::optional<SharedSoftMask> soft_mask{};
  std::optional<BlendMode> blend{};
};
struct Text {
  GlyphList glyphs;
  std::vector<std::uint32_t> glyph_ids;
  std::vector<Matrix> matrices;  // each glyph's trm
  core::Dictionary font_dict;
  // A simple font's encoding: the glyph name of each code (shared with the
  // font's mapper, fonts::GlyphNameTable); null for composite fonts.
  std::shared_ptr<const std::array<std::optional<std::string>, 256>> glyph_names;
  double line_width = 1.0;
  Matrix matrix;  // always the identity
  std::uint32_t fill_color = 0;
  std::uint32_t stroke_color = 0;
  std::uint8_t alpha = 255;
  std::uint8_t render_mode = 0;
  SharedPattern pattern{};  // set: the pattern paints the filled glyphs instead of `fill_color`
};
struct Image {
  core::Bytes data;  // inline: the data as written; XObject: the raw stream bytes
  std::optional<std::uint32_t> object_number;
  core::Dictionary dict;
  Matrix ctm;
  std::uint32_t fill_color = 0;
  std::uint8_t alpha = 255;
  // An inline image whose colour space is a resource name: the resources in
  // force, reduced to their /ColorSpace dictionary, for decoding it.
  std::optional<core::Dictionary> resources{};
  SharedPattern pattern{};  // a stencil mask the pattern paints instead of `fill_color`
};
struct Shading {
  Matrix ctm;
  core::Dictionary dict;
  std::uint8_t alpha = 255;
  // The shading's object when it is a stream (a mesh shading's data).
  core::SharedObject stream;
};
}  // namespace display

using DisplayOp = std::variant<display::Save, display::Restore, display::Fill, display::Stroke, display::Clip,
                               display::Text, display::Image, display::Shading>;

// (display-op index, first glyph index, end glyph index)
struct TextRun {
  std::uint64_t op_index = 0;
  std::uint64_t first_glyph = 0;
  std::uint64_t end_glyph = 0;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// (flag, display-op index)
using ImageMark = std::pair<std::uint64_t, std::uint64_t>;

// Object numbers of the optional-content groups that are off.
using HiddenOcgSet = core::ocg::HiddenOcgSet;

// Where each record of a traced run stands in the content (content_trace.h).
struct ContentTrace;

// Font state kept by text showing; opaque to the operator loop.
struct FontCache;
struct FontCacheDeleter {
  void operator()(FontCache* cache) const;
};
using FontCachePtr = std::unique_ptr<FontCache, FontCacheDeleter>;

// Bounds on the work of one interpretation (the bounds on forms are those
// of form_walk.h).
inline constexpr std::uint64_t kMaxPageContentBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxGraphicsStack = 1024;
inline constexpr std::size_t kMaxOperands = 65536;

struct InterpreterState {
  PageCapture capture;
  std::vector<std::optional<core::PdfObject>> image_payloads;
  std::optional<std::vector<DisplayOp>> display_ops;
  std::optional<std::vector<ImageMark>> image_marks;
  std::optional<std::vector<TextRun>> text_runs;
  core::StoreHandle store;
  HiddenOcgSet hidden_ocgs;
  std::uint32_t hidden_depth = 0;
  bool annotation_mode = false;  // annotation appearances only: glyphs are not clipped
  bool skip_text = false;        // text-showing operators place nothing (image placements only)
  // A traced run (content_trace.h): every glyph kept, positions recorded.
  ContentTrace* trace = nullptr;

  // Forms entered so far and their content bytes (bounded by walk_form).
  FormBudget form_budget;
  // Decoded content of forms reached by reference, by object number.
  std::unordered_map<std::uint32_t, core::SharedBytes> form_content;
  // Fonts loaded during this interpretation (owned by text showing).
  FontCachePtr fonts;
  // Recorded saves not yet restored, and the count a form's own content
  // cannot restore past (its unbalanced Q's are dropped, its unclosed q's
  // closed when it ends).
  std::uint32_t display_depth = 0;
  std::uint32_t display_floor = 0;
  // Records that need compositing of their own (blend modes other than
  // Normal, groups kept): a form whose content adds none is no group.
  std::uint64_t compositing_records = 0;

  bool recording() const { return display_ops.has_value(); }
  bool snapshot() const { return display_ops.has_value() && image_marks.has_value(); }
  void push_display_op(DisplayOp op) {
    if (display_ops) display_ops->push_back(std::move(op));
  }
};

struct SnapshotCapture {
  PageCapture capture;
  std::vector<DisplayOp> display_ops;
  // The first operation of the annotations' appearances (the number of
  // operations when there are none).
  std::size_t annotations_at = 0;
  std::vector<ImageMark> image_marks;
  std::vector<TextRun> text_runs;
  std::vector<std::optional<core::PdfObject>> image_payloads;
};

// What one run of the operator loop works against.
struct RunContext {
  const core::Dictionary* resources = nullptr;  // never null
  // The resources of the content that ran this form (fonts missing from a
  // form's own resources are looked up there); null at the top level.
  const RunContext* outer = nullptr;
  std::uint32_t depth = 0;
  FormVisitSet* visits = nullptr;  // never null
  // The object number of the form being run, when it is one reached by
  // reference (for traced runs).
  std::optional<std::uint32_t> form{};
};

// ---- entry points ----

// A recording state: display_ops present, image_marks and text_runs absent.
InterpreterState new_interpreter(core::StoreHandle store);
// Runs the page contents into the state, from the graphics state `initial`
// (the default state for a page).
void run_page_content(InterpreterState& state, const core::Dictionary& page,
                      const GraphicsState& initial = GraphicsState{});
// Runs the page contents and returns the capture; the state is consumed.
PageCapture run_page_capture(InterpreterState&& state, const core::Dictionary& page);
// Plain capture (no display operations). Without text, the text-showing
// operators are skipped: the capture holds the images alone (text cannot move
// or clip them), for a fraction of the work and memory on text-heavy pages.
PageCapture capture_page(core::StoreHandle store, const core::Dictionary& page, bool with_text = true);
// Hands a finished capture's glyph list back to this thread, whose next page
// run reuses its memory (lists holding more than 3 MB, about 60,000
// glyphs, are freed).
void recycle_capture(PageCapture&& capture);
// The display operations of the page contents, run from `initial` (a
// coloured glyph procedure starts with its text's colours, say).
std::vector<DisplayOp> capture_display_ops(core::StoreHandle store, const core::Dictionary& page,
                                           const GraphicsState& initial = GraphicsState{});
// Only the annotation appearances, with annotation_mode set.
PageCapture capture_annotation_appearances(InterpreterState&& state, const core::Dictionary& page);
// Full display-list recording; images are keyed "snapshot-image-{i}".
SnapshotCapture capture_page_with_snapshots(InterpreterState&& state, const core::Dictionary& page,
                                            bool with_annotations);

// ---- the pieces ----

// The page's content streams decoded and joined by line feeds. Parts that
// would take the joined content past `max_bytes` are left out (a /Contents
// array can name one small stream that inflates hugely any number of times).
core::Bytes page_content_bytes(core::DocumentStore& store, const core::Dictionary& page,
                               std::uint64_t max_bytes = kMaxPageContentBytes);

// The page's /Resources, or the nearest ancestor's through /Parent; empty
// when there are none.
core::Dictionary page_resources(core::DocumentStore& store, const core::Dictionary& page);

// Runs one content stream.
void run_operators(InterpreterState& state, core::BytesView content, const RunContext& ctx, GraphicsState gs);

// Runs the named XObject of the context's resources: image placement or form.
void do_xobject(InterpreterState& state, core::BytesView name, const GraphicsState& gs, const RunContext& ctx);
void place_image_xobject(InterpreterState& state, core::BytesView name, const core::PdfStream& stream,
                         std::optional<std::uint32_t> object_number, const GraphicsState& gs,
                         const RunContext& ctx);
std::optional<core::PdfObject> image_colorspace_object(core::DocumentStore& store, const core::Dictionary& image,
                                                       const core::Dictionary& resources);
void run_annotation_appearances(InterpreterState& state, const core::Dictionary& page);

// ---- text showing (the glyph-placement seam) ----

// Shows one string with the font of the text state; advances the text matrix.
void show_text(InterpreterState& state, core::BytesView bytes, const GraphicsState& gs, Matrix& text_matrix,
               const RunContext& ctx, FontCachePtr& run_fonts);
// The body of TJ.
void show_text_array(InterpreterState& state, const core::Array& elements, const GraphicsState& gs,
                     Matrix& text_matrix, const RunContext& ctx, FontCachePtr& run_fonts);

// ---- helpers ----

std::vector<double> operand_numbers(std::span<const core::PdfObject> operands);
std::optional<Matrix> operand_matrix(std::span<const core::PdfObject> operands);
// (x, y, w, h) from the first four numbers.
std::optional<std::array<double, 4>> operand_rect(std::span<const core::PdfObject> operands);
std::vector<double> array_numbers(std::span<const core::PdfObject> elements);
std::optional<Matrix> array_matrix(std::span<const core::PdfObject> elements);
std::vector<std::string> numbers_as_text(std::span<const core::PdfObject> elements);
std::vector<core::PdfObject> clone_operands(std::span<const core::PdfObject> operands);
std::vector<PathItem> clone_path_records(const std::vector<PathItem>& items);
std::optional<core::Dictionary> dictionary_of(const core::PdfObject& object);

// An Integer or Real operand as a double (inline: the hot path of operands).
inline std::optional<double> number_of(const core::PdfObject& o) {
  const auto& v = o.storage();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}
Rect transformed_rect_bounds(Rect r, const Matrix& m);
void intersect_clip(GraphicsState& gs, std::optional<Rect> r);
// Narrows the clip bounds alone by the bounds of a clip path that is not a
// single rectangle.
void narrow_clip_bounds(GraphicsState& gs, Rect bounds);
// Bounds of the items' points as a CapturedPath's rect.
Rect path_rect(const std::vector<PathItem>& items);
// Every point of the items is finite (painted paths that are not are left
// out of the capture).
bool finite_path(const std::vector<PathItem>& items);

// Text of a number as dash patterns show it: an integral value below 1e15 in
// magnitude as a plain integer ("3", "-0.0" as "0"); anything else with four
// decimals, trailing zeros and a trailing point removed ("0.5", "0.00001" as
// "0", "-0.00001" as "-0"); NaN as "NaN" and infinities as "inf" / "-inf".
std::string format_number(double x);

// Colour conversions to 0x00RRGGBB.
std::uint32_t gray_color(double v);
std::uint32_t rgb_color(double r, double g, double b);
std::uint32_t cmyk_color(double c, double m, double y, double k);
// An alpha as a byte: clamped to [0, 1], times 255, rounded half away from 0.
std::uint8_t alpha_byte(double alpha);

}  // namespace pagewren::content::interp
