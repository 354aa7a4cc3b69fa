// Text showing: font loading, glyph placement and the clip test.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "content/content_trace.h"
#include "content/font_load.h"
#include "content/interp_support.h"
#include "content/radicals.h"
#include "core/numeric.h"
#include "core/utf8.h"
#include "fonts/program_widths.h"

namespace pagewren::content::interp {

using core::Dictionary;
using core::PdfObject;
using detail::Found;
using detail::lookup;

void FontCacheDeleter::operator()(FontCache* cache) const { delete cache; }

// ---- font names ----

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                                    : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    auto c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) ||
        (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)))) {
      return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> plain_base_font(const Dictionary& d) {
  const PdfObject* v = d.get("BaseFont");
  const core::Name* n = v ? v->as_name() : nullptr;
  if (n == nullptr || !valid_utf8(*n)) return std::nullopt;
  return *n;
}

// The first element of /DescendantFonts as a dictionary, kept alive by `hold`.
const Dictionary* first_descendant(core::DocumentStore& store, const Dictionary& font, Found& hold) {
  Found arr = lookup(store, font, "DescendantFonts");
  if (!arr || !arr->is_array() || arr->as_array()->empty()) return nullptr;
  hold = detail::resolve_value(store, arr->as_array()->front());
  if (hold.obj == &arr->as_array()->front() && arr.hold) hold.hold = arr.hold;  // keep a direct element alive
  return hold.dict();
}

std::optional<std::string> font_name_source(core::DocumentStore& store, const Dictionary& font) {
  if (auto n = plain_base_font(font)) return n;
  Found hold;
  if (const Dictionary* d = first_descendant(store, font, hold)) return plain_base_font(*d);
  return std::nullopt;
}

}  // namespace

std::string_view strip_subset_prefix(std::string_view name) {
  const std::size_t plus = name.find('+');
  if (plus != 6) return name;
  for (std::size_t i = 0; i < 6; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return name;
  }
  return name.substr(7);
}

std::optional<std::string> font_base_name(core::DocumentStore& store, const Dictionary& font) {
  auto n = font_name_source(store, font);
  if (!n) return std::nullopt;
  return std::string(strip_subset_prefix(*n));
}

std::optional<std::string> font_subset_name(core::DocumentStore& store, const Dictionary& font) {
  auto n = font_name_source(store, font);
  if (!n || strip_subset_prefix(*n).size() == n->size()) return std::nullopt;
  return n;
}

// ---- font loading ----

namespace {

std::optional<double> plain_number(const Dictionary& d, const char* key) {
  const PdfObject* v = d.get(key);
  return v ? number_of(*v) : std::nullopt;
}

// Elements 1 and 3 of a four-element array of which those two are numbers.
std::optional<std::pair<double, double>> bbox_y(const PdfObject* v) {
  if (v == nullptr || !v->is_array() || v->as_array()->size() != 4) return std::nullopt;
  auto y0 = number_of((*v->as_array())[1]);
  auto y1 = number_of((*v->as_array())[3]);
  if (!y0 || !y1) return std::nullopt;
  return std::make_pair(*y0, *y1);
}

double descent_of(double v) { return v == 0.0 ? 0.0 : -std::fabs(v); }

// Ascent to descent spans beyond this (thousandths of an em) are the
// extremes of a math or display font (Latin Modern Math: 3.56 and -3.06
// em), not the height of its text glyphs; boxes that tall would make
// lines far apart overlap.
constexpr double kTallFontSpan = 2000.0;

// Glyph heights of a tall font are bounded by its /FontBBox when that is
// of a sane height, otherwise by one em, split as the font splits it.
void bound_tall_metrics(FontEntry& e, const Dictionary* descriptor) {
  if (!(e.ascent - e.descent > kTallFontSpan)) return;
  if (descriptor != nullptr) {
    if (auto y = bbox_y(descriptor->get("FontBBox"))) {
      const double top = std::min(e.ascent, std::fabs(y->second));
      const double bottom = std::max(e.descent, descent_of(y->first));
      if (top - bottom >= 500.0 && top - bottom <= kTallFontSpan) {
        e.ascent = top;
        e.descent = bottom;
        return;
      }
    }
  }
  const double span = e.ascent - e.descent;
  e.ascent = std::isfinite(span) ? 1000.0 * e.ascent / span : 800.0;
  e.descent = e.ascent - 1000.0;
}

// Ascent to descent spans beyond this (thousandths of an em) are taller
// than the text of any font: boxes that tall cover the lines above and
// below (search hits, highlights). Descriptors copy such values from a
// face's Windows or hhea metrics, made tall enough for its tallest accents.
constexpr double kPlausibleFontSpan = 1200.0;

// Whether the ascent and descent read for a font are implausible: together
// taller than kPlausibleFontSpan, or beyond the font's own sane /FontBBox.
bool implausible_height(const FontEntry& e, const Dictionary* descriptor) {
  if (!(e.ascent - e.descent <= kPlausibleFontSpan)) return true;
  if (descriptor == nullptr) return false;
  const auto y = bbox_y(descriptor->get("FontBBox"));
  if (!y) return false;
  const double top = std::max(y->first, y->second), bottom = std::min(y->first, y->second);
  if (!(top - bottom >= 500.0)) return false;
  return e.ascent > top + 1.0 || e.descent < bottom - 1.0;
}

// The ascent and descent of the font's embedded program, when they are
// plausible.
std::optional<fonts::program::VerticalMetrics> program_height(core::DocumentStore& store,
                                                              const Dictionary* descriptor) {
  if (descriptor == nullptr) return std::nullopt;
  for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
    Found file = lookup(store, *descriptor, key);
    if (!file || !file->is_stream()) continue;
    auto data = store.stream_data(*file->as_stream());
    if (!data || data->is_image()) return std::nullopt;
    const auto& bytes = data->data;
    const auto m = fonts::program::program_vertical_metrics(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (m && m->ascent - m->descent >= 500.0 && m->ascent - m->descent <= kPlausibleFontSpan) return m;
    return std::nullopt;
  }
  return std::nullopt;
}

// A span still beyond kPlausibleFontSpan is brought down to it, split as
// the font splits it.
void clamp_height(FontEntry& e) {
  const double span = e.ascent - e.descent;
  if (!(span > kPlausibleFontSpan) || !std::isfinite(span)) return;
  e.ascent = kPlausibleFontSpan * e.ascent / span;
  e.descent = e.ascent - kPlausibleFontSpan;
}

std::shared_ptr<const ByteCodes> byte_codes_of(const fonts::FontMapper& mapper);

}  // namespace

