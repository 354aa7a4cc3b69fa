/*
 * Decides whether a page paints nothing but images and, if so, builds its pixmap by decoding the
 * image instead of rasterising. A small tokenizer turns content bytes into operator verdicts, and
 * the scan follows each Do through the resources, recursing into forms with one shared budget and
 * one set of open forms. Rendering takes the first image found, adds alpha when asked, then
 * rescales. The resamplers share one scheme: they work out a source index for each output column
 * and row, then a common copier picks those pixels, so windowed and whole samplings agree.
 */
#include "core/colorspace.h"
#include "image/image_page.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "content/interp.h"
#include "image/codecs.h"
#include "image/image_pixmap.h"
#include "image/pixmap_colorspace.h"
#include "image/pixmap_encode.h"
#include "image/stream_access.h"

namespace pagewren::image::getpixmap {

namespace {

// The white-space set of PDF syntax, which differs from std::isspace: NUL counts and vertical tab
// does not.
bool is_space(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool ends_token(unsigned char c) { return is_space(c) || is_delimiter(c); }

// Just past the literal string whose "(" is at `pos`.
std::size_t skip_literal(core::BytesView d, std::size_t pos) {
  // The opening parenthesis at `pos` raises the level to 1 in the first step, so balanced inner
  // pairs stay inside: on "(a(b)c)" the level runs 1, 2, 1, 0.
  int level = 0;
  for (; pos < d.size(); ++pos) {
    if (d[pos] == '\\') {
      // The byte after a backslash is stepped over as well, so an escaped parenthesis does not
      // change the level.
      ++pos;
    } else if (d[pos] == '(') {
      ++level;
    } else if (d[pos] == ')' && --level == 0) {
      return pos + 1;
    }
  }
  // An unterminated string takes the rest of the data. The result is d.size() rather than `pos`,
  // which a trailing backslash can push one past the end.
  return d.size();
}

// Just past the bracketed object (open/close one or two bytes) at `pos`,
// nesting and literal strings honoured.
std::size_t skip_nested(core::BytesView d, std::size_t pos, std::string_view open, std::string_view close) {
  // The opener at `pos` is counted by the loop itself, so callers pass its position, not the one
  // after it. Strings are skipped first because a bracket inside one, as in "[(]) 1]", must not
  // close the array.
  int level = 0;
  while (pos < d.size()) {
    if (d[pos] == '(') {
      pos = skip_literal(d, pos);
    } else if (d.substr(pos, open.size()) == open) {
      ++level;
      pos += open.size();
    } else if (d.substr(pos, close.size()) == close) {
      pos += close.size();
      if (--level == 0) return pos;
    } else {
      ++pos;
    }
  }
  return d.size();
}

// Do is kept apart from the plain verdicts because its result depends on what the name refers to,
// which only the scan can look up.
enum class OpKind : std::uint8_t { Allowed, Disallowed, Do };

// `name` is set for Do alone and is a view into the scanned content, so that content must outlive
// the Op.
struct Op {
  OpKind kind;
  core::BytesView name;
};

// Exact, case-sensitive match against the whole list; an operator that is not listed refuses the
// page, so adding one here widens what counts as image-only. Do and BI are handled by the reader
// before this is asked.
bool allowed_operator(core::BytesView op) {
  static constexpr std::string_view kAllowed[] = {"G",  "J",  "K",  "M",  "Q",  "d",  "g",  "i",   "j",   "k",
                                                  "q",  "w",  "CS", "DP", "MP", "RG", "SC", "cm",  "cs",  "gs",
                                                  "rg", "ri", "sc", "BDC", "BMC", "EMC", "SCN", "scn"};
  for (std::string_view a : kAllowed)
    if (op == a) return true;
  return false;
}

// The operators of a content stream one at a time, each with the name
// operand pending before it (none for other operators).
class OperatorReader {
 public:
  explicit OperatorReader(core::BytesView data) : d_(data) {}

  std::optional<Op> next() {
    while (pos_ < d_.size()) {
      const unsigned char c = static_cast<unsigned char>(d_[pos_]);
      // Stray closers are stepped over without touching the pending name. They do turn up: a hex
      // string leaves its own ">" here, and in "<</A <41>>>" skip_nested stops after the first two
      // of the three closing ">".
      if (is_space(c) || c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else if (c == '(') {
        pos_ = skip_literal(d_, pos_);
        // Any operand other than a name cancels the pending one, so "/Im0 1 Do" counts as a Do
        // without a name and is refused.
        has_pending_ = false;
      } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        pos_ = read_token(d_, pos_).second;
        has_pending_ = false;
      } else if (c == '/') {
        auto [token, after] = read_token(d_, pos_ + 1);
        // A later name replaces an earlier one: in "/A /B Do" the operand is B.
        pending_ = token;
        has_pending_ = true;
        pos_ = after;
      } else if (c == '<') {
        // "<<" opens a dictionary, which may nest; a single "<" is a hex string, which cannot, so
        // finding the next ">" is enough. Without one the rest of the data is consumed.
        pos_ = (pos_ + 1 < d_.size() && d_[pos_ + 1] == '<') ? skip_nested(d_, pos_, "<<", ">>")
                                                               : d_.find('>', pos_);
        if (pos_ == core::BytesView::npos) pos_ = d_.size();
        has_pending_ = false;
      } else if (c == '[') {
        pos_ = skip_nested(d_, pos_, "[", "]");
        has_pending_ = false;
      } else {
        return operator_at();
      }
    }
    return std::nullopt;
  }

 private:
  Op operator_at() {
    auto [token, after] = read_token(d_, pos_);
    // Stepping one byte on an empty token guarantees progress, so the caller's loop cannot stall.
    pos_ = token.empty() ? pos_ + 1 : after;
    // The flag is read and cleared before any return, so a name serves just the operator directly
    // after it.
    const bool had_name = has_pending_;
    has_pending_ = false;
    if (token == "Do") return had_name ? Op{OpKind::Do, pending_} : Op{OpKind::Disallowed, {}};
    if (token == "BI") {
      pos_ = skip_inline_image(d_, pos_);
      return Op{OpKind::Disallowed, {}};
    }
    return Op{allowed_operator(token) ? OpKind::Allowed : OpKind::Disallowed, {}};
  }

  core::BytesView d_;
  std::size_t pos_ = 0;
  core::BytesView pending_;
  bool has_pending_ = false;
};

// The image's soft mask as gray samples with its size; none when it cannot
// be used as one.
struct Mask {
  std::vector<std::uint8_t> samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<Mask> soft_mask(core::DocumentStore& store, const core::Dictionary& image) {
  auto mask = codecs::soft_mask_samples(store, image);
  if (!mask) return std::nullopt;
  return Mask{std::move(mask->samples), mask->width, mask->height};
}

// Size of one side after scaling, kept within 1 to 2^32 - 1 because converting an out-of-range
// double to an integer is undefined. A side of 5 at 0.5 gives 2.5 and rounds to 3; a side of 3 at
// 0.1 gives 0.3 and is raised to 1.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double r = std::round(static_cast<double>(side) * scale);
  if (!(r >= 1.0)) return 1;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Source index of destination index i: floor((i + 0.5) / s) saturated and
// clamped to the last source index.
std::uint32_t source_index(std::uint32_t i, double s, std::uint32_t last) {
  const double v = std::floor((static_cast<double>(i) + 0.5) / s);
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(last)) return last;
  return static_cast<std::uint32_t>(v);
}

// Copies the pixels at the chosen source columns and rows.
Result<Pixmap> gather(const Pixmap& src, const std::vector<std::uint32_t>& columns,
                      const std::vector<std::uint32_t>& rows) {
  const std::uint32_t w = static_cast<std::uint32_t>(columns.size());
  const std::uint32_t h = static_cast<std::uint32_t>(rows.size());
  if (static_cast<std::uint64_t>(w) * h > kMaxPixels) return fail(ImageError::limit("pixmap resample exceeds cap"));
  const std::size_t n = src.n;
  auto out = try_make_bytes(static_cast<std::size_t>(w) * h * n);
  if (!out) return fail(std::move(out.error()));
  const std::uint8_t* in = src.bytes().data();
  std::uint8_t* o = out->data();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = in + static_cast<std::size_t>(rows[y]) * src.stride;
    // Enlarging repeats rows next to each other, so a repeated row is copied from the output row
    // just written instead of being picked pixel by pixel again.
    if (y > 0 && rows[y] == rows[y - 1]) {
      std::copy(o - static_cast<std::size_t>(w) * n, o, o);
      o += static_cast<std::size_t>(w) * n;
      continue;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(columns[x]) * n;
      for (std::size_t k = 0; k < n; ++k) *o++ = p[k];
    }
  }
  return pixmap::from_samples8(w, h, src.colorspace, src.alpha, std::move(*out));
}

}  // namespace

// The token is a view into `data`, and empty when `pos` is at a delimiter, white-space or the end;
// the returned position then equals `pos`.
std::pair<core::BytesView, std::size_t> read_token(core::BytesView data, std::size_t pos) {
  std::size_t end = pos;
  while (end < data.size() && !ends_token(static_cast<unsigned char>(data[end]))) ++end;
  return {data.substr(pos, end - pos), end};
}

std::size_t skip_inline_image(core::BytesView data, std::size_t pos) {
  for (std::size_t i = pos; i + 1 < data.size(); ++i) {
    if (data[i] != 'E' || data[i + 1] != 'I') continue;
    // The byte before `pos` is looked at too, so an EI right at `pos` counts if white-space comes
    // before it.
    if (i == 0 || !is_space(static_cast<unsigned char>(data[i - 1]))) continue;
    if (i + 2 < data.size() && !ends_token(static_cast<unsigned char>(data[i + 2]))) continue;
    return i + 2;
  }
  return data.size();
}

// A failed lookup, a missing entry and a value of another type all give none, so callers cannot
// tell them apart. The result is a copy.
std::optional<core::Dictionary> dict_entry_dict(core::DocumentStore& store, const core::Dictionary& dict,
                                                core::BytesView key) {
  auto v = store.dict_get(dict, key);
  if (!v || !*v) return std::nullopt;
  if (const core::Dictionary* d = (*v)->as_dict()) return *d;
  if (const core::PdfStream* s = (*v)->as_stream()) return s->dict;
  return std::nullopt;
}

bool scan_image_only(core::DocumentStore& store, core::BytesView content, const core::Dictionary& resources,
                     std::uint32_t depth, std::set<std::uint32_t>& visiting, std::vector<core::ObjectRef>& images,
                     ScanBudget& budget) {
  // Charged before anything is read, and again each time a form is entered, so the total limits
  // the work done and not the size of the distinct streams.
  budget.bytes += content.size();
  if (budget.bytes > kMaxScanBytes) return false;
  const core::Dictionary xobjects = dict_entry_dict(store, resources, "XObject").value_or(core::Dictionary{});
  // Operators are judged as they are read: the first one that is not allowed
  // decides, whatever follows.
  OperatorReader reader(content);
  while (const std::optional<Op> next = reader.next()) {
    const Op& op = *next;
    if (op.kind == OpKind::Allowed) continue;
    if (op.kind == OpKind::Disallowed) return false;
    const core::PdfObject* entry = xobjects.get(op.name);
    auto ref = entry ? entry->as_ref() : std::nullopt;
    // The entry has to be an indirect reference: images are recorded by reference, and forms on
    // the path are recognised by object number.
    if (!ref) return false;
    auto object = store.resolve(*ref);
    const core::PdfStream* stream = (object && *object) ? (*object)->as_stream() : nullptr;
    if (stream == nullptr) return false;
    const std::optional<std::string> subtype = dict_subtype(stream->dict);
    if (subtype == "Image") {
      images.push_back(*ref);
      continue;
    }
    // Page content is depth 0, so a form is still entered from depth 15 and refused from depth 16,
    // which allows 16 nested forms. A missing subtype is refused here as well.
    if (subtype != "Form" || depth > kMaxFormDepth) return false;
    if (++budget.forms > kMaxFormVisits) return false;
    // A failed insert means the form is already open further up the path, so it would paint itself
    // without end.
    if (!visiting.insert(ref->num).second) return false;
    auto data = store.stream_data(*stream);
    if (!data) return false;
    const std::optional<core::Dictionary> own = dict_entry_dict(store, stream->dict, "Resources");
    // A form without its own resources looks names up in those of the content that painted it.
    if (!scan_image_only(store, data->data, own ? *own : resources, depth + 1, visiting, images, budget))
      return false;
    // Leaving the form takes it off the path, so painting it twice in a row is allowed. The false
    // returns skip this because they abandon the whole scan.
    visiting.erase(ref->num);
  }
  return true;
}

std::optional<std::vector<core::ObjectRef>> analyze_image_page(core::DocumentStore& store,
                                                                const core::Dictionary& page) {
  const core::Dictionary resources = dict_entry_dict(store, page, "Resources").value_or(core::Dictionary{});
  // Held in a local for the whole scan, since the reader and its operators only view these bytes.
  const core::Bytes content = content::interp::page_content_bytes(store, page, kMaxScanBytes);
  std::set<std::uint32_t> visiting;
  std::vector<core::ObjectRef> images;
  ScanBudget budget;
  if (!scan_image_only(store, content, resources, 0, visiting, images, budget) || images.empty())
    return std::nullopt;
  return images;
}

Result<Pixmap> render_image_page(core::DocumentStore& store, const core::Dictionary& page, bool alpha,
                                 double scale, std::string* damage) {
  auto images = analyze_image_page(store, page);
  if (!images) return fail(ImageError::unsupported("get_pixmap: vector page"));
  if (images->empty()) return fail(ImageError::unsupported("get_pixmap: no image"));
  auto stream = load_stream(store, images->front().num, images->front().gen);
  if (!stream) return fail(std::move(stream.error()));
  std::optional<Mask> mask = soft_mask(store, stream->dict);
  auto stored = stream_raw_bytes(store, *stream);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<std::string> damaged;
  auto pm = codecs::image_pixmap_from_stream(store, stored->dict, stored->bytes, nullptr, &damaged);
  if (!pm) return fail(std::move(pm.error()));
  if (damaged && damage != nullptr) *damage = damage_warning(images->front().num, *damaged);
  if (alpha) {
    // A missing mask is replaced by one filled with 255 at the image's own size, so both cases
    // take the same path and the result has an alpha channel either way.
    if (!mask) {
      auto opaque = try_make_bytes(static_cast<std::size_t>(pm->width) * pm->height);
      if (!opaque) return fail(std::move(opaque.error()));
      std::fill(opaque->begin(), opaque->end(), std::uint8_t{255});
      mask = Mask{std::move(*opaque), pm->width, pm->height};
    }
    auto masked = pixmap::apply_soft_mask(std::move(*pm), mask->samples, mask->width, mask->height);
    if (!masked) return fail(std::move(masked.error()));
    pm = std::move(masked);
  }
  // The tolerance is the double epsilon, so a scale one rounding step away from 1 returns the
  // decoded pixmap without resampling.
  if (std::fabs(scale - 1.0) > 2.220446049250313e-16) return resample_nearest(*pm, scale);
  return pm;
}

Result<Pixmap> resample_nearest(const Pixmap& pixmap, double scale) {
  if (!std::isfinite(scale) || !(scale > 0.0)) return fail(ImageError::invalid_argument("non-positive pixmap scale"));
  const std::uint32_t w = scaled_side(pixmap.width, scale);
  const std::uint32_t h = scaled_side(pixmap.height, scale);
  if (w == pixmap.width && h == pixmap.height) return pixmap;
  if (static_cast<std::uint64_t>(w) * h > kMaxPixels) return fail(ImageError::limit("pixmap resample exceeds cap"));
  // This must come before the index loops: scaled_side gives 1 for a zero side, so the size
  // comparison does not catch it, and `width - 1` would wrap to the largest index.
  if (pixmap.width == 0 || pixmap.height == 0) return fail(ImageError::invalid_argument("zero pixmap dimension"));
  std::vector<std::uint32_t> columns(w), rows(h);
  for (std::uint32_t x = 0; x < w; ++x) columns[x] = source_index(x, scale, pixmap.width - 1);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = source_index(y, scale, pixmap.height - 1);
  return gather(pixmap, columns, rows);
}

std::vector<std::uint32_t> nearest_indices(std::uint32_t count, std::uint32_t n) {
  return nearest_indices(count, n, 0, count);
}

// The scale comes from the full `count`, not from the window, so a window yields the very indices
// the whole sampling has there. With count 4 and n 8, s is 0.5 and the whole gives 1, 3, 5, 7; the
// range 1 to 3 gives 3, 5. A range with `end` not above `first` gives an empty list.
std::vector<std::uint32_t> nearest_indices(std::uint32_t count, std::uint32_t n, std::uint32_t first,
                                           std::uint32_t end) {
  const double s = static_cast<double>(count) / n;
  std::vector<std::uint32_t> out(end > first ? end - first : 0);
  for (std::uint32_t i = first; i < end; ++i) out[i - first] = source_index(i, s, n - 1);
  return out;
}

Result<Pixmap> resample_nearest_to(const Pixmap& pixmap, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || pixmap.width == 0 || pixmap.height == 0)
    return fail(ImageError::invalid_argument("zero pixmap dimension"));
  if (width == pixmap.width && height == pixmap.height) return pixmap;
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels)
    return fail(ImageError::limit("pixmap resample exceeds cap"));
  return gather(pixmap, nearest_indices(width, pixmap.width), nearest_indices(height, pixmap.height));
}

