#pragma once
// Building text pages: the entry points that turn a page (or a capture of
// one) into a TextPage, and the stages of the pipeline between them:
// captured glyphs -> LayoutGlyphs -> lines -> blocks in reading order ->
// image blocks and numbering. Nothing here fails; every stage is a pure
// computation over its arguments on the caller's thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/glyph_list.h"
#include "content/interp.h"
#include "core/object.h"
#include "core/store.h"
#include "text/textpage.h"

namespace pagewren::text::layout {

using content::interp::CapturedGlyph;
using content::interp::GlyphList;
using content::interp::CapturedImage;

// The page's /Font resource dictionary with the document it belongs to;
// lets the builder name glyphs by their fonts' base names.
struct FontContext {
  core::Dictionary fonts;
  core::StoreHandle store;
};

// A vertical strip between columns of text.
struct ColumnGap {
  double x0 = 0.0;
  double x1 = 0.0;
  bool confirmed = false;
};

// A page-wide header row cut at a column gap, assembled whole.
struct HeaderMerge {
  std::vector<std::uint64_t> segment_seqs;  // ascending seqs of the lines it replaces
  std::vector<std::uint64_t> row_seqs;
  TextLine line;
};

// A large initial letter beside the first lines of a paragraph.
struct DropCap {
  std::uint64_t glyph = 0;
  std::uint64_t first = 0;
};

using text::LineMetrics;

// Glyphs of a page's layout list by index: 32 bits, as a glyph's seq is
// (the builder reads no more glyphs than that).
using GlyphIndices = std::vector<std::uint32_t>;

// What a glyph's run keeps in the glyph list: its box in units of the font
// size (x0 <= x1, y0 <= y1) and its text matrix as captured, read by the
// glyph's seq; a glyph made by hand has them in its own run.
inline Rect glyph_box(const LayoutGlyph& g) {
  const LayoutRun& r = g.run();
  if (r.glyphs == nullptr) return r.box;
  const std::array<double, 4> b = r.glyphs->glyph_box((*r.glyphs)[g.seq]);
  return Rect{core::min_num(b[0], b[2]), core::min_num(b[1], b[3]), core::max_num(b[0], b[2]),
              core::max_num(b[1], b[3])};
}
inline Matrix glyph_text_matrix(const LayoutGlyph& g) {
  const LayoutRun& r = g.run();
  Matrix m = r.text_matrix;
  if (r.glyphs != nullptr) {
    const std::array<double, 2> t = r.glyphs->text_translation((*r.glyphs)[g.seq]);
    m.e = t[0];
    m.f = t[1];
  }
  return m;
}
// The glyph's box `box` through its matrix: upper-left, upper-right,
// lower-left, lower-right in the glyph's own terms.
inline Quad glyph_quad(const LayoutGlyph& g, const Rect& box) {
  const Matrix m = glyph_matrix(g);
  return Quad{core::transform(m, Point{box.x0, box.y1}), core::transform(m, Point{box.x1, box.y1}),
              core::transform(m, Point{box.x0, box.y0}), core::transform(m, Point{box.x1, box.y0})};
}
inline Quad glyph_quad(const LayoutGlyph& g) { return glyph_quad(g, glyph_box(g)); }

// ---- entry points ----

// Reads the page, runs the interpreter over it and builds its text page.
// An unreadable page gives an empty page of size 0 x 0.
// At TextDetail::kPlain the page is built for the plain-text forms only.
TextPage text_page_for_page(core::StoreHandle store, core::ObjectRef page, std::uint32_t flags,
                            TextDetail detail = TextDetail::kFull);

// One interpretation of a page, for callers that want its text page and
// what else it painted: the page dictionary (with inherited /Resources),
// the capture, the crop box and the rotation (0, 90, 180 or 270).
struct PageRun {
  core::Dictionary page;
  content::interp::PageCapture capture;
  Rect cropbox;
  std::int32_t rotation = 0;
};
// None for a page that cannot be read. Without text, the capture holds no
// glyphs (see capture_page).
std::optional<PageRun> run_page(const core::StoreHandle& store, core::ObjectRef page, bool with_text = true);
// The text page of a run, as text_page_for_page builds it.
TextPage text_page_for_run(const core::StoreHandle& store, const PageRun& run, std::uint32_t flags,
                           TextDetail detail = TextDetail::kFull);

// From captured glyphs and images, given the page box (page space, corners in
// any order) and the page rotation in degrees; `release` and `recapture`
// as assemble_text_page takes them.
TextPage build_text_page(const GlyphList& glyphs, std::span<const CapturedImage> images,
                         Rect page_rect, std::int32_t rotation, const std::optional<Rect>& clip,
                         const std::optional<FontContext>& font_context, std::uint32_t flags,
                         TextDetail detail = TextDetail::kFull, GlyphList* release = nullptr,
                         const std::function<GlyphList()>& recapture = {});

// Display-list replay: the page-to-text matrix followed by `matrix`, the
// page sized and restricted by `target`.
TextPage build_text_page_from_capture(const GlyphList& glyphs, std::span<const CapturedImage> images,
                                      Rect page_rect, std::int32_t rotation, const Matrix& matrix, Rect target,
                                      std::uint32_t flags);

// The page-to-text matrix and the text page size (width, height) of a page
// box and rotation (any value other than 90, 180, 270 modulo 360 is 0).
struct PageTransform {
  Matrix matrix;
  double width = 0.0;
  double height = 0.0;
};
PageTransform page_transform(Rect page_rect, std::int32_t rotation);

// The main builder. `release`, when given, is `glyphs` itself, handed over
// by a caller that owns it: on a huge page built at less than full detail
// the builder frees it (leaving it empty) as soon as no stage needs it.
// `recapture`, when given with `release`, captures the page's glyphs again:
// the builder of such a page then lets go of each captured record as soon
// as it has read it, and should the page turn out to need the records
// again (a header row to merge, which is rare), builds it from a new
// capture instead. The page reads the same either way.
TextPage assemble_text_page(const GlyphList& glyphs, std::span<const CapturedImage> images,
                            const Matrix& matrix, double width, double height, const std::optional<Rect>& clip,
                            const std::optional<Rect>& target, const std::optional<FontContext>& font_context,
                            std::uint32_t flags, TextDetail detail = TextDetail::kFull, GlyphList* release = nullptr,
                            const std::function<GlyphList()>& recapture = {});

// ---- builder pieces ----

// Span flags from a font name (bold, italic, serif, mono).
std::uint32_t font_flags(std::string_view name);
// /BaseFont of a font dictionary without its subset tag; none when absent.
std::optional<std::string> font_base_name(core::DocumentStore& store, const core::Dictionary& font);
// The name a glyph's spans carry and its flags.
std::pair<std::string, std::uint32_t> display_font_name(const std::string& font,
                                                        const std::optional<FontContext>& context);
// An image placement's box in text space.
Rect image_rect(const CapturedImage& image, const Matrix& m);

// ---- line grouping and assembly ----

double effective_size(const LayoutGlyph& g);
// `glyph_list_done`, when given, is called once the glyphs' captured list
// is no longer read (below full detail, on a page with no header row to
// merge), before the lines are assembled. `list_wanted`, when given, says
// the captured records are gone already: a page whose lines would read them
// is left ungrouped (no lines) with *list_wanted set.
std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> group_lines(
    std::span<const LayoutGlyph> glyphs, bool inhibit_spaces, TextDetail detail = TextDetail::kFull,
    const std::function<void()>& glyph_list_done = {}, bool* list_wanted = nullptr);
// The first pass of line grouping (each glyph's facts, the page's sizes and
// heights, the baseline clusters), taken a stretch of glyphs at a time as
// a page's glyph list is made: each record is then read again while it is
// still in cache, not from memory once the whole list is made. Works in
// this thread's scratch lists, which no other grouping may use until the
// intake is handed to group_lines.
class LineIntake {
 public:
  // For a list of at most `max_glyphs` glyphs.
  explicit LineIntake(std::size_t max_glyphs);
  ~LineIntake();
  LineIntake(LineIntake&&) noexcept;
  LineIntake& operator=(LineIntake&&) = delete;
  // Takes the glyphs of `glyphs` from the first it has not taken up to
  // `end` (the list whose earlier glyphs it took); end is at most the
  // max_glyphs given.
  void take(std::span<const LayoutGlyph> glyphs, std::size_t end);

