/*
 * Rebuilds a table from the words that OCR finds on a rendered page. find_image_tables renders the
 * page, runs the engine and passes words and raster to tables_from_words. That function drops weak
 * words, groups the rest into row and column bands by their centres, turns the bands into edges
 * and files each word under a grid position. Each occupied position becomes a cell with joined
 * text, mean confidence, spans and sampled colours. Measuring is done in raster pixels, and boxes
 * and edges are divided by the scale when they are stored.
 */
#include "api/image_table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/numeric.h"
#include "core/utf8.h"
#include "ocr/paddle/engine.h"
#include "ocr/recognize.h"

namespace pagewren::api::image_table {

namespace {

using core::max_num;
using core::min_num;
using ocr::OcrWord;

// The four side helpers accept a box whose corners come in either order.
double left_of(const OcrWord& w) { return min_num(w.x0, w.x1); }
double right_of(const OcrWord& w) { return max_num(w.x0, w.x1); }
double top_of(const OcrWord& w) { return min_num(w.y0, w.y1); }
double bottom_of(const OcrWord& w) { return max_num(w.y0, w.y1); }
double centre_x(const OcrWord& w) { return (w.x0 + w.x1) / 2.0; }
double centre_y(const OcrWord& w) { return (w.y0 + w.y1) / 2.0; }

// Word indices 0..n-1 in the stable total order of `key`.
template <class Key>
std::vector<std::size_t> order_by(std::size_t n, Key key) {
  // Sorts indices and leaves the words in place, so that the result can be used to look up the
  // same words again.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  core::stable_sort_total(order.begin(), order.end(), key);
  return order;
}

void widen(Band& band, double low, double high) {
  band.low = min_num(band.low, low);
  band.high = max_num(band.high, high);
}

// A band starts as {kInf, -kInf}, low above high, so the first widen sets both ends from the word
// itself.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A raster position of a pixel coordinate: clamped to 0..limit.
std::uint32_t clamp_to(double v, std::uint32_t limit) {
  // Written as a negated test so that NaN also gives 0. Both range checks must come before the
  // cast, which is undefined for a value that does not fit.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<std::uint32_t>(v);
}

// Sampling step of a side: fewer than 128 positions whatever its length.
std::uint32_t step_of(std::uint32_t side) { return std::max<std::uint32_t>(1, std::max<std::uint32_t>(side, 1) / 64); }

// Plain unsigned subtraction would wrap to a huge value when b exceeds a.
std::uint32_t sub_floor0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

core::Rect scaled(const core::Rect& r, double scale) {
  return core::Rect{r.x0 / scale, r.y0 / scale, r.x1 / scale, r.y1 / scale};
}

bool non_empty(const core::Rect& r) { return r.x1 > r.x0 && r.y1 > r.y0; }

// Boxes without area are ignored. While the union itself has no area, the first real box replaces
// it, so the starting rectangle is not merged into the result.
void grow_union(core::Rect& u, const core::Rect& box) {
  if (!(box.x0 < box.x1) || !(box.y0 < box.y1)) return;
  if (!non_empty(u)) {
    u = box;
    return;
  }
  u.x0 = min_num(u.x0, box.x0);
  u.y0 = min_num(u.y0, box.y0);
  u.x1 = max_num(u.x1, box.x1);
  u.y1 = max_num(u.y1, box.y1);
}

}  // namespace

std::string ImageTableCell::quoted_text() const { return core::quoted(text); }

bool keep_confident_words(const OcrWord& word, const ImageTableOptions& options) {
  // The negated comparison also rejects a NaN confidence.
  if (!(word.confidence >= options.min_confidence)) return false;
  return !core::trim_white_space(word.text).empty();
}

std::optional<Rgb> pixel_rgb(const image::Pixmap& raster, std::uint32_t x, std::uint32_t y) {
  if (x >= raster.width || y >= raster.height) return std::nullopt;
  // Widened before multiplying, since a row offset in a large raster can exceed 32 bits.
  const std::uint64_t at = static_cast<std::uint64_t>(y) * raster.stride + static_cast<std::uint64_t>(x) * raster.n;
  const auto bytes = raster.bytes();
  // Three bytes are read from the pixel's start, so all three must lie inside the buffer.
  if (at + 3 > bytes.size()) return std::nullopt;
  return Rgb{bytes[at], bytes[at + 1], bytes[at + 2]};
}

// The weights add up to 1, so the result stays on the 0 to 255 scale of the components.
double luminance(const Rgb& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

std::vector<ColorSample> sample_pixels(const image::Pixmap& raster, std::uint32_t x0, std::uint32_t y0,
                                       std::uint32_t x1, std::uint32_t y1, std::uint32_t step_x,
                                       std::uint32_t step_y) {
  std::vector<ColorSample> out;
  // A step of 0 would keep the loops below from advancing.
  step_x = std::max<std::uint32_t>(step_x, 1);
  step_y = std::max<std::uint32_t>(step_y, 1);
  // 64-bit counters let the last step pass the end without wrapping round to small coordinates.
  for (std::uint64_t y = y0; y < y1; y += step_y)
    for (std::uint64_t x = x0; x < x1; x += step_x)
      if (auto c = pixel_rgb(raster, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))
        out.push_back(ColorSample{luminance(*c), *c});
  return out;
}

// Expects samples sorted from dark to light, so the first k are the darkest. The margin is strict:
// with a background of 200, a sample must be below 176 to count as text.
std::vector<Rgb> collect_text_pixels(std::span<const ColorSample> sorted, std::size_t k, double background) {
  std::vector<Rgb> out;
  const std::size_t n = std::min(k, sorted.size());
  for (std::size_t i = 0; i < n; ++i)
    if (sorted[i].luminance < background - 24.0) out.push_back(sorted[i].rgb);
  return out;
}

// Keeps the order of indices, which the caller has already put in reading order, and leaves out
// blank texts so that joining adds no double spaces.
std::vector<std::string> collect_word_texts(std::span<const OcrWord> words, std::span<const std::size_t> indices) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) {
    std::string_view t = core::trim_white_space(words[i].text);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

Rgb dominant_color(std::span<const Rgb> colors) {
  if (colors.empty()) return Rgb{0, 0, 0};
  std::unordered_map<std::uint32_t, std::size_t> counts;
  auto key = [](const Rgb& c) {
    // Packs the three components into separate bytes, so different colours get different keys: (1,
    // 2, 3) becomes 65536 + 512 + 3 = 66051.
    return static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 | c[2];
  };
  std::size_t most = 0;
  for (const Rgb& c : colors) most = std::max(most, ++counts[key(c)]);
  // The first colour of the sequence with the highest count: ties go to the
  // earliest first occurrence.
  for (const Rgb& c : colors)
    if (counts[key(c)] == most) return c;
  return colors.front();
}

// Gives one edge more than there are bands, with neighbours sharing the midpoint between them:
// bands 10..20 and 30..40 give 10, 25, 40.
std::vector<double> band_edges(std::span<const Band> bands) {
  std::vector<double> edges;
  if (bands.empty()) return edges;
  edges.reserve(bands.size() + 1);
  edges.push_back(bands.front().low);
  for (std::size_t i = 1; i < bands.size(); ++i) edges.push_back((bands[i - 1].high + bands[i].low) / 2.0);
  edges.push_back(bands.back().high);
  return edges;
}

// Scales the median size by ratio, with a floor of one pixel. Sizes 10, 12, 20 and 30 have the
// median 16, so a ratio of 0.5 gives 8. Without finite sizes the median is 0 and the floor
// applies.
double gap_threshold(std::vector<double> sizes, double ratio) {
  std::erase_if(sizes, [](double v) { return !std::isfinite(v); });
  double median = 0.0;
  if (!sizes.empty()) {
    core::sort_total(sizes);
    const std::size_t n = sizes.size();
    median = n % 2 == 1 ? sizes[n / 2] : (sizes[n / 2 - 1] + sizes[n / 2]) / 2.0;
  }
  const double t = ratio * median;
  return t >= 1.0 ? t : 1.0;  // a NaN product gives 1.0
}

// Goes through the words by vertical centre. With threshold 8 and centres 100, 106, 112, the
// second word moves the mean to 103, and the third, 9 away, starts a new row although it lies only
// 6 from its neighbour.
std::vector<Band> row_bands(std::span<const OcrWord> words, double threshold) {
  std::vector<Band> bands;
  if (words.empty()) return bands;
  const auto order = order_by(words.size(), [&](std::size_t i) { return centre_y(words[i]); });
  Band band{kInf, -kInf};
  double mean = 0.0;
  std::size_t k = 0;
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const OcrWord& w = words[order[pos]];
    const double cy = centre_y(w);
    // Rows split on the distance to the row's running mean; a NaN
    // difference never splits.
    if (pos > 0 && cy - mean > threshold) {
      bands.push_back(band);
      band = Band{kInf, -kInf};
      // Restarting the count makes the next mean start from this word's centre and forget the
      // previous row.
      k = 0;
    }
    widen(band, top_of(w), bottom_of(w));
    ++k;
    mean = k == 1 ? cy : mean + (cy - mean) / static_cast<double>(k);
  }
  // The last band has no following word to close it, so it is added here.
  bands.push_back(band);
  return bands;
}

// Works on a chain of neighbours and not on a mean: with threshold 8, centres 100, 106, 112 stay
// in one column, because each gap is 6.
std::vector<Band> col_bands(std::span<const OcrWord> words, double threshold) {
  std::vector<Band> bands;
  if (words.empty()) return bands;
  const auto order = order_by(words.size(), [&](std::size_t i) { return centre_x(words[i]); });
  Band band{kInf, -kInf};
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const OcrWord& w = words[order[pos]];
    // Columns split on the gap to the previous centre.
    if (pos > 0 && centre_x(w) - centre_x(words[order[pos - 1]]) > threshold) {
      bands.push_back(band);
      band = Band{kInf, -kInf};
    }
    widen(band, left_of(w), right_of(w));
  }
  bands.push_back(band);
  return bands;
}

