// Text pages into Python values: the option dispatcher, the sorted plain
// text, the dictionaries and the tuple forms.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "api/settings.h"
#include "api/text_order.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

using py::Object;

using api::sorted_order;

// ---------------------------------------------------------------------------
// Dictionary keys, interned once per process

enum Key : std::size_t {
  kWidth, kHeight, kBlocks, kNumber, kType, kBbox, kSeq, kLines, kExt, kColorspace, kXres, kYres, kBpc,
  kTransform, kSize, kImage, kSpans, kWmode, kDir, kFlags, kFont, kColor, kAscender, kDescender, kOrigin,
  kDeclaredSize, kRenderedSize, kMatrix, kTextMatrix, kCtm, kQuad, kText, kChars, kC, kSynthetic, kKeyCount,
};

constexpr std::array<const char*, kKeyCount> kKeyNames = {
    "width", "height", "blocks", "number", "type", "bbox", "seq", "lines", "ext", "colorspace", "xres", "yres",
    "bpc", "transform", "size", "image", "spans", "wmode", "dir", "flags", "font", "color", "ascender",
    "descender", "origin", "declared_size", "rendered_size", "matrix", "text_matrix", "ctm", "quad", "text",
    "chars", "c", "synthetic",
};

PyObject* key(Key k) {
  static std::array<py::OnceObject, kKeyCount> cells;
  return cells[k].get([k] { return PyUnicode_InternFromString(kKeyNames[k]); });
}

// Sets d[k] = v; false (with the error set) when v or the key could not be
// made or the insertion failed.
bool put(PyObject* d, Key k, const Object& v) {
  if (!v) return false;
  PyObject* name = key(k);
  return name && PyDict_SetItem(d, name, v.get()) == 0;
}