FontEntry make_font_entry(core::DocumentStore& store, const Dictionary& font) {
  FontEntry e{fonts::FontMapper::from_font_dict(font, core::colorspace::StoreReader(store)), nullptr, 800.0, -200.0,
              font, 0, nullptr};
  e.vertical = e.mapper.vertical_writing() ? 1 : 0;

  Found desc_hold;
  Found parent_hold;
  const Dictionary* descriptor = nullptr;
  desc_hold = lookup(store, font, "FontDescriptor");
  descriptor = desc_hold.dict();
  if (descriptor == nullptr) {
    if (const Dictionary* d = first_descendant(store, font, parent_hold)) {
      desc_hold = lookup(store, *d, "FontDescriptor");
      descriptor = desc_hold.dict();
    }
  }
  auto accept = [&](double a, double d) {
    if (a - d >= 500.0) {
      e.ascent = a;
      e.descent = d;
      return true;
    }
    return false;
  };
  bool done = false;
  if (descriptor != nullptr) {
    auto a = plain_number(*descriptor, "Ascent");
    auto d = plain_number(*descriptor, "Descent");
    if (a && d) done = accept(std::fabs(*a), descent_of(*d));
    if (!done) {
      if (auto y = bbox_y(descriptor->get("FontBBox"))) done = accept(std::fabs(y->second), descent_of(y->first));
    }
  }
  if (!done) {
    const PdfObject* subtype = font.get("Subtype");
    if (subtype != nullptr && subtype->is_name("Type3")) {
      Found fb = lookup(store, font, "FontBBox");
      if (auto y = bbox_y(fb.obj)) {
        const double scale = fonts::font::font_matrix(font, store).d * 1000.0;
        done = accept(std::fabs(y->second * scale), descent_of(y->first * scale));
      }
    }
  }
  if (!done) {
    e.ascent = 800.0;
    e.descent = -200.0;
  }
  // A Type 3 font's em says nothing of its glyphs' size (a font shown at
  // size 1 with a large matrix has glyphs many ems tall): left as read.
  const PdfObject* kind = font.get("Subtype");
  e.type3 = kind != nullptr && kind->is_name("Type3");
  if (!e.type3) {
    // Implausible heights are taken from the program itself when it has
    // sane ones, and brought within bounds otherwise.
    std::optional<fonts::program::VerticalMetrics> own;
    if (implausible_height(e, descriptor)) own = program_height(store, descriptor);
    if (own) {
      e.ascent = own->ascent;
      e.descent = own->descent;
    } else {
      bound_tall_metrics(e, descriptor);
      clamp_height(e);
    }
  }
  if (auto s = font_subset_name(store, font)) e.subset_name = std::make_shared<const std::string>(std::move(*s));
  if (!e.mapper.composite()) e.byte_codes = byte_codes_of(e.mapper);
  return e;
}