// Bands include their lower edge and exclude their upper one: with edges 10, 25, 40, a centre of
// 25 falls in band 1. Centres outside the edges go to the first or last band, so each word gets a
// position.
std::size_t band_index(double centre, std::span<const double> edges) {
  if (edges.size() < 2) return 0;
  const std::size_t last = edges.size() - 2;
  if (edges.front() >= centre) return 0;
  if (centre >= edges.back()) return last;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    if (edges[i] <= centre && centre < edges[i + 1]) return i;
  // A NaN centre fails all the comparisons above and ends up in the last band.
  return last;
}

// Counts the unbroken run of bands from first on, where each later band must be covered by more
// than half. With edges 0, 10, 20, 30 and first 0, the range 2..26 spans 3 bands; 2..24 spans 2,
// as it covers just 4 of the last 10.
std::uint64_t span_of(double low, double high, std::size_t first, std::span<const double> edges) {
  if (edges.size() < 2) return 1;
  const std::size_t count = edges.size() - 1;
  // The last band has nothing after it to cover, and going on would read past the edges.
  if (first + 1 >= count) return 1;
  auto covers = [&](std::size_t k) {
    const double a = edges[k], b = edges[k + 1];
    double overlap = min_num(high, b) - max_num(low, a);
    if (std::isnan(overlap) || overlap < 0.0) overlap = 0.0;
    return overlap > 0.5 * (b - a);
  };
  std::size_t k = first + 1;
  std::size_t last_covered;
  for (;;) {
    if (!covers(k)) {
      // The loop starts at first + 1, so this is at least first and the span at least 1.
      last_covered = k - 1;
      break;
    }
    if (k == count - 1) {
      last_covered = k;
      break;
    }
    ++k;
  }
  return last_covered - first + 1;
}