// The two strict comparisons also keep the window's width() and height() from wrapping below zero,
// so this has to hold before either is used.
bool window_fits(const SampleWindow& window, std::uint32_t width, std::uint32_t height) {
  return window.x0 < window.x1 && window.y0 < window.y1 && window.x1 <= width && window.y1 <= height;
}

Result<Pixmap> resample_window(const Pixmap& pixmap, std::uint32_t width, std::uint32_t height,
                               const SampleWindow& window) {
  // The full window goes to the plain resampler, which can return the same pixmap when the size
  // does not change; any smaller window is copied out.
  if (window.x0 == 0 && window.y0 == 0 && window.x1 == width && window.y1 == height)
    return resample_nearest_to(pixmap, width, height);
  if (width == 0 || height == 0 || pixmap.width == 0 || pixmap.height == 0)
    return fail(ImageError::invalid_argument("zero pixmap dimension"));
  if (!window_fits(window, width, height)) return fail(ImageError::invalid_argument(kWindowOutside));
  if (static_cast<std::uint64_t>(window.width()) * window.height() > kMaxPixels)
    return fail(ImageError::limit("pixmap resample exceeds cap"));
  return gather(pixmap, nearest_indices(width, pixmap.width, window.x0, window.x1),
                nearest_indices(height, pixmap.height, window.y0, window.y1));
}