namespace {

// The fonts of each open document, loaded once and shared by every page,
// every kind of run and every thread. An entry remembers the document's
// epoch from when its loading began; the epoch moves on with every edit,
// undo, redo and authentication, so an entry of an older epoch is never
// used (and is replaced by the next load). Documents are held weakly: the
// fonts of a closed document are dropped the next time another document
// keeps one. Bounded: at most kMaxSharedFonts entries per document.
class DocumentFonts {
 public:
  static constexpr std::size_t kMaxSharedFonts = 4096;

  SharedFontEntry find(const core::StoreHandle& store, core::ObjectRef ref) {
    const std::uint64_t epoch = store->epoch();
    std::lock_guard g(mutex_);
    auto doc = documents_.find(store.get());
    if (doc == documents_.end() || doc->second.owner.owner_before(store) || store.owner_before(doc->second.owner)) {
      return nullptr;
    }
    auto it = doc->second.fonts.find(key(ref));
    if (it == doc->second.fonts.end() || it->second.epoch != epoch) return nullptr;
    return it->second.entry;
  }

  void keep(const core::StoreHandle& store, core::ObjectRef ref, std::uint64_t epoch, SharedFontEntry entry) {
    if (store->epoch() != epoch) return;  // the document changed while the font loaded
    std::vector<SharedFontEntry> dropped;  // freed after the lock is released
    std::lock_guard g(mutex_);
    auto doc = documents_.find(store.get());
    if (doc != documents_.end() &&
        (doc->second.owner.owner_before(store) || store.owner_before(doc->second.owner))) {
      // Another document at the address of a closed one.
      for (auto& [k, kept] : doc->second.fonts) dropped.push_back(std::move(kept.entry));
      documents_.erase(doc);
      doc = documents_.end();
    }
    if (doc == documents_.end()) {
      for (auto d = documents_.begin(); d != documents_.end();) {
        if (d->second.owner.expired()) {
          for (auto& [k, kept] : d->second.fonts) dropped.push_back(std::move(kept.entry));
          d = documents_.erase(d);
        } else {
          ++d;
        }
      }
      doc = documents_.emplace(store.get(), PerDocument{store, {}, std::nullopt}).first;
    }
    auto& fonts = doc->second.fonts;
    if (fonts.size() >= kMaxSharedFonts && !fonts.contains(key(ref))) {
      // A cache full of fonts of this epoch has nothing to drop until the
      // document changes: it is not scanned again for every further font
      // (a page of thousands of fonts would take time in their square).
      if (doc->second.full_at_epoch == epoch) return;
      std::erase_if(fonts, [&](auto& f) {
        if (f.second.epoch == epoch) return false;
        dropped.push_back(std::move(f.second.entry));
        return true;
      });
      if (fonts.size() >= kMaxSharedFonts) {
        doc->second.full_at_epoch = epoch;
        return;
      }
    }
    auto [it, inserted] = fonts.try_emplace(key(ref), Kept{epoch, entry});
    if (!inserted && it->second.epoch != store->epoch()) {
      dropped.push_back(std::move(it->second.entry));
      it->second = Kept{epoch, std::move(entry)};
    }
  }

 private:
  struct Kept {
    std::uint64_t epoch = 0;
    SharedFontEntry entry;
  };
  struct PerDocument {
    std::weak_ptr<core::DocumentStore> owner;
    std::unordered_map<std::uint64_t, Kept> fonts;
    // The epoch at which the fonts filled the cache with none to drop.
    std::optional<std::uint64_t> full_at_epoch;
  };
  static std::uint64_t key(core::ObjectRef ref) { return (std::uint64_t{ref.gen} << 32) | ref.num; }

  std::mutex mutex_;
  std::unordered_map<const core::DocumentStore*, PerDocument> documents_;
};

DocumentFonts& document_fonts() {
  static DocumentFonts* fonts = new DocumentFonts;  // never destroyed: used until the process ends
  return *fonts;
}

}  // namespace