CellColors sample_cell_colors(const image::Pixmap& raster, const core::Rect& box) {
  // Rounds outward so that partly covered pixels belong to the cell: 10.4..20.2 becomes 10 up to
  // but not including 21. Clamping keeps the area inside the raster.
  const std::uint32_t x0 = clamp_to(std::floor(min_num(box.x0, box.x1)), raster.width);
  const std::uint32_t x1 = clamp_to(std::ceil(max_num(box.x0, box.x1)), raster.width);
  const std::uint32_t y0 = clamp_to(std::floor(min_num(box.y0, box.y1)), raster.height);
  const std::uint32_t y1 = clamp_to(std::ceil(max_num(box.y0, box.y1)), raster.height);
  CellColors colors;
  // A box with no pixels in the raster keeps the default colours.
  if (x1 <= x0 || y1 <= y0) return colors;

  // The border takes 12 percent of each side: a cell 50 pixels wide has an inset of 6, so its
  // inner part runs from 6 to 44.
  const auto ix = static_cast<std::uint32_t>(std::round(0.12 * (x1 - x0)));
  const auto iy = static_cast<std::uint32_t>(std::round(0.12 * (y1 - y0)));
  const std::uint32_t ix0 = x0 + ix, ix1 = sub_floor0(x1, ix);
  const std::uint32_t iy0 = y0 + iy, iy1 = sub_floor0(y1, iy);
  auto inner = [&](std::uint32_t x, std::uint32_t y) { return x >= ix0 && x < ix1 && y >= iy0 && y < iy1; };

  // Background: the border band around the inner part, walked row by row;
  // a cell too small for a border uses all it has.
  const std::uint32_t sx = step_of(x1 - x0), sy = step_of(y1 - y0);
  // Both lists are filled in one walk. In a 4 by 4 cell the insets round to 0, so border stays
  // empty and all supplies the background.
  std::vector<Rgb> border, all;
  for (std::uint64_t y = y0; y < y1; y += sy)
    for (std::uint64_t x = x0; x < x1; x += sx) {
      const auto px = static_cast<std::uint32_t>(x), py = static_cast<std::uint32_t>(y);
      auto c = pixel_rgb(raster, px, py);
      if (!c) continue;
      all.push_back(*c);
      if (!inner(px, py)) border.push_back(*c);
    }
  colors.background = dominant_color(border.empty() ? all : border);
  const double background = luminance(colors.background);

  // Text: the darkest quarter of the inner part (or of the whole cell when
  // the inner part is empty), where clearly darker than the background.
  std::uint32_t tx0 = x0, tx1 = x1, ty0 = y0, ty1 = y1;
  if (ix0 < ix1 && iy0 < iy1) {
    tx0 = ix0, tx1 = ix1, ty0 = iy0, ty1 = iy1;
  }
  // The steps are worked out again from the area chosen here, which can be smaller than the cell
  // and so sampled more finely.
  auto samples = sample_pixels(raster, tx0, ty0, tx1, ty1, step_of(tx1 - tx0), step_of(ty1 - ty0));
  if (samples.empty()) {
    colors.text = colors.background;
    return colors;
  }
  // Equal luminances keep their row order, which makes the cut at k and the tie-break in
  // dominant_color repeatable.
  core::stable_sort_total(samples.begin(), samples.end(), [](const ColorSample& s) { return s.luminance; });
  // At least one sample is looked at: 3 / 4 would otherwise give 0.
  const std::size_t k = std::max<std::size_t>(1, samples.size() / 4);
  const auto dark = collect_text_pixels(samples, k, background);
  // With nothing clearly darker, as in an empty cell or light text on a dark ground, the text
  // colour equals the background.
  colors.text = dark.empty() ? colors.background : dominant_color(dark);
  return colors;
}

