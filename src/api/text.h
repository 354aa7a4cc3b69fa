#pragma once
// The facade's road from a page to its text: building a page's text page
// (optionally clipped), turning a text page into one of the named output
// forms, searching it, and handing the text writers the images of a page.
//
// Nothing here fails except collect_page_images: what cannot be read gives
// an empty or shorter result. Every operation runs on the caller's thread
// (the Python layer calls them with the interpreter lock released) and owns
// what it builds for the duration of the call.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "image/extract.h"
#include "text/font_runs.h"
#include "text/image_source.h"
#include "text/output/records.h"
#include "text/output/words.h"
#include "text/search.h"
#include "text/textpage.h"
#include "text/trace.h"

namespace pagewren::api {

using TextPage = text::TextPage;
using TextImageData = text::TextImageData;
using TextImageSource = text::TextImageSource;
// What a page search passes on: an optional clip and a hit limit (0: none).
using SearchOptions = text::search::SearchOptions;

// Default flag words of the output forms: 1 + 2 + 64, and the same with
// image blocks (4).
inline constexpr std::uint32_t kTextFlags = 67;
inline constexpr std::uint32_t kTextFlagsWithImages = 71;

// The dictionary forms: detailed blocks with the page size.
struct TextDict {
  std::vector<text::OutputBlock> blocks;
  bool raw = false;  // "rawdict": characters instead of span texts
  double width = 0.0;
  double height = 0.0;
};

// The result of one extraction: a string ("text", "html", "xhtml", "xml",
// "json", "rawjson" and unknown names), block tuples, word tuples, or the
// dictionary blocks ("dict", "rawdict").
using TextOutput = std::variant<std::string, std::vector<text::BlockTuple>, std::vector<text::WordTuple>, TextDict>;

// The images of one page as the text writers see them. Made for one
// extraction call and dropped at its end; both maps start empty and are
// filled on demand, so a page without image blocks never lists its images
// and each image is extracted at most once per call (failures included).
// Confined to the thread that made it.
class PageImageSource final : public TextImageSource {
 public:
  explicit PageImageSource(const Page& page) : page_(page) {}

  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override;
  // The writers place page images by their block boxes.
  std::optional<core::Matrix> image_transform(std::optional<std::string_view> key) const override;

  // The image XObject `number` of the store as the writers want it; an
  // image written as PNG takes its pixmap from `pixmap_source` when given.
  static std::optional<TextImageData> load_image(core::DocumentStore& store, std::uint32_t number,
                                                 const image::getpixmap::PixmapSource& pixmap_source = {});

 private:
  const Page& page_;
  // Image resource name -> object number; built on the first keyed request.
  mutable std::optional<std::unordered_map<std::string, std::uint32_t>> names_;
  // Object number -> image; none records a failed extraction.
  mutable std::unordered_map<std::uint32_t, std::optional<TextImageData>> images_;
};

// The page's listed images by resource name (later duplicates replace
// earlier ones); only images held in numbered objects take part.
std::unordered_map<std::string, std::uint32_t> page_image_names(const Page& page);

// The page's text page; with a clip, only the characters overlapping it
// (and the page sized to it). Of the flags only TEXT_INHIBIT_SPACES shapes
// the build. Never fails: an unreadable page gives an empty text page.
// A page built at TextDetail::kPlain or kSpanText serves the plain-text
// forms only (see plain_text_form) and is never handed to a caller; with a
// clip, kSpanText builds a plain page (clipping reads the characters).
TextPage text_page(const Page& page, std::uint32_t flags, const std::optional<core::Rect>& clip,
                   text::TextDetail detail = text::TextDetail::kFull);

// Whether the form `format` (as extract names it) reads only what a plain
// text page holds: "text", "blocks" and the unknown names, which give plain
// text.
bool plain_text_form(std::string_view format);

// The page's text in the form `format`, from `textpage` when given (used
// unchanged) or from a text page built with the flags (0 when absent), at
// the detail the form reads.
TextOutput get_text(const Page& page, std::string_view format, std::optional<std::uint32_t> flags,
                    const TextPage* textpage);

// A text page in the form `format` (matched exactly; unknown names give
// plain text), with the form's default flags when none are given.
TextOutput extract(const TextPage& textpage, std::string_view format, std::optional<std::uint32_t> flags,
                   const TextImageSource& source);

// The blocks of a text page for the dictionary forms, image blocks (with
// their data from the page) only when the flags include 4.
std::vector<text::OutputBlock> dict_blocks(const Page& page, const TextPage& textpage, std::uint32_t flags);

// The plain text of a text page with its lines sorted by the top-left
// corner of their boxes (y, then x; stable over page order), one line per
// text line. With TEXT_DEHYPHENATE, a line ending in "-" joins the next line
// of its block without the hyphen.
std::string sorted_text(const TextPage& textpage, std::uint32_t flags);
// The sorted plain text of the page, from a text page built for it.
std::string sorted_page_text(const Page& page, std::uint32_t flags);

// The text of the lines of a text page inside `rect` (any corner order), and
// the text selected between two points.
std::string text_in_rect(const TextPage& textpage, const core::Rect& rect);
std::string selection_text(const TextPage& textpage, core::Point a, core::Point b);

// The runs of one font of a line's spans, for the dictionary forms; with
// `split`, subset fonts are told apart by their raw names.
using FontRuns = text::font_display::FontRuns;
inline FontRuns font_runs(std::span<const text::TextSpan> spans, bool split) {
  return text::font_display::font_runs(spans, split);
}

// The hit quads of `needle` in a text page, with no clip and no limit.
std::vector<core::Quad> search_text(const TextPage& textpage, std::string_view needle);

// The hit quads of `needle`, in `textpage` when given, otherwise in the
// page's text page built with flags 0 and the options' clip.
std::vector<core::Quad> search_for(const Page& page, std::string_view needle, const SearchOptions& options,
                                   const TextPage* textpage);

// The page's bounding-box log ("fill-text" per text line, "fill-image" per
// image block, in page order) and its text trace, both of the page's text
// page built with flags 0; empty for a page that cannot be read.
std::vector<text::trace::BboxLogEntry> get_bboxlog(const Page& page);
std::vector<text::trace::TraceSpan> get_texttrace(const Page& page);

// The data of every image block of a text page by key, from the page. Decode
// errors for an inline image ("cannot promote an unresolved inline target
// image") and for an image the page cannot give ("cannot promote target
// image {key}").
Result<std::map<std::string, TextImageData>> collect_page_images(const Page& page, const TextPage& textpage);

}  // namespace pagewren::api