Result<Pixmap> to_rgb(const Pixmap& pixmap) {
  if (pixmap.colorspace == PixmapColorspace::RGB) return pixmap;
  const std::size_t pixels = static_cast<std::size_t>(pixmap.width) * pixmap.height;
  // Alpha is an extra fourth byte in the output and is read from the last byte of each source
  // pixel, so it passes through unconverted.
  const std::size_t n_out = 3 + (pixmap.alpha ? 1 : 0);
  auto out = try_make_bytes(pixels * n_out);
  if (!out) return fail(std::move(out.error()));
  const std::uint8_t* in = pixmap.bytes().data();
  std::uint8_t* o = out->data();
  const std::size_t n = pixmap.n;
  for (std::size_t i = 0; i < pixels; ++i, in += n) {
    if (pixmap.colorspace == PixmapColorspace::Gray) {
      // Gray repeats its one sample in all three channels; the other branch reads four samples as
      // CMYK, scaled from 0..255 to 0..1.
      o[0] = o[1] = o[2] = in[0];
    } else {
      const auto rgb = core::colorspace::cmyk_to_rgb8(in[0] / 255.0f, in[1] / 255.0f, in[2] / 255.0f, in[3] / 255.0f);
      o[0] = rgb[0], o[1] = rgb[1], o[2] = rgb[2];
    }
    if (pixmap.alpha) o[3] = in[n - 1];
    o += n_out;
  }
  return pixmap::from_samples8(pixmap.width, pixmap.height, PixmapColorspace::RGB, pixmap.alpha, std::move(*out));
}

}  // namespace pagewren::image::getpixmap