std::vector<ImageTable> tables_from_words(std::vector<OcrWord> words, const image::Pixmap& raster, double scale,
                                          const ImageTableOptions& options) {
  // Filtering comes first, because the indices used from here on refer to the kept words.
  std::erase_if(words, [&](const OcrWord& w) { return !keep_confident_words(w, options); });
  // One word alone does not make a table.
  if (words.size() < 2) return {};

  std::vector<double> heights, widths;
  heights.reserve(words.size());
  widths.reserve(words.size());
  for (const OcrWord& w : words) {
    heights.push_back(bottom_of(w) - top_of(w));
    widths.push_back(right_of(w) - left_of(w));
  }
  // Row gaps are judged against word heights and column gaps against word widths, so both
  // thresholds follow the size of the print.
  const auto rows = row_bands(words, gap_threshold(std::move(heights), options.row_gap_ratio));
  const auto cols = col_bands(words, gap_threshold(std::move(widths), options.col_gap_ratio));
  const auto row_edges = band_edges(rows);
  const auto col_edges = band_edges(cols);
  const std::size_t row_count = rows.size(), col_count = cols.size();

  // Grid positions in row-major order, each with its words in kept order.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> grid;
  for (std::size_t i = 0; i < words.size(); ++i)
    grid[{band_index(centre_y(words[i]), row_edges), band_index(centre_x(words[i]), col_edges)}].push_back(i);

  ImageTable table;
  // These count the bands found. The cells can be fewer than rows times columns, since a position
  // without words gets no entry in the grid.
  table.row_count = row_count;
  table.col_count = col_count;
  table.cells.reserve(grid.size());
  for (auto& [pos, members] : grid) {
    const auto [r, c] = pos;
    // Top down, then left to right; full ties keep the kept order.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      const int by_y = core::total_cmp(centre_y(words[a]), centre_y(words[b]));
      if (by_y != 0) return by_y < 0;
      return core::total_less(left_of(words[a]), left_of(words[b]));
    });

    ImageTableCell cell;
    cell.row = r;
    cell.col = c;
    std::string text;
    for (const std::string& t : collect_word_texts(words, members)) {
      if (!text.empty()) text += ' ';
      text += t;
    }
    cell.text = std::move(text);
    float sum = 0.0f;
    for (std::size_t i : members) sum += words[i].confidence;
    // The divisor is not zero: a grid entry comes into being when its first word is added.
    cell.confidence = sum / static_cast<float>(members.size());

    // The cell takes the widest reach of any one of its words, separately in each direction.
    std::uint64_t col_span = 1, row_span = 1;
    for (std::size_t i : members) {
      col_span = std::max(col_span, span_of(left_of(words[i]), right_of(words[i]), c, col_edges));
      row_span = std::max(row_span, span_of(top_of(words[i]), bottom_of(words[i]), r, row_edges));
    }
    cell.col_span = col_span;
    cell.row_span = row_span;
    // Used as an index into col_edges, which has col_count + 1 entries, so the limit is the last
    // valid edge: column 1 with span 2 of 3 columns ends at edge 3.
    const std::size_t c_end = static_cast<std::size_t>(std::min<std::uint64_t>(col_count, c + col_span));
    const std::size_t r_end = static_cast<std::size_t>(std::min<std::uint64_t>(row_count, r + row_span));
    const core::Rect pixels{col_edges[c], row_edges[r], col_edges[c_end], row_edges[r_end]};
    // The stored box is in page units, while the colour sampling below needs the box in raster
    // pixels.
    cell.bbox = scaled(pixels, scale);
    const CellColors colors = sample_cell_colors(raster, pixels);
    cell.bg_color = colors.background;
    cell.text_color = colors.text;

    // Uses the scaled box, so the table's box is in the same units as those of its cells.
    grow_union(table.bbox, cell.bbox);
    table.cells.push_back(std::move(cell));
  }
  if (table.cells.empty()) return {};
  table.rows.reserve(row_edges.size());
  // The lists hold edges and not bands, so each has one entry more than its count.
  for (double e : row_edges) table.rows.push_back(e / scale);
  table.cols.reserve(col_edges.size());
  for (double e : col_edges) table.cols.push_back(e / scale);
  std::vector<ImageTable> out;
  out.push_back(std::move(table));
  return out;
}

