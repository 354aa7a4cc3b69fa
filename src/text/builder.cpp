// The text page builder: captured glyphs into LayoutGlyphs in text space,
// then lines, blocks, image blocks and numbering; and the entry points that
// choose the page-to-text matrix for the page's rotation.
#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/pagetree.h"
#include "platform/large_buffer.h"
#include "text/layout.h"
#include "text/layout_util.h"
#include "text/page_memory.h"

namespace pagewren::text::layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text of a glyph whose font gives none: U+FFFD.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Bounds {
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  void add(Point p) {
    if (!std::isnan(p.x)) {
      x0 = min_num(x0, p.x);
      x1 = max_num(x1, p.x);
    }
    if (!std::isnan(p.y)) {
      y0 = min_num(y0, p.y);
      y1 = max_num(y1, p.y);
    }
  }
  Rect rect() const { return {x0, y0, x1, y1}; }
};

Rect ordered(Rect r) { return {min_num(r.x0, r.x1), min_num(r.y0, r.y1), max_num(r.x0, r.x1), max_num(r.y0, r.y1)}; }

inline Rect map_rect(const Rect& r, const Matrix& m) {
  Bounds b;
  b.add(apply(m, r.x0, r.y0));
  b.add(apply(m, r.x1, r.y0));
  b.add(apply(m, r.x0, r.y1));
  b.add(apply(m, r.x1, r.y1));
  return b.rect();
}

// map_rect for a finite box and a finite matrix that keeps boxes upright:
// no shear or rotation (b == c == 0) or a quarter turn (a == d == 0). Each
// corner's x then comes from one of the box's edges alone, the other
// product being a zero that adds nothing to a product that is not zero: the
// corners give two values per axis, neither of them -0 (a non-zero product
// plus e is -0 never), so their least and greatest are what the four-corner
// walk gives, bit for bit. False (nothing written) when a product is zero.
inline bool map_upright_rect(const Rect& r, const Matrix& m, bool quarter, Rect& out) {
  const double u0 = quarter ? m.c * r.y0 : m.a * r.x0;
  const double u1 = quarter ? m.c * r.y1 : m.a * r.x1;
  const double v0 = quarter ? m.b * r.x0 : m.d * r.y0;
  const double v1 = quarter ? m.b * r.x1 : m.d * r.y1;
  if (u0 == 0 || u1 == 0 || v0 == 0 || v1 == 0) return false;
  const double x0 = u0 + m.e, x1 = u1 + m.e, y0 = v0 + m.f, y1 = v1 + m.f;
  out = Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  return true;
}

Point unit_or(Point v, Point fallback) {
  const double len = std::hypot(v.x, v.y);
  if (len > kEps) return {v.x / len, v.y / len};
  return fallback;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool in_box(double x, double y, const Rect& r) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

std::int32_t normalise_rotation(std::int64_t r) {
  std::int64_t m = r % 360;
  if (m < 0) m += 360;
  return static_cast<std::int32_t>(m);
}

}  // namespace

std::uint32_t font_flags(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  std::uint32_t flags = 0;
  if (contains(lower, "bold") || contains(lower, "black") || contains(lower, "heavy")) flags |= FLAG_BOLD;
  if (contains(lower, "italic") || contains(lower, "oblique")) flags |= FLAG_ITALIC;
  if (contains(lower, "mono") || contains(lower, "courier") || contains(lower, "consol")) flags |= FLAG_MONO;
  if (contains(lower, "times") || (contains(lower, "serif") && !contains(lower, "sans")) ||
      contains(lower, "georgia") || contains(lower, "roman") || contains(lower, "minion") ||
      contains(lower, "garamond")) {
    flags |= FLAG_SERIF;
  }
  return flags;
}