const FontEntry* load_font(InterpreterState& state, std::string_view name, const RunContext& ctx,
                           FontCachePtr& run_fonts) {
  if (!run_fonts) run_fonts.reset(new FontCache);
  if (run_fonts->has_last && run_fonts->last_name == name) return run_fonts->last_entry;
  const auto remember = [&](const FontEntry* entry) {
    run_fonts->last_name.assign(name);
    run_fonts->last_entry = entry;
    run_fonts->has_last = true;
    return entry;
  };
  std::string key(name);
  if (auto it = run_fonts->by_name.find(key); it != run_fonts->by_name.end()) return remember(it->second.get());
  core::DocumentStore& store = *state.store;
  SharedFontEntry entry;
  for (const RunContext* c = &ctx; c != nullptr && !entry; c = c->outer) {
    Found fonts = lookup(store, *c->resources, "Font");
    if (!fonts.dict()) continue;
    const PdfObject* plain = fonts.dict()->get(name);
    if (plain == nullptr) continue;
    const std::optional<core::ObjectRef> ref = plain->as_ref();
    const std::uint64_t epoch = store.epoch();
    if (ref) {
      if (!state.fonts) state.fonts.reset(new FontCache);
      if (auto it = state.fonts->by_object.find(ref->num); it != state.fonts->by_object.end()) {
        entry = it->second;
        break;
      }
      if ((entry = document_fonts().find(state.store, *ref))) {
        state.fonts->by_object.emplace(ref->num, entry);
        break;
      }
    }
    Found f = detail::resolve_value(store, *plain);
    const Dictionary* fd = f.dict();
    if (fd == nullptr) continue;
    entry = std::make_shared<const FontEntry>(make_font_entry(store, *fd));
    if (ref) {
      state.fonts->by_object.emplace(ref->num, entry);
      document_fonts().keep(state.store, *ref, epoch, entry);
    }
  }
  const FontEntry* out = entry.get();
  run_fonts->by_name.emplace(std::move(key), std::move(entry));
  return remember(out);
}

// ---- glyph placement ----

namespace {

using core::append_utf8;

// The glyph's text as UTF-8 into `out` (cleared first; left empty when the
// font gives none).
void unicode_text(const fonts::FontMapper& mapper, std::uint32_t code, std::u32string& scratch, std::string& out) {
  out.clear();
  if (!mapper.to_unicode(code, scratch)) return;
  for (char32_t c : scratch) append_utf8(out, is_radical(c) ? compose_radical(c) : c);
}

bool all_white_space(std::string_view s) {
  bool white = true;
  core::for_each_code_point(s, [&](char32_t c) { white = white && core::is_white_space(c); });
  return white;
}

bool white_text(std::string_view s) { return !s.empty() && all_white_space(s); }

bool same_linear_bits(const Matrix& m, const Matrix& n) {
  return std::bit_cast<std::uint64_t>(m.a) == std::bit_cast<std::uint64_t>(n.a) &&
         std::bit_cast<std::uint64_t>(m.b) == std::bit_cast<std::uint64_t>(n.b) &&
         std::bit_cast<std::uint64_t>(m.c) == std::bit_cast<std::uint64_t>(n.c) &&
         std::bit_cast<std::uint64_t>(m.d) == std::bit_cast<std::uint64_t>(n.d);
}

}  // namespace

namespace {

// Every code's answers, through the same lookups text showing makes for
// fonts without the table.
std::shared_ptr<const ByteCodes> byte_codes_of(const fonts::FontMapper& mapper) {
  auto out = std::make_shared<ByteCodes>();
  std::u32string unicode;
  std::string text;
  for (std::uint32_t code = 0; code < 256; ++code) {
    out->advance[code] = mapper.width(code) / 1000.0;
    unicode_text(mapper, code, unicode, text);
    out->text_at[code] = static_cast<std::uint32_t>(out->text.size());
    out->text += text;
    out->white[code] = white_text(text);
    if (text.size() <= 4) {
      std::memcpy(&out->text_word[code], text.data(), text.size());
    } else {
      out->all_short = false;
    }
  }
  out->text_at[256] = static_cast<std::uint32_t>(out->text.size());
  return out;
}

}  // namespace

ShowRun::ShowRun(InterpreterState& state, const FontEntry& font, std::string_view font_name, const GraphicsState& gs,
                 std::vector<Matrix>* matrices)
    : font(font),
      gs(gs),
      matrices(matrices),
      clipped(!state.annotation_mode && state.trace == nullptr && gs.clip.has_value()),
      box_meets_clip(clipped && font.type3 && state.recording()) {
  if (!font.byte_codes) {
    thread_local std::u32string unicode_scratch;
    thread_local std::string text_scratch;
    unicode = &unicode_scratch;
    text = &text_scratch;
  }
  const TextState& ts = gs.text_state;
  run.ctm = gs.ctm;
  run.size = ts.size;
  run.horizontal_scaling = ts.horizontal_scaling;
  run.rise = ts.rise;
  run.ascender = font.ascent / 1000.0;
  run.descender = font.descent / 1000.0;
  run.font = state.capture.glyphs.add_font(font_name, font.subset_name);
  run.color = gs.fill_color;
  run.render_mode = ts.render_mode;
  run.vertical = font.vertical;
}