Result<std::vector<ImageTable>> find_image_tables(const Page& page, std::string_view engine,
                                                  const ImageTableOptions& options) {
  // The render comes first: a page that cannot be drawn reports that,
  // whatever the engine name.
  auto raster = ocr::render_page_at_dpi(page.store, page.page_ref, options.dpi);
  if (!raster) return fail(ApiError::from_ocr(std::move(raster.error())));
  if (engine != "paddle")
    return fail(ApiError::unsupported("image-table OCR engine " + core::quoted(engine) +
                                      " is not supported; expected \"paddle\" (the local deterministic "
                                      "PaddleOCR engine)"));
  std::vector<OcrWord> words;
  {
    // The block ends the engine handle's lifetime once the words are moved out, before the table
    // is built.
    auto paddle = ocr::paddle::load_engine();
    if (!paddle) return fail(ApiError::from_ocr(std::move(paddle.error())));
    (*paddle)->detected_boxes = true;  // cells are measured by the detector's boxes
    auto found = (*paddle)->recognize(*raster, options.language, static_cast<float>(options.dpi));
    if (!found) return fail(ApiError::from_ocr(std::move(found.error())));
    words = std::move(*found);
  }
  // A page unit is 1/72 inch, so at 144 dpi the scale is 2 and pixel 200 lies at 100 on the page.
  const double scale = static_cast<double>(options.dpi) / 72.0;
  return tables_from_words(std::move(words), *raster, scale, options);
}

}  // namespace pagewren::api::image_table