std::optional<std::string> font_base_name(core::DocumentStore& store, const core::Dictionary& font) {
  auto v = store.dict_get(font, "BaseFont");
  if (!v || !*v) return std::nullopt;
  std::string name;
  if (const core::Name* n = (*v)->as_name()) {
    name = *n;
  } else if (const core::PdfString* s = (*v)->as_string()) {
    name.assign(s->bytes.begin(), s->bytes.end());
  } else {
    return std::nullopt;
  }
  // A subset tag is six upper-case letters and a plus sign.
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    name.erase(0, 7);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::pair<std::string, std::uint32_t> display_font_name(const std::string& font,
                                                        const std::optional<FontContext>& context) {
  std::string name = font;
  if (context && context->store) {
    auto v = context->store->dict_get(context->fonts, font);
    if (v && *v) {
      if (const core::Dictionary* d = (*v)->dict_or_stream_dict()) {
        if (auto base = font_base_name(*context->store, *d)) name = std::move(*base);
      }
    }
  }
  const std::uint32_t flags = font_flags(name);
  return {std::move(name), flags};
}

Rect image_rect(const CapturedImage& image, const Matrix& m) {
  Bounds page;
  page.add(apply(image.ctm, 0, 0));
  page.add(apply(image.ctm, 1, 0));
  page.add(apply(image.ctm, 0, 1));
  page.add(apply(image.ctm, 1, 1));
  return map_rect(ordered(page.rect()), m);
}

TextPage assemble_text_page(const GlyphList& glyphs, std::span<const CapturedImage> images,
                            const Matrix& m, double width, double height, const std::optional<Rect>& clip,
                            const std::optional<Rect>& target, const std::optional<FontContext>& font_context,
                            std::uint32_t flags, TextDetail detail, GlyphList* release,
                            const std::function<GlyphList()>& recapture) {
  TextPage page;
  page.width = width;
  page.height = height;

  std::optional<Rect> wide_clip;
  if (clip) {
    const Rect c = ordered(*clip);
    wide_clip = Rect{c.x0 - 1, c.y0 - 1, c.x1 + 1, c.y1 + 1};
  }
  std::optional<Rect> wide_target;
  if (target) wide_target = Rect{target->x0 - 1, target->y0 - 1, target->x1 + 1, target->y1 + 1};
  const bool linear_zero = m.a == 0 && m.b == 0 && m.c == 0 && m.d == 0;
  const bool finite_m = std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
                        std::isfinite(m.e) && std::isfinite(m.f);
  const bool upright = finite_m && m.b == 0 && m.c == 0;
  const bool quarter = finite_m && !upright && m.a == 0 && m.d == 0;
  const Point d_h = unit_or(apply_linear(m, 1, 0), {1, 0});
  const Point d_v = unit_or(apply_linear(m, 0, -1), {1, 0});

  std::unordered_map<std::string, std::pair<std::string, std::uint32_t>> styles;
  const std::pair<std::string, std::uint32_t>* style = nullptr;
  // What the glyphs of one captured run share, in text space, is worked out
  // once, when the run changes, into a layout run its glyphs point at (a
  // glyph made by hand carries its own direction, spacing and matrices, and
  // gets a run of its own). The deque keeps the runs in place as it grows.
  std::deque<LayoutRun> runs;
  std::uint32_t current_run = UINT32_MAX;
  // The layout records of this thread's last page are reused: their
  // storage is warm, where a fresh list would fault in new memory page
  // after page. A list of more than kKeptLayoutGlyphs records is freed.
  constexpr std::size_t kKeptLayoutGlyphs = std::size_t{1} << 13;
  using LayoutGlyphs = std::vector<LayoutGlyph, platform::LargeBufferAllocator<LayoutGlyph>>;
  thread_local LayoutGlyphs spare;
  LayoutGlyphs out = std::move(spare);
  spare = {};
  out.clear();
  // A glyph's seq is 32 bits: a list longer than that (some hundreds of
  // gigabytes of captured glyphs) is read up to there.
  const std::size_t count = std::min<std::size_t>(glyphs.size(), std::numeric_limits<std::uint32_t>::max());
  out.reserve(count);
  // A huge page's captured list can go before its lines are assembled, when
  // the caller hands it over and they need nothing of it but the glyphs'
  // texts: those are copied out into one block, sized for them all at the
  // start.
  const bool may_release = release != nullptr && detail != TextDetail::kFull && count >= kHugePageGlyphs;
  // With a way to capture the page again, each record's memory goes as
  // soon as it is read (a stretch at a time), so that the page's records
  // are not held twice over, captured and laid out, at the end of the pass.
  const bool let_go = may_release && release == &glyphs && recapture;
  constexpr std::size_t kLetGoStride = std::size_t{1} << 14;
  std::unique_ptr<char[]> texts;
  char* texts_end = nullptr;
  if (may_release) {
    texts = std::make_unique_for_overwrite<char[]>(glyphs.text_bytes_bound());
    texts_end = texts.get();
  }
  // The grouping's first pass takes the records a stretch at a time, while
  // they are still in cache.
  constexpr std::size_t kIntakeStretch = 256;
  LineIntake intake(count);
  std::size_t taken = 0;
  for (std::size_t seq = 0; seq < count; ++seq) {
    if (out.size() - taken >= kIntakeStretch) {
      taken = out.size();
      intake.take(out, taken);
    }
    if (let_go && seq % kLetGoStride == 0) release->let_go_of_records_before(seq);
    const CapturedGlyph& g = glyphs[seq];
    const content::interp::GlyphPlacement p = glyphs.placement(g);
    if (wide_clip && !in_box(p.origin[0], p.origin[1], *wide_clip)) continue;
    const Point o = apply(m, p.origin[0], p.origin[1]);
    if (wide_target && (linear_zero || !in_box(o.x, o.y, *wide_target))) continue;
    const bool by_hand = (g.flags & content::interp::kGlyphExplicit) != 0;
    if (g.run != current_run || by_hand) {
      const content::interp::GlyphRun& run = glyphs.run(g);
      if (g.run != current_run) {
        const std::string& font = glyphs.font(g);
        auto it = styles.find(font);
        if (it == styles.end()) it = styles.emplace(font, display_font_name(font, font_context)).first;
        style = &it->second;
      }
      current_run = by_hand ? UINT32_MAX : g.run;
      LayoutRun& r = runs.emplace_back();
      if (run.vertical) {
        r.dir = d_v;
      } else {
        const std::array<double, 2> dir = glyphs.dir(g);
        r.dir = unit_or(apply_linear(m, dir[0], dir[1]), d_h);
      }
      const std::array<double, 2> spacing = by_hand ? glyphs.spacing(g) : run.spacing;
      r.spacing = apply_linear(m, spacing[0], spacing[1]);
      r.word_spacing = apply_linear(m, run.word_spacing[0], run.word_spacing[1]);
      // The glyphs' matrix; its translation is each glyph's origin (the
      // capture's origin is the translation of its glyph matrix).
      const Point r0 = apply_linear(m, p.trm.a, p.trm.b);
      const Point r1 = apply_linear(m, p.trm.c, p.trm.d);
      r.matrix = LinearPart{r0.x, r0.y, r1.x, r1.y};
      r.size = run.size;
      r.ascender = run.ascender;
      r.descender = run.descender;
      r.font = FontName::borrowed(style->first);
      r.flags = style->second;
      r.color = run.color;
      r.wmode = run.vertical ? 1 : 0;
      r.ctm = glyphs.ctm(g);
      r.text_matrix = glyphs.text_matrix(g);
      r.subset_name = glyphs.subset_name(g);
      // Each glyph's box and text matrix translation stay in the list.
      r.glyphs = &glyphs;
    }

    // A captured glyph's box is finite: the usual page matrices take the
    // short way.
    Rect box;
    if (by_hand || !(upright || quarter) || !map_upright_rect(p.bbox, m, quarter, box)) {
      box = map_rect(ordered(p.bbox), m);
    }
    // The text stays in the glyph list, which outlives these records, or in
    // the page's copy of the texts.
    std::string_view text = glyphs.text(g);
    if (may_release && !text.empty()) {
      // (Most texts are a byte or two: copied without a call, which costs
      // 2% on a huge page.)
      char* at = texts_end;
      if (text.size() <= 4) {
        for (char c : text) *texts_end++ = c;
      } else {
        texts_end = std::copy(text.begin(), text.end(), texts_end);
      }
      text = std::string_view(at, text.size());
    }
    out.emplace_back(o, box, GlyphString::borrowed(text.empty() ? std::string_view(kReplacement) : text),
                     static_cast<std::uint32_t>(seq), (g.flags & content::interp::kGlyphWordSpaced) != 0,
                     runs.back());
  }

  if (let_go) release->let_go_of_records_before(count);
  std::function<void()> list_done;
  if (may_release) list_done = [release] { *release = GlyphList{}; };
  bool list_wanted = false;
  auto [lines, merges] = group_lines(out, std::move(intake), (flags & TEXT_INHIBIT_SPACES) != 0, detail, list_done,
                                     let_go ? &list_wanted : nullptr);
  // The lines own what they need of the glyphs: the records go now, before
  // the blocks are made, rather than with the page.
  if (out.capacity() <= kKeptLayoutGlyphs) {
    out.clear();
    spare = std::move(out);
  } else {
    LayoutGlyphs().swap(out);
  }
  if (list_wanted) {
    // The records were let go of, and the page needs them: it is built
    // again from a new capture, which it keeps to the end.
    *release = GlyphList{};
    const GlyphList again = recapture();
    return assemble_text_page(again, images, m, width, height, clip, target, font_context, flags, detail);
  }
  page.blocks = blocks_from_lines(std::move(lines));
  apply_header_merges(page.blocks, merges);

  if (!images.empty()) {
    std::vector<Rect> rects;
    rects.reserve(images.size());
    for (const CapturedImage& im : images) rects.push_back(image_rect(im, m));
    group_figure_captions(page.blocks, rects);
    for (std::size_t i = 0; i < images.size(); ++i) {
      const Rect& r = rects[i];
      if (target && !(r.x0 < target->x1 && r.y0 < target->y1 && target->x0 < r.x1 && target->y0 < r.y1)) continue;
      TextBlock& b = page.blocks.emplace_back();
      b.image = TextImageRef{images[i].width, images[i].height, images[i].key};
      b.bbox = r;
      b.seq = kImageBlockSeq;
      b.type = kImageBlock;
    }
  }

  std::uint64_t line_no = 0;
  for (std::size_t i = 0; i < page.blocks.size(); ++i) {
    page.blocks[i].number = i;
    for (TextLine& l : page.blocks[i].lines) l.number = line_no++;
  }
  return page;
}

PageTransform page_transform(Rect r, std::int32_t rotation) {
  const Rect n = core::normalized(r);
  const double w = std::abs(n.x1 - n.x0), h = std::abs(n.y1 - n.y0);
  const std::int32_t rot = normalise_rotation(rotation);
  const bool turned = rot == 90 || rot == 270;
  return {core::page_display_matrix(n, rot), turned ? h : w, turned ? w : h};
}

TextPage build_text_page(const GlyphList& glyphs, std::span<const CapturedImage> images,
                         Rect page_rect, std::int32_t rotation, const std::optional<Rect>& clip,
                         const std::optional<FontContext>& font_context, std::uint32_t flags, TextDetail detail,
                         GlyphList* release, const std::function<GlyphList()>& recapture) {
  const PageTransform t = page_transform(page_rect, rotation);
  return assemble_text_page(glyphs, images, t.matrix, t.width, t.height, clip, std::nullopt, font_context, flags,
                            detail, release, recapture);
}

TextPage build_text_page_from_capture(const GlyphList& glyphs, std::span<const CapturedImage> images,
                                      Rect page_rect, std::int32_t rotation, const Matrix& matrix, Rect target,
                                      std::uint32_t flags) {
  const PageTransform t = page_transform(page_rect, rotation);
  const Matrix mm = core::concat(t.matrix, matrix);
  return assemble_text_page(glyphs, images, mm, std::abs(target.x1 - target.x0), std::abs(target.y1 - target.y0),
                            page_rect, target, std::nullopt, flags);
}

std::optional<PageRun> run_page(const core::StoreHandle& store, core::ObjectRef page_ref, bool with_text) {
  if (!store) return std::nullopt;
  auto page = core::resolve_dict(*store, page_ref);
  if (!page) return std::nullopt;
  // The inherited resources go into the copy; a page's own direct
  // dictionary is already what the lookup would give.
  const core::PdfObject* own = page->get("Resources");
  if (own == nullptr || !own->is_dict()) {
    if (auto res = core::pagetree::resources(*store, page_ref)) page->set("Resources", core::PdfObject(std::move(*res)));
  }

  PageRun run;
  run.capture = content::interp::capture_page(store, *page, with_text);
  run.cropbox = core::pagetree::cropbox(*store, page_ref);
  if (auto rot = core::pagetree::inherited_attribute(*store, page_ref, "Rotate")) {
    if (auto v = rot->as_int(); v && *v % 90 == 0) run.rotation = normalise_rotation(*v);
  }
  run.page = std::move(*page);
  return run;
}

namespace {

// text_page_for_run; `release` and `recapture` as assemble_text_page takes
// them.
TextPage text_page_of_run(const core::StoreHandle& store, const PageRun& run, std::uint32_t flags, TextDetail detail,
                          GlyphList* release, const std::function<GlyphList()>& recapture = {}) {
  std::optional<FontContext> fonts;
  // `key` of `dict`, a reference followed (kept alive by `hold`); the
  // value itself when direct, not a copy.
  const auto value_of = [&](const core::Dictionary& dict, core::BytesView key,
                            core::SharedObject& hold) -> const core::PdfObject* {
    const core::PdfObject* v = dict.get(key);
    if (v == nullptr) return nullptr;
    const auto r = v->as_ref();
    if (!r) return v;
    auto target = store->resolve(*r);
    if (!target) return nullptr;
    hold = std::move(*target);
    return hold.get();
  };
  core::SharedObject res_hold, font_hold;
  if (const core::PdfObject* res = value_of(run.page, "Resources", res_hold)) {
    if (const core::Dictionary* rd = res->dict_or_stream_dict()) {
      if (const core::PdfObject* f = value_of(*rd, "Font", font_hold)) {
        if (const core::Dictionary* fd = f->dict_or_stream_dict()) fonts = FontContext{*fd, store};
      }
    }
  }
  return build_text_page(run.capture.glyphs, run.capture.images, run.cropbox, run.rotation, run.cropbox, fonts,
                         flags, detail, release, recapture);
}

}  // namespace

TextPage text_page_for_run(const core::StoreHandle& store, const PageRun& run, std::uint32_t flags,
                           TextDetail detail) {
  return text_page_of_run(store, run, flags, detail, nullptr);
}

TextPage text_page_for_page(core::StoreHandle store, core::ObjectRef page_ref, std::uint32_t flags,
                            TextDetail detail) {
  auto run = run_page(store, page_ref);
  if (!run) return {};
  // The run's page dictionary is the one its capture read.
  const auto recapture = [&store, &run] { return content::interp::capture_page(store, run->page).glyphs; };
  TextPage page = text_page_of_run(store, *run, flags, detail, &run->capture.glyphs, recapture);
  content::interp::recycle_capture(std::move(run->capture));
  return page;
}

}  // namespace pagewren::text::layout