// The run of glyphs shown with `text_matrix` (its linear part is that of
// the run until a degenerate advance changes its bits).
void ShowRun::enter(GlyphList& glyphs, const Matrix& text_matrix) {
  const TextState& ts = gs.text_state;
  run.text_matrix = Matrix{text_matrix.a, text_matrix.b, text_matrix.c, text_matrix.d, 0.0, 0.0};
  run.prepare();
  // Only the linear parts are read here, and those do not depend on the
  // text matrix's translation.
  const Matrix& tm_ctm = run.tm_ctm;
  const Matrix& trm = run.trm;
  const double h = ts.horizontal_scaling;
  const double len = std::hypot(trm.a, trm.b);
  run.dir = {1.0, 0.0};
  if (len > core::kTinyLength) run.dir = {finite_or_zero(trm.a / len), finite_or_zero(trm.b / len)};
  const double tc = ts.char_spacing;
  if (font.vertical) {
    const double s0 = tc + 0.0;
    const double s1 = tc + ts.word_spacing;
    run.spacing = {finite_or_zero(s0 * tm_ctm.c), finite_or_zero(s0 * tm_ctm.d)};
    run.word_spacing = {finite_or_zero(s1 * tm_ctm.c), finite_or_zero(s1 * tm_ctm.d)};
  } else {
    const double s0 = (tc + 0.0) * h;
    const double s1 = (tc + ts.word_spacing) * h;
    run.spacing = {finite_or_zero(s0 * tm_ctm.a), finite_or_zero(s0 * tm_ctm.b)};
    run.word_spacing = {finite_or_zero(s1 * tm_ctm.a), finite_or_zero(s1 * tm_ctm.b)};
  }
  index = glyphs.add_run(run);
  entered = true;
}

bool glyph_in_clip(std::string_view text, const Rect& bbox, const Matrix& trm, const GraphicsState& gs) {
  return glyph_in_clip(white_text(text), bbox, trm, gs);
}

bool glyph_in_clip(bool white, const Rect& bbox, const Matrix& trm, const GraphicsState& gs) {
  if (!gs.clip) return true;
  const Rect& r = *gs.clip;
  const float cx0 = static_cast<float>(std::min(r.x0, r.x1));
  const float cy0 = static_cast<float>(std::min(r.y0, r.y1));
  const float cx1 = static_cast<float>(std::max(r.x0, r.x1));
  const float cy1 = static_cast<float>(std::max(r.y0, r.y1));
  if (white) {
    const float ox = static_cast<float>(trm.e), oy = static_cast<float>(trm.f);
    const float a = static_cast<float>(trm.a), b = static_cast<float>(trm.b);
    const float c = static_cast<float>(trm.c), d = static_cast<float>(trm.d);
    float bx0 = std::numeric_limits<float>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
    for (float s : {0.0f, 1e-7f}) {
      for (float t : {0.0f, 1e-7f}) {
        const float x = ox + s * a + t * c;
        const float y = oy + s * b + t * d;
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
      }
    }
    return cx0 < bx1 && cx1 > bx0 && cy0 < by1 && cy1 > by0;
  }
  const double w = bbox.x1 - bbox.x0;
  const double h = bbox.y1 - bbox.y0;
  if (w <= core::kTinyLength || h <= core::kTinyLength) {
    return bbox.x0 < cx1 && cx0 < bbox.x1 && bbox.y0 < cy1 && cy0 < bbox.y1;
  }
  const double ox = std::max(0.0, std::min(bbox.x1, static_cast<double>(cx1)) - std::max(bbox.x0, static_cast<double>(cx0)));
  const double oy = std::max(0.0, std::min(bbox.y1, static_cast<double>(cy1)) - std::max(bbox.y0, static_cast<double>(cy0)));
  return ox / w > 1.0 / 30.0 && oy / h > 1.0 / 30.0;
}

bool run_glyph_in_clip(const ShowRun& show, bool white, const Rect& bbox, const Matrix& trm) {
  if (!show.box_meets_clip) return glyph_in_clip(white, bbox, trm, show.gs);
  const Rect& r = *show.gs.clip;
  return bbox.x0 <= std::max(r.x0, r.x1) && std::min(r.x0, r.x1) <= bbox.x1 && bbox.y0 <= std::max(r.y0, r.y1) &&
         std::min(r.y0, r.y1) <= bbox.y1;
}