Object new_float(double v) { return Object::steal(PyFloat_FromDouble(v)); }
Object new_int(std::int64_t v) { return Object::steal(PyLong_FromLongLong(v)); }
Object new_uint(std::uint64_t v) { return Object::steal(PyLong_FromUnsignedLongLong(v)); }
// Texts from the page: font names are the file's bytes and need not be
// UTF-8, so ill-formed sequences become U+FFFD instead of failing the call.
Object new_str(std::string_view s) {
  return Object::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// A tuple of the given objects; null when any is null or the tuple fails.
template <std::size_t N>
Object tuple_of(std::array<Object, N> items) {
  for (const Object& o : items)
    if (!o) return Object();
  Object t = Object::steal(PyTuple_New(N));
  if (!t) return t;
  for (std::size_t i = 0; i < N; ++i) PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return t;
}

template <std::size_t N, class F>
Object floats(const std::array<double, N>& v, F make) {
  std::array<Object, N> items;
  for (std::size_t i = 0; i < N; ++i) items[i] = make(v[i]);
  return tuple_of(std::move(items));
}

std::array<double, 2> arr(const core::Point& p) { return {p.x, p.y}; }
std::array<double, 4> arr(const core::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }
std::array<double, 6> arr(const core::Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
std::array<double, 8> arr(const core::Quad& q) {
  return {q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y};
}

// Fresh float objects at the page, block, line and span levels.
template <class T>
Object fresh(const T& value) {
  return floats(arr(value), new_float);
}

// The float objects of one span's characters: equal values (by bit pattern)
// share one object; NaN is never shared.
class FloatCache {
 public:
  explicit FloatCache(std::size_t chars) { map_.reserve(chars * 4); }
  FloatCache(const FloatCache&) = delete;
  FloatCache& operator=(const FloatCache&) = delete;
  ~FloatCache() {
    for (auto& [bits, obj] : map_) Py_DECREF(obj);
  }

  Object get(double x) {
    if (x != x) return new_float(x);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    auto it = map_.find(bits);
    if (it != map_.end()) return Object::borrow(it->second);
    Object made = new_float(x);
    if (made) map_.emplace(bits, Object(made).release());
    return made;
  }

  template <class T>
  Object tuple(const T& value) {
    return floats(arr(value), [this](double v) { return get(v); });
  }

 private:
  std::unordered_map<std::uint64_t, PyObject*> map_;
};

Object optional_matrix(const std::optional<core::Matrix>& m) {
  if (!m) return Object::borrow(Py_None);
  return fresh(*m);
}

// The members of a span's dictionary before its text or characters, the
// same whether the span comes from output records or from a font run.
struct SpanHead {
  double size;
  std::uint32_t flags;
  std::string_view font;
  std::uint32_t color;
  double ascender;
  double descender;
  const core::Point& origin;
  const core::Rect& bbox;
  double declared_size;
  const core::Matrix& matrix;
  const std::optional<core::Matrix>& text_matrix;
  const std::optional<core::Matrix>& ctm;
  const core::Point& dir;
  const core::Quad& quad;
  std::uint64_t seq;
};

Object span_head(const SpanHead& h) {
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  const bool ok = put(d.get(), kSize, new_float(h.size)) &&
                  put(d.get(), kFlags, new_int(static_cast<std::int32_t>(h.flags))) &&
                  put(d.get(), kFont, new_str(h.font)) &&
                  put(d.get(), kColor, new_int(static_cast<std::int32_t>(h.color))) &&
                  put(d.get(), kAscender, new_float(h.ascender)) && put(d.get(), kDescender, new_float(h.descender)) &&
                  put(d.get(), kOrigin, fresh(h.origin)) && put(d.get(), kBbox, fresh(core::normalized(h.bbox))) &&
                  put(d.get(), kDeclaredSize, new_float(h.declared_size)) &&
                  put(d.get(), kRenderedSize, new_float(h.size)) && put(d.get(), kMatrix, fresh(h.matrix)) &&
                  put(d.get(), kTextMatrix, optional_matrix(h.text_matrix)) &&
                  put(d.get(), kCtm, optional_matrix(h.ctm)) && put(d.get(), kDir, fresh(h.dir)) &&
                  put(d.get(), kQuad, fresh(h.quad)) && put(d.get(), kSeq, new_uint(h.seq));
  return ok ? d : Object();
}

Object char_dict(const text::OutputChar& ch, FloatCache& cache) {
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  const bool ok = put(d.get(), kOrigin, cache.tuple(ch.origin)) && put(d.get(), kBbox, cache.tuple(core::normalized(ch.bbox))) &&
                  put(d.get(), kC, new_str(ch.c)) && put(d.get(), kMatrix, cache.tuple(ch.matrix)) &&
                  put(d.get(), kQuad, cache.tuple(ch.quad)) && put(d.get(), kRenderedSize, cache.get(ch.rendered_size)) &&
                  put(d.get(), kSeq, new_uint(ch.seq)) &&
                  put(d.get(), kSynthetic, Object::borrow(ch.synthetic ? Py_True : Py_False));
  return ok ? d : Object();
}

Object span_dict(const text::OutputSpan& span, bool raw) {
  Object d = span_head(SpanHead{span.size, span.flags, span.font, span.color, span.ascender, span.descender,
                                span.origin, span.bbox, span.declared_size, span.matrix, span.text_matrix, span.ctm,
                                span.dir, span.quad, span.seq});
  if (!d) return d;
  bool ok = false;
  if (raw && !span.chars.empty()) {
    Object chars = Object::steal(PyList_New(0));
    if (!chars) return chars;
    FloatCache cache(span.chars.size());
    for (const text::OutputChar& ch : span.chars) {
      Object c = char_dict(ch, cache);
      if (!c || PyList_Append(chars.get(), c.get()) < 0) return Object();
    }
    ok = put(d.get(), kChars, chars);
  } else {
    // The raw form of a run without characters carries an empty text.
    ok = put(d.get(), kText, new_str(raw ? std::string_view() : std::string_view(span.text)));
  }
  return ok ? d : Object();
}

Object line_dict(const text::OutputLine& line, bool raw) {
  Object spans = Object::steal(PyList_New(0));
  if (!spans) return spans;
  for (const text::OutputSpan& span : line.spans) {
    Object s = span_dict(span, raw);
    if (!s || PyList_Append(spans.get(), s.get()) < 0) return Object();
  }
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  const bool ok = put(d.get(), kSpans, spans) && put(d.get(), kWmode, new_uint(line.wmode)) &&
                  put(d.get(), kDir, fresh(line.dir)) && put(d.get(), kBbox, fresh(core::normalized(line.bbox))) &&
                  put(d.get(), kNumber, new_uint(line.number)) && put(d.get(), kSeq, new_uint(line.seq));
  return ok ? d : Object();
}

// ---- straight from the text page's records ----

Object char_dict(const text::TextChar& ch, FloatCache& cache) {
  // A surrogate or a value past U+10FFFF is shown as U+FFFD.
  const bool scalar = ch.c <= 0x10FFFF && (ch.c < 0xD800 || ch.c > 0xDFFF);
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  const bool ok = put(d.get(), kOrigin, cache.tuple(ch.origin)) && put(d.get(), kBbox, cache.tuple(core::normalized(ch.bbox))) &&
                  put(d.get(), kC, Object::steal(PyUnicode_FromOrdinal(scalar ? static_cast<int>(ch.c) : 0xFFFD))) &&
                  put(d.get(), kMatrix, cache.tuple(ch.matrix)) && put(d.get(), kQuad, cache.tuple(ch.quad)) &&
                  put(d.get(), kRenderedSize, cache.get(ch.rendered_size)) && put(d.get(), kSeq, new_uint(ch.seq)) &&
                  put(d.get(), kSynthetic, Object::borrow(ch.synthetic ? Py_True : Py_False));
  return ok ? d : Object();
}

Object span_dict(const text::font_display::FontRun& run, bool raw) {
  const text::TextSpan& span = *run.span;
  Object d = span_head(SpanHead{run.rendered_size, span.flags, run.font, span.color, span.ascender, span.descender,
                                run.origin, run.bbox, span.declared_size, run.matrix, run.text_matrix, run.ctm,
                                span.dir, run.quad, run.seq});
  if (!d) return d;
  bool ok = false;
  if (raw && !run.chars.empty()) {
    Object chars = Object::steal(PyList_New(static_cast<Py_ssize_t>(run.chars.size())));
    if (!chars) return chars;
    FloatCache cache(run.chars.size());
    for (std::size_t i = 0; i < run.chars.size(); ++i) {
      Object c = char_dict(run.chars[i], cache);
      if (!c) return Object();
      PyList_SetItem(chars.get(), static_cast<Py_ssize_t>(i), c.release());
    }
    ok = put(d.get(), kChars, chars);
  } else {
    // The raw form of a run without characters carries an empty text.
    ok = put(d.get(), kText, new_str(raw ? std::string_view() : run.text()));
  }
  return ok ? d : Object();
}

Object line_dict(const text::TextLine& line, bool raw, bool subset_names) {
  Object spans = Object::steal(PyList_New(0));
  if (!spans) return spans;
  for (const auto& run : api::font_runs(line.spans, subset_names)) {
    Object s = span_dict(run, raw);
    if (!s || PyList_Append(spans.get(), s.get()) < 0) return Object();
  }
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  const bool ok = put(d.get(), kSpans, spans) && put(d.get(), kWmode, new_uint(line.wmode)) &&
                  put(d.get(), kDir, fresh(line.dir)) && put(d.get(), kBbox, fresh(core::normalized(line.bbox))) &&
                  put(d.get(), kNumber, new_uint(line.number)) && put(d.get(), kSeq, new_uint(line.seq));
  return ok ? d : Object();
}

// ---- from blocks already detailed into lines, spans and characters ----

// A collected block is read from its source block, a detailed one from its
// own lines.
Object text_block_dict(const text::OutputTextBlock& block, bool raw, bool subset_names) {
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  bool ok = put(d.get(), kNumber, new_int(static_cast<std::int32_t>(block.number))) &&
            put(d.get(), kType, new_int(0)) && put(d.get(), kBbox, fresh(core::normalized(block.bbox))) &&
            put(d.get(), kSeq, new_uint(block.seq));
  if (!ok) return Object();
  Object lines = Object::steal(PyList_New(0));
  if (!lines) return lines;
  auto append = [&](Object l) { return l && PyList_Append(lines.get(), l.get()) == 0; };
  if (block.source) {
    for (const text::TextLine& line : block.source->lines)
      if (!append(line_dict(line, raw, subset_names))) return Object();
  } else {
    for (const text::OutputLine& line : block.lines)
      if (!append(line_dict(line, raw))) return Object();
  }
  return put(d.get(), kLines, lines) ? d : Object();
}

Object image_block_dict(const text::OutputImageBlock& block) {
  Object d = Object::steal(PyDict_New());
  if (!d) return d;
  Object image = Object::steal(
      PyBytes_FromStringAndSize(block.image.data(), static_cast<Py_ssize_t>(block.image.size())));
  const bool ok = put(d.get(), kNumber, new_int(block.number)) && put(d.get(), kType, new_int(1)) &&
                  put(d.get(), kBbox, fresh(block.bbox)) && put(d.get(), kWidth, new_int(block.width)) &&
                  put(d.get(), kHeight, new_int(block.height)) && put(d.get(), kExt, new_str(block.ext)) &&
                  put(d.get(), kColorspace, new_int(block.colorspace)) && put(d.get(), kXres, new_int(block.xres)) &&
                  put(d.get(), kYres, new_int(block.yres)) && put(d.get(), kBpc, new_int(block.bpc)) &&
                  put(d.get(), kTransform, fresh(block.transform)) && put(d.get(), kSize, new_int(block.size)) &&
                  put(d.get(), kImage, image);
  return ok ? d : Object();
}

// The top-left corner (y, x) by which sorted output orders blocks.
std::pair<double, double> block_corner(const text::OutputBlock& block) {
  if (const auto* t = std::get_if<text::OutputTextBlock>(&block))
    return {std::min(t->bbox.y0, t->bbox.y1), std::min(t->bbox.x0, t->bbox.x1)};
  const auto& image = std::get<text::OutputImageBlock>(block);
  return {image.bbox.y0, image.bbox.x0};
}

template <class Tuple>
py::Result<Object> tuple_list(std::vector<Tuple> records, bool sort, auto make) {
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (sort)
    order = sorted_order(records.size(), [&](std::size_t i) { return std::pair{records[i].y0, records[i].x0}; });
  Object list = Object::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return py::fail();
  for (std::size_t i = 0; i < order.size(); ++i) {
    Object item = make(records[order[i]]);
    if (!item) return py::fail();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------

py::Result<Object> build_text_dict(std::span<const text::OutputBlock> blocks, bool raw, bool sort, double width,
                                   double height) {
  std::vector<std::size_t> order(blocks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (sort) order = sorted_order(blocks.size(), [&](std::size_t i) { return block_corner(blocks[i]); });
  py::GcPause pause;
  const bool subset_names = api::subset_fontnames();
  Object page = Object::steal(PyDict_New());
  if (!page) return py::fail();
  if (!put(page.get(), kWidth, new_float(width)) || !put(page.get(), kHeight, new_float(height)))
    return py::fail();
  Object list = Object::steal(PyList_New(0));
  if (!list) return py::fail();
  for (std::size_t i : order) {
    const text::OutputBlock& block = blocks[i];
    Object b = std::holds_alternative<text::OutputTextBlock>(block)
                   ? text_block_dict(std::get<text::OutputTextBlock>(block), raw, subset_names)
                   : image_block_dict(std::get<text::OutputImageBlock>(block));
    if (!b || PyList_Append(list.get(), b.get()) < 0) return py::fail();
  }
  if (!put(page.get(), kBlocks, list)) return py::fail();
  return page;
}

py::Result<Object> text_output_to_py(api::TextOutput output, bool sort) {
  if (auto* s = std::get_if<std::string>(&output)) {
    Object str = new_str(*s);
    if (!str) return py::fail();
    return str;
  }
  if (auto* blocks = std::get_if<std::vector<text::BlockTuple>>(&output)) {
    return tuple_list(std::move(*blocks), sort, [](const text::BlockTuple& b) {
      return tuple_of(std::array<Object, 7>{new_float(b.x0), new_float(b.y0), new_float(b.x1), new_float(b.y1),
                                            new_str(b.text), new_int(b.number), new_int(b.type)});
    });
  }
  if (auto* words = std::get_if<std::vector<text::WordTuple>>(&output)) {
    return tuple_list(std::move(*words), sort, [](const text::WordTuple& w) {
      return tuple_of(std::array<Object, 8>{new_float(w.x0), new_float(w.y0), new_float(w.x1), new_float(w.y1),
                                            new_str(w.text), new_int(w.block_no), new_int(w.line_no),
                                            new_int(w.word_no)});
    });
  }
  auto& dict = std::get<api::TextDict>(output);
  return build_text_dict(dict.blocks, dict.raw, sort, dict.width, dict.height);
}

py::Result<Object> page_text_output(const api::Page& page, std::string_view option,
                                    std::optional<std::uint32_t> flags, const api::TextPage* textpage, bool sort) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool is_text = option.size() == 4 && std::equal(option.begin(), option.end(), "text",
                                                        [&](char a, char b) { return lower(a) == b; });
  if (sort && is_text) {
    const std::uint32_t f = flags.value_or(api::kTextFlags);
    std::string text = py::without_gil([&] {
      if (textpage) return api::sorted_text(*textpage, f);
      return api::sorted_text(api::text_page(page, f, std::nullopt), f);
    });
    Object str = new_str(text);
    if (!str) return py::fail();
    return str;
  }
  if (option == "dict" || option == "rawdict") {
    const bool raw = option == "rawdict";
    // The collected text blocks point into the text page: one built here
    // lives until the dictionary is made.
    std::optional<api::TextPage> built;
    std::vector<text::OutputBlock> blocks = py::without_gil([&] {
      if (!textpage) textpage = &built.emplace(api::text_page(page, flags.value_or(0), std::nullopt));
      return api::dict_blocks(page, *textpage, flags.value_or(api::kTextFlagsWithImages));
    });
    auto result = build_text_dict(blocks, raw, sort, textpage->width, textpage->height);
    // Both can be large: free them without the lock too.
    py::without_gil([&] {
      std::vector<text::OutputBlock>().swap(blocks);
      built.reset();
    });
    return result;
  }
  api::TextOutput output =
      py::without_gil([&] { return api::get_text(page, option, flags, textpage); });
  return text_output_to_py(std::move(output), sort);
}

}  // namespace pagewren::pyapi