 private:
  struct State;
  friend std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> group_lines(
      std::span<const LayoutGlyph>, LineIntake, bool, TextDetail, const std::function<void()>&, bool*);
  std::unique_ptr<State> state_;
};
// group_lines over glyphs whose first ones `intake` took: it takes the rest.
std::pair<std::vector<TextLine>, std::vector<HeaderMerge>> group_lines(
    std::span<const LayoutGlyph> glyphs, LineIntake intake, bool inhibit_spaces, TextDetail detail,
    const std::function<void()>& glyph_list_done, bool* list_wanted = nullptr);
TextLine assemble_line(GlyphIndices indices, std::span<const LayoutGlyph> glyphs, bool inhibit_spaces);
std::vector<GlyphIndices> split_row(const GlyphIndices& row, std::span<const LayoutGlyph> glyphs,
                                    std::span<const ColumnGap> gaps, double median_height, bool header_mode);
std::uint32_t median_count(std::span<const std::uint32_t> counters, std::size_t first, std::size_t end);
void make_block(std::vector<TextLine> lines, std::vector<TextBlock>& blocks);
bool is_label_reference(std::string_view label, std::string_view rest);
bool glyph_is_blank(const LayoutGlyph& g);
int glyph_bidi_class(const LayoutGlyph& g);

// ---- metrics and blocks ----

LineMetrics line_metrics(const TextLine& line);
std::vector<TextBlock> blocks_from_lines(std::vector<TextLine> lines);
std::vector<std::uint64_t> non_blank_lines(std::span<const TextLine> lines);
bool is_grid_page(std::span<const TextLine> lines, std::span<const std::uint64_t> non_blank);
using LineSlots = std::vector<std::optional<TextLine>>;
std::vector<TextLine> take_group_lines(const std::vector<std::uint64_t>& group, LineSlots& slots);
void blocks_from_groups(const std::vector<std::vector<std::uint64_t>>& groups, LineSlots& slots,
                        std::vector<TextBlock>& blocks);

// ---- reading order, columns, drop caps and captions ----
// (their pieces are declared in text/reading_order.h)

// Appends the lines' groups in reading order: columns left to right, bands
// across the columns between the column regions they separate.
void order_lines(std::span<const TextLine> lines, const std::vector<std::uint64_t>& indices,
                 std::vector<std::vector<std::uint64_t>>& groups);
std::vector<DropCap> find_drop_caps(std::span<const LayoutGlyph> glyphs, double median_size);
void place_drop_caps(std::vector<GlyphIndices>& lines, std::span<const DropCap> caps,
                     std::span<const LayoutGlyph> glyphs);
std::vector<ColumnGap> find_column_gaps(const std::vector<GlyphIndices>& rows, std::span<const LayoutGlyph> glyphs);
std::optional<std::size_t> find_spanning_header(const std::vector<GlyphIndices>& rows,
                                                std::span<const LayoutGlyph> glyphs,
                                                std::span<const ColumnGap> gaps);
std::vector<HeaderMerge> make_header_merges(const GlyphIndices& row, const std::vector<GlyphIndices>& segments,
                                            std::span<const LayoutGlyph> glyphs, std::span<const ColumnGap> gaps,
                                            double median_height, bool inhibit_spaces);
// The merge records of a header row that row splitting cut into `segments`,
// given the pieces the header pass cuts it into and how a piece is made
// into a whole line: what make_header_merges does, for a caller that has
// the page's glyph facts at hand.
std::vector<HeaderMerge> header_merges_of(const std::vector<GlyphIndices>& segments,
                                          std::span<const LayoutGlyph> glyphs, std::vector<GlyphIndices> pieces,
                                          const std::function<TextLine(GlyphIndices)>& assemble);
void apply_header_merges(std::vector<TextBlock>& blocks, std::span<const HeaderMerge> merges);
void group_figure_captions(std::vector<TextBlock>& blocks, std::span<const Rect> image_rects);

}  // namespace pagewren::text::layout