namespace {

// The record of a glyph whose text does not fit the short form.
CapturedGlyph long_glyph(const Matrix& text_matrix, double advance, std::uint32_t code, std::uint32_t run,
                         std::uint8_t flags) {
  CapturedGlyph g;
  g.tm_e = text_matrix.e;
  g.tm_f = text_matrix.f;
  g.advance = advance;
  g.code = code;
  g.run = run;
  g.flags = flags;
  return g;
}

}  // namespace

namespace {

void trace_glyph(ContentTrace& trace, std::uint32_t byte_count, double advance) {
  trace.glyphs.push_back(TracedGlyph{trace.byte_offset, byte_count, std::isfinite(advance) ? advance : 0.0});
  trace.byte_offset += byte_count;
}

// The font that measures traced text whose font cannot be found: Helvetica
// with the standard encoding, made once per traced run.
const FontEntry& fallback_font(InterpreterState& state) {
  ContentTrace& trace = *state.trace;
  if (!trace.fallback_font) {
    Dictionary font;
    font.set("Type", PdfObject::name("Font"));
    font.set("Subtype", PdfObject::name("Type1"));
    font.set("BaseFont", PdfObject::name("Helvetica"));
    trace.fallback_font = std::make_shared<const FontEntry>(make_font_entry(*state.store, font));
  }
  return *trace.fallback_font;
}

// The font of the text state; in a traced run, the fallback when it cannot
// be found.
const FontEntry* showing_font(InterpreterState& state, const GraphicsState& gs, const RunContext& ctx,
                              FontCachePtr& run_fonts) {
  const TextState& ts = gs.text_state;
  const FontEntry* font = ts.font ? load_font(state, *ts.font, ctx, run_fonts) : nullptr;
  if (font == nullptr && state.trace) font = &fallback_font(state);
  return font;
}

}  // namespace

bool place_glyph(InterpreterState& state, ShowRun& show, std::uint32_t code, std::uint32_t byte_count,
                 Matrix& text_matrix) {
  const FontEntry& font = show.font;
  const GraphicsState& gs = show.gs;
  const TextState& ts = gs.text_state;
  GlyphList& glyphs = state.capture.glyphs;
  if (!show.entered || !same_linear_bits(text_matrix, show.run.text_matrix)) show.enter(glyphs, text_matrix);
  const GlyphRun& run = show.run;
  double w = 0.0;
  std::string_view text;
  bool white = false;
  if (font.byte_codes && code < 256) {
    const ByteCodes& codes = *font.byte_codes;
    w = codes.advance[code];
    text = codes.text_of(code);
    white = codes.white[code];
  } else {
    w = font.mapper.width(code) / 1000.0;
    unicode_text(font.mapper, code, *show.unicode, *show.text);
    text = *show.text;
    white = white_text(text);
  }
  const double h = ts.horizontal_scaling;
  const bool word_spaced = byte_count == 1 && code == 32;
  const double tw = word_spaced ? ts.word_spacing : 0.0;
  const double tc = ts.char_spacing;

  std::array<double, 2> vertical_origin{0.0, 0.0};
  if (font.vertical) {
    auto [vx, vy] = font.mapper.vertical_origin(code);
    vertical_origin = {vx / 1000.0, vy / 1000.0};
  }
  // The rendering matrix and box are needed only for the clip test and
  // for recorded runs; the glyph list derives them again when asked.
  bool kept = true;
  if (show.clipped || show.matrices != nullptr) {
    const Matrix trm = rendering_matrix(run, text_matrix.e, text_matrix.f);
    if (show.clipped) {
      Rect box;
      if (font.vertical || !quick_bounds(run, w, trm.e, trm.f, box)) {
        box = glyph_bounds(trm, glyph_shape(font.vertical != 0, w, vertical_origin[0], vertical_origin[1],
                                            run.ascender, run.descender));
      }
      kept = run_glyph_in_clip(show, white, box, trm);
    }
    if (kept && show.matrices != nullptr) show.matrices->push_back(trm);
  }
  if (kept) {
    const std::uint8_t flags = word_spaced ? kGlyphWordSpaced : 0;
    if (!font.vertical && text.size() <= 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, text.data(), text.size());
      glyphs.push_short(text_matrix.e, text_matrix.f, w, code, show.index, flags, word,
                        static_cast<std::uint32_t>(text.size()));
    } else {
      glyphs.push(long_glyph(text_matrix, w, code, show.index, flags), text,
                  font.vertical ? vertical_origin.data() : nullptr);
    }
  }

  if (font.vertical) {
    const double ty = tw + tc + ts.size * font.mapper.vertical_advance(code) / 1000.0;
    if (state.trace) trace_glyph(*state.trace, byte_count, std::fabs(ts.size) < 1e-9 ? 0.0 : 1000.0 * ty / ts.size);
    text_matrix = core::concat(Matrix{1, 0, 0, 1, 0, ty}, text_matrix);
  } else {
    const double tx = h * (w * ts.size + tc + tw);
    if (state.trace) {
      trace_glyph(*state.trace, byte_count,
                  std::fabs(ts.size * h) < 1e-9 ? 0.0 : 1000.0 * (w * ts.size + tc + tw) / ts.size);
    }
    text_matrix = core::concat(Matrix{1, 0, 0, 1, tx, 0}, text_matrix);
  }
  return kept;
}

