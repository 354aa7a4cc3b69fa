#pragma once
// Image-only pages: pages whose content paints nothing but image XObjects
// (directly or through forms that do the same), and their pixmaps made from
// the one image they paint, without rasterising.
//
// The scan is a light tokenizer of its own, not the content interpreter: it
// records operators, keeps only the last name operand before each one, and
// neither executes anything nor tracks the graphics state. Allowed are the
// graphics-state, colour and marked-content operators and Do of an image or
// of a form that is image-only in the same sense; anything else (text,
// paths, clips, shadings, inline images, unknown keywords) makes the page
// not image-only.
//
// Hostile input: forms nest at most 16 deep, a form met again on its own
// nesting path refuses the page, and the whole scan of a page reads at most
// kMaxScanBytes of content (forms counted each time they are entered) and
// enters at most kMaxFormVisits forms, so a small file of forms that call
// each other many times over cannot make the scan run long; past a budget
// the page is not image-only. No locks beyond the store's own.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/store.h"
#include "image/pixmap.h"

namespace pagewren::image::getpixmap {

inline constexpr std::uint64_t kMaxScanBytes = std::uint64_t{64} << 20;
inline constexpr std::uint32_t kMaxFormVisits = 4096;
inline constexpr std::uint32_t kMaxFormDepth = 15;

// What the scan of one page has used so far.
struct ScanBudget {
  std::uint64_t bytes = 0;
  std::uint32_t forms = 0;
};

// The images a page paints, in the order of their Do operators (an image
// painted twice is listed twice); none when the page is not image-only or
// paints no image. Only the page's own /Resources count.
std::optional<std::vector<core::ObjectRef>> analyze_image_page(core::DocumentStore& store,
                                                                const core::Dictionary& page);

// Scans one content stream at `depth` (0 for the page), appending the images
// it paints; false when it is not image-only. `visiting` holds the forms on
// the current nesting path.
bool scan_image_only(core::DocumentStore& store, core::BytesView content, const core::Dictionary& resources,
                     std::uint32_t depth, std::set<std::uint32_t>& visiting, std::vector<core::ObjectRef>& images,
                     ScanBudget& budget);

// The token at `pos`: the bytes up to the next delimiter or white-space, and
// the position after them.
std::pair<core::BytesView, std::size_t> read_token(core::BytesView data, std::size_t pos);
// The position just after the EI that ends the inline image data starting
// at `pos`: the first "EI" preceded by white-space and followed by a
// delimiter, white-space or the end; the end of the data without one.
std::size_t skip_inline_image(core::BytesView data, std::size_t pos);
// The entry as a dictionary (a stream's dictionary taken), references
// resolved; none otherwise.
std::optional<core::Dictionary> dict_entry_dict(core::DocumentStore& store, const core::Dictionary& dict,
                                                core::BytesView key);

// The page's one image as a pixmap at the image's own size times `scale`
// (nearest neighbour), with an alpha channel from its soft mask (opaque
// without one) when `alpha` is asked. Unsupported "get_pixmap: vector page"
// for a page that is not image-only, "get_pixmap: no image" for one that
// paints none; the decoding and building errors of the image otherwise. A
// soft mask that cannot be used is left out silently. With `damage`, an
// image that decoded only in part is told there (image::damage_warning).
Result<Pixmap> render_image_page(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                                 double scale, std::string* damage = nullptr);

// The pixmap at `scale` times its size (each side rounded half away from
// zero, at least 1), source pixel floor((x + 0.5) / scale) per axis; the same
// pixmap, sharing its samples, when the size does not change.
// InvalidArgument "non-positive pixmap scale"; Limit "pixmap resample
// exceeds cap" past 2^28 pixels.
Result<Pixmap> resample_nearest(const Pixmap& pixmap, double scale);
// The pixmap resampled to exactly width x height by nearest neighbour on
// each axis on its own. InvalidArgument "zero pixmap dimension"; the cap as
// above.
Result<Pixmap> resample_nearest_to(const Pixmap& pixmap, std::uint32_t width, std::uint32_t height);

// A rectangle of the pixels of a width x height sampling: columns x0 to
// x1 and rows y0 to y1, ends excluded.
struct SampleWindow {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;

  std::uint32_t width() const { return x1 - x0; }
  std::uint32_t height() const { return y1 - y0; }
};

inline constexpr std::string_view kWindowOutside = "sample window outside the sampling";

// Whether the window is not empty and lies within width x height.
bool window_fits(const SampleWindow& window, std::uint32_t width, std::uint32_t height);

// The pixels of the window of the pixmap resampled to width x height as
// resample_nearest_to does. InvalidArgument "zero pixmap dimension" or
// kWindowOutside; the cap, on the window's pixels.
Result<Pixmap> resample_window(const Pixmap& pixmap, std::uint32_t width, std::uint32_t height,
                               const SampleWindow& window);

// The page's one image as an RGB pixmap of exactly width x height, sampled
// nearest per axis (source indices as nearest_indices gives), with alpha
// as in render_image_page. A common scan (8-bit device samples behind a
// lone FlateDecode, no alpha asked) is inflated in one call and sampled
// straight into the result; any other image, or a stream that does not
// inflate to exactly its samples, goes through render_image_page and is
// then sampled and converted, with the same pixels. The errors
// of render_image_page; InvalidArgument "zero pixmap dimension"; Limit
// "pixmap resample exceeds cap".
Result<Pixmap> image_page_rgb(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                              std::uint32_t width, std::uint32_t height, std::string* damage = nullptr);
// The same pixels of a window of that width x height sampling only (the
// window lies within it and is not empty; InvalidArgument "sample window
// outside the sampling" otherwise): a clip of a page's pixmap is the same
// area of the whole pixmap.
Result<Pixmap> image_page_rgb(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                              std::uint32_t width, std::uint32_t height, const SampleWindow& window,
                              std::string* damage = nullptr);

// The page's image as render_image_page decoded it (at scale 1), sampled
// to width x height and converted to RGB as image_page_rgb does: the same
// pixels, for callers that keep the decoded image across renders.
Result<Pixmap> sample_page_rgb(const Pixmap& page_image, std::uint32_t width, std::uint32_t height);
// The same for a window of that sampling, as image_page_rgb does.
Result<Pixmap> sample_page_rgb(const Pixmap& page_image, std::uint32_t width, std::uint32_t height,
                               const SampleWindow& window);

// The source index of each of `count` destination indices when n > 0 source
// pixels are sampled nearest to `count`: floor((i + 0.5) / s) with
// s = count / n in 64-bit floating point,
// clamped to n - 1.
std::vector<std::uint32_t> nearest_indices(std::uint32_t count, std::uint32_t n);
// Those of destination indices first to end (excluded) alone.
std::vector<std::uint32_t> nearest_indices(std::uint32_t count, std::uint32_t n, std::uint32_t first,
                                           std::uint32_t end);

// Gray and CMYK pixmaps converted to RGB (alpha kept); RGB ones shared.
Result<Pixmap> to_rgb(const Pixmap& pixmap);

}  // namespace pagewren::image::getpixmap