void place_table_codes(GlyphList& glyphs, ShowRun& show, std::span<const std::uint8_t> bytes, Matrix& text_matrix,
                       std::vector<std::uint32_t>* glyph_ids) {
  const ByteCodes& codes = *show.font.byte_codes;
  const GraphicsState& gs = show.gs;
  const TextState& ts = gs.text_state;
  const double h = ts.horizontal_scaling;
  const double size = ts.size;
  const double tc = ts.char_spacing;
  const double word_spacing = ts.word_spacing;
  // Places one code at the current text matrix; gives the advance.
  const auto place = [&](const std::uint8_t code) __attribute__((always_inline)) {
    const GlyphRun& run = show.run;
    const double w = codes.advance[code];
    const bool word_spaced = code == 32;
    bool kept = true;
    if (show.clipped || show.matrices != nullptr) {
      const Matrix trm = rendering_matrix(run, text_matrix.e, text_matrix.f);
      if (show.clipped) {
        Rect box;
        if (!quick_bounds(run, w, trm.e, trm.f, box)) {
          box = glyph_bounds(trm, glyph_shape(false, w, 0.0, 0.0, run.ascender, run.descender));
        }
        kept = run_glyph_in_clip(show, codes.white[code], box, trm);
      }
      if (kept && show.matrices != nullptr) show.matrices->push_back(trm);
    }
    if (kept) {
      const std::uint8_t flags = word_spaced ? kGlyphWordSpaced : 0;
      const std::uint32_t text_size = codes.text_size(code);
      if (text_size <= 4) {
        glyphs.push_short(text_matrix.e, text_matrix.f, w, code, show.index, flags, codes.text_word[code], text_size);
      } else {
        glyphs.push(long_glyph(text_matrix, w, code, show.index, flags), codes.text_of(code));
      }
      if (glyph_ids != nullptr) glyph_ids->push_back(show.font.mapper.glyph_id(code));
    }
    const double tw = word_spaced ? word_spacing : 0.0;
    return h * (w * size + tc + tw);
  };
  // Only what placing glyphs of a plain text page needs: no clip test, no
  // recorded matrices or glyph ids, every text kept inside its record.
  const bool plain = !show.clipped && show.matrices == nullptr && glyph_ids == nullptr && codes.all_short;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!show.entered || !same_linear_bits(text_matrix, show.run.text_matrix)) show.enter(glyphs, text_matrix);
    // An advance ([1 0 0 1 tx 0] x text matrix) computes the linear part
    // as 1·a + 0·c and so on, whatever tx is. When that gives back the
    // same bits (finite values, and no negative zero that the products
    // turn positive), the linear part stays as it is for the rest of the
    // string: only the translation moves, by the product's own terms.
    if (same_linear_bits(core::concat(Matrix{1, 0, 0, 1, 0, 0}, text_matrix), text_matrix)) {
      const double a = text_matrix.a, b = text_matrix.b, c = text_matrix.c, d = text_matrix.d;
      if (plain) {
        // The records written in place, one after the other, with what
        // place() would give them.
        CapturedGlyph* out = glyphs.append_records(bytes.size() - i);
        const std::uint32_t run = show.index;
        double e = text_matrix.e, f = text_matrix.f;
        for (; i < bytes.size(); ++i) {
          const std::uint8_t code = bytes[i];
          const double w = codes.advance[code];
          const bool word_spaced = code == 32;
          CapturedGlyph& g = *out++;
          g.tm_e = e;
          g.tm_f = f;
          g.advance = w;
          g.code = code;
          g.run = run;
          g.text_at = codes.text_word[code];
          g.text_size = codes.text_size(code);
          g.flags = word_spaced ? kGlyphWordSpaced : 0;
          const double tw = word_spaced ? word_spacing : 0.0;
          const double t = h * (w * size + tc + tw);
          e = t * a + 0.0 * c + e;
          f = t * b + 0.0 * d + f;
        }
        text_matrix.e = e;
        text_matrix.f = f;
        return;
      }
      for (; i < bytes.size(); ++i) {
        const double t = place(bytes[i]);
        text_matrix.e = t * a + 0.0 * c + text_matrix.e;
        text_matrix.f = t * b + 0.0 * d + text_matrix.f;
      }
      return;
    }
    const double tx = place(bytes[i]);
    text_matrix = core::concat(Matrix{1, 0, 0, 1, tx, 0}, text_matrix);
  }
}

// ---- the operators ----

void show_text(InterpreterState& state, core::BytesView bytes, const GraphicsState& gs, Matrix& text_matrix,
               const RunContext& ctx, FontCachePtr& run_fonts) {
  const TextState& ts = gs.text_state;
  if ((!ts.font && !state.trace) || !state.store || state.skip_text) return;
  const FontEntry* font = showing_font(state, gs, ctx, run_fonts);
  if (font == nullptr) return;
  auto& glyphs = state.capture.glyphs;
  const std::size_t start = glyphs.size();
  const bool recording = state.recording();
  const std::size_t own_runs = glyphs.runs().size();
  std::vector<Matrix> matrices;
  std::vector<std::uint32_t> glyph_ids;
  ShowRun show(state, *font, ts.font ? std::string_view(*ts.font) : std::string_view(), gs,
               recording ? &matrices : nullptr);
  fonts::CodeReader reader = font->mapper.reader(bytes);
  if (state.trace) state.trace->byte_offset = 0;
  if (reader.one_byte && font->byte_codes && !font->vertical && !state.trace) {
    place_table_codes(glyphs, show, reader.bytes, text_matrix, recording ? &glyph_ids : nullptr);
  } else if (reader.one_byte) {
    // One code per byte: what the code reader would hand out, without it.
    for (const std::uint8_t byte : reader.bytes) {
      const bool placed = place_glyph(state, show, byte, 1, text_matrix);
      if (recording && placed) glyph_ids.push_back(font->mapper.glyph_id(byte));
    }
  } else {
    while (auto cc = fonts::FontMapper::next_code(reader)) {
      const bool placed = place_glyph(state, show, cc->code, cc->length, text_matrix);
      if (recording && placed) glyph_ids.push_back(font->mapper.glyph_id(cc->code));
    }
  }
  if (state.trace) {
    ContentTrace& t = *state.trace;
    t.texts.push_back(TracedText{t.current, t.op, t.item, start, glyphs.size()});
  }
  if (state.hidden_depth != 0 && !state.trace) {
    glyphs.truncate(start);
    return;
  }
  if (!recording || glyphs.size() == start) return;
  if (state.text_runs) state.text_runs->push_back(TextRun{state.display_ops->size(), start, glyphs.size()});
  display::Text op;
  op.glyphs = glyphs.slice(start, glyphs.size());
  op.glyph_ids = std::move(glyph_ids);
  op.matrices = std::move(matrices);
  op.font_dict = font->font_dict;
  if (!font->mapper.composite()) op.glyph_names = font->mapper.shared_glyph_names();
  op.line_width = gs.line_width;
  op.fill_color = gs.fill_color;
  op.stroke_color = gs.stroke_color;
  op.alpha = alpha_byte(gs.fill_alpha);
  op.render_mode = ts.render_mode;
  op.pattern = gs.fill_pattern;
  state.push_display_op(std::move(op));
  // Snapshot runs name the page's glyphs by their fonts' base names.
  if (state.image_marks) {
    if (auto base = font_base_name(*state.store, font->font_dict)) {
      glyphs.set_font(start, own_runs, glyphs.add_font(*base, font->subset_name));
    }
  }
}

void show_text_array(InterpreterState& state, const core::Array& elements, const GraphicsState& gs,
                     Matrix& text_matrix, const RunContext& ctx, FontCachePtr& run_fonts) {
  if (state.skip_text) return;
  const TextState& ts = gs.text_state;
  bool vertical = false;
  if ((ts.font || state.trace) && state.store) {
    const FontEntry* font = showing_font(state, gs, ctx, run_fonts);
    vertical = font != nullptr && font->vertical != 0;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const PdfObject& e = elements[i];
    if (state.trace) state.trace->item = static_cast<std::uint32_t>(i);
    if (const core::PdfString* s = e.as_string()) {
      show_text(state, s->bytes, gs, text_matrix, ctx, run_fonts);
    } else if (auto n = number_of(e)) {
      const double d = -*n / 1000.0 * ts.size;
      if (vertical) {
        text_matrix = core::concat(Matrix{1, 0, 0, 1, 0, d}, text_matrix);
      } else {
        text_matrix = core::concat(Matrix{1, 0, 0, 1, d * ts.horizontal_scaling, 0}, text_matrix);
      }
    }
  }
}

}  // namespace pagewren::content::interp
