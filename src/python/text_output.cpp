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

// Fresh float objects for the few values of a page or an image block.
template <class T>
Object fresh(const T& value) {
  return floats(arr(value), new_float);
}

// The dictionaries of one shape start as a copy of a template that holds
// their keys, in output order, with None values: a copy is one allocation of
// the right size, where inserting the keys one by one into a new dictionary
// would grow it twice. Setting a value then replaces it in place, so the key
// order is the template's whatever order the values are set in.
enum class Shape : std::size_t { kSpan, kRawSpan, kChar, kLine, kTextBlock, kCount };

PyObject* template_of(Shape shape) {
  static std::array<py::OnceObject, static_cast<std::size_t>(Shape::kCount)> cells;
  return cells[static_cast<std::size_t>(shape)].get([shape]() -> PyObject* {
    static constexpr Key kSpanKeys[] = {kSize,   kFlags,        kFont,         kColor,  kAscender,   kDescender,
                                        kOrigin, kBbox,         kDeclaredSize, kRenderedSize, kMatrix,
                                        kTextMatrix, kCtm,      kDir,          kQuad,   kSeq};
    static constexpr Key kCharKeys[] = {kOrigin, kBbox, kC, kMatrix, kQuad, kRenderedSize, kSeq, kSynthetic};
    static constexpr Key kLineKeys[] = {kSpans, kWmode, kDir, kBbox, kNumber, kSeq};
    static constexpr Key kBlockKeys[] = {kNumber, kType, kBbox, kSeq, kLines};
    std::vector<Key> keys;
    switch (shape) {
      case Shape::kSpan:
      case Shape::kRawSpan:
        keys.assign(std::begin(kSpanKeys), std::end(kSpanKeys));
        keys.push_back(shape == Shape::kSpan ? kText : kChars);
        break;
      case Shape::kChar: keys.assign(std::begin(kCharKeys), std::end(kCharKeys)); break;
      case Shape::kLine: keys.assign(std::begin(kLineKeys), std::end(kLineKeys)); break;
      default: keys.assign(std::begin(kBlockKeys), std::end(kBlockKeys)); break;
    }
    PyObject* d = PyDict_New();
    if (!d) return nullptr;
    for (Key k : keys) {
      PyObject* name = key(k);
      if (!name || PyDict_SetItem(d, name, Py_None) < 0) {
        Py_DECREF(d);
        return nullptr;
      }
    }
    return d;
  });
}

Object new_dict(Shape shape) {
  PyObject* t = template_of(shape);
  return Object::steal(t ? PyDict_Copy(t) : nullptr);
}

// The Python values one dictionary build shares. Equal floats of one line
// (by bit pattern; NaN is never shared) are one object: the characters of a
// line repeat their sizes, baselines and neighbouring edges. Matrices,
// directions and font names usually repeat from one span or character to
// the next, so the last tuple or string of each kind is kept and reused when
// the next one is equal. Everything is immutable, so sharing is invisible
// to callers beyond object identity.
class SharedValues {
 public:
  SharedValues() : slots_(kInitialSlots) {}
  SharedValues(const SharedValues&) = delete;
  SharedValues& operator=(const SharedValues&) = delete;
  ~SharedValues() { new_line(); }

  // Forgets the floats of the line before.
  void new_line() {
    for (std::size_t i : filled_) {
      Py_DECREF(slots_[i].obj);
      slots_[i].obj = nullptr;
    }
    filled_.clear();
  }

  Object number(double x) {
    if (x != x) return new_float(x);
    if ((filled_.size() + 1) * 2 > slots_.size()) grow();
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(bits) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.obj) {
        Object made = new_float(x);
        if (made) {
          s = Slot{bits, Object(made).release()};
          filled_.push_back(i);
        }
        return made;
      }
      if (s.bits == bits) return Object::borrow(s.obj);
    }
  }

  template <class T>
  Object tuple(const T& value) {
    return floats(arr(value), [this](double v) { return number(v); });
  }

  // A tuple of `value`, the same object as the last one made through `memo`
  // when the values are equal bit for bit.
  template <std::size_t N, class T>
  Object remembered(std::pair<std::array<std::uint64_t, N>, Object>& memo, const T& value) {
    const std::array<double, N> v = arr(value);
    std::array<std::uint64_t, N> bits;
    for (std::size_t i = 0; i < N; ++i) bits[i] = std::bit_cast<std::uint64_t>(v[i]);
    if (memo.second && bits == memo.first) return memo.second;
    Object made = tuple(value);
    if (made) memo = {bits, made};
    return made;
  }

  Object matrix(const core::Matrix& m) { return remembered(matrix_, m); }
  Object char_matrix(const core::Matrix& m) { return remembered(char_matrix_, m); }
  Object text_matrix(const std::optional<core::Matrix>& m) {
    return m ? remembered(text_matrix_, *m) : Object::borrow(Py_None);
  }
  Object ctm(const std::optional<core::Matrix>& m) { return m ? remembered(ctm_, *m) : Object::borrow(Py_None); }
  Object dir(const core::Point& p) { return remembered(dir_, p); }

  Object font(std::string_view name) {
    if (font_ && name == font_name_) return font_;
    font_ = new_str(name);
    font_name_ = name;
    return font_;
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    PyObject* obj = nullptr;
  };
  static constexpr std::size_t kInitialSlots = 256;

  static std::size_t hash(std::uint64_t bits) {
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    std::vector<std::size_t> filled;
    filled.reserve(filled_.size());
    for (std::size_t j : filled_) {
      std::size_t i = hash(old[j].bits) & mask;
      while (slots_[i].obj) i = (i + 1) & mask;
      slots_[i] = old[j];
      filled.push_back(i);
    }
    filled_.swap(filled);
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> filled_;  // slots holding a float, to clear them
  std::pair<std::array<std::uint64_t, 6>, Object> matrix_, char_matrix_, text_matrix_, ctm_;
  std::pair<std::array<std::uint64_t, 2>, Object> dir_;
  Object font_;
  std::string font_name_;
};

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

Object span_head(const SpanHead& h, bool raw, SharedValues& v) {
  Object d = new_dict(raw ? Shape::kRawSpan : Shape::kSpan);
  if (!d) return d;
  const bool ok = put(d.get(), kSize, v.number(h.size)) &&
                  put(d.get(), kFlags, new_int(static_cast<std::int32_t>(h.flags))) &&
                  put(d.get(), kFont, v.font(h.font)) &&
                  put(d.get(), kColor, new_int(static_cast<std::int32_t>(h.color))) &&
                  put(d.get(), kAscender, v.number(h.ascender)) && put(d.get(), kDescender, v.number(h.descender)) &&
                  put(d.get(), kOrigin, v.tuple(h.origin)) && put(d.get(), kBbox, v.tuple(core::normalized(h.bbox))) &&
                  put(d.get(), kDeclaredSize, v.number(h.declared_size)) &&
                  put(d.get(), kRenderedSize, v.number(h.size)) && put(d.get(), kMatrix, v.matrix(h.matrix)) &&
                  put(d.get(), kTextMatrix, v.text_matrix(h.text_matrix)) && put(d.get(), kCtm, v.ctm(h.ctm)) &&
                  put(d.get(), kDir, v.dir(h.dir)) && put(d.get(), kQuad, v.tuple(h.quad)) &&
                  put(d.get(), kSeq, new_uint(h.seq));
  return ok ? d : Object();
}

// The character dictionary; `c` is its text.
Object char_dict(Object c, const core::Point& origin, const core::Rect& bbox, const core::Matrix& matrix,
                 const core::Quad& quad, double rendered_size, std::uint64_t seq, bool synthetic, SharedValues& v) {
  Object d = new_dict(Shape::kChar);
  if (!d) return d;
  const bool ok = put(d.get(), kOrigin, v.tuple(origin)) && put(d.get(), kBbox, v.tuple(core::normalized(bbox))) &&
                  put(d.get(), kC, std::move(c)) && put(d.get(), kMatrix, v.char_matrix(matrix)) &&
                  put(d.get(), kQuad, v.tuple(quad)) && put(d.get(), kRenderedSize, v.number(rendered_size)) &&
                  put(d.get(), kSeq, new_uint(seq)) &&
                  put(d.get(), kSynthetic, Object::borrow(synthetic ? Py_True : Py_False));
  return ok ? d : Object();
}

// The character's text: its code point, a surrogate or a value past
// U+10FFFF shown as U+FFFD.
Object char_str(std::uint32_t c) {
  const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  return Object::steal(PyUnicode_FromOrdinal(scalar ? static_cast<int>(c) : 0xFFFD));
}

Object char_dict(const text::OutputChar& ch, SharedValues& v) {
  return char_dict(char_str(ch.c), ch.origin, ch.bbox, ch.matrix, ch.quad, ch.rendered_size, ch.seq, ch.synthetic, v);
}

Object span_dict(const text::OutputSpan& span, bool raw, SharedValues& v) {
  const bool with_chars = raw && !span.chars.empty();
  Object d = span_head(SpanHead{span.size, span.flags, span.font, span.color, span.ascender, span.descender,
                                span.origin, span.bbox, span.declared_size, span.matrix, span.text_matrix, span.ctm,
                                span.dir, span.quad, span.seq},
                       with_chars, v);
  if (!d) return d;
  bool ok = false;
  if (with_chars) {
    Object chars = Object::steal(PyList_New(static_cast<Py_ssize_t>(span.chars.size())));
    if (!chars) return chars;
    for (std::size_t i = 0; i < span.chars.size(); ++i) {
      Object c = char_dict(span.chars[i], v);
      if (!c) return Object();
      PyList_SetItem(chars.get(), static_cast<Py_ssize_t>(i), c.release());
    }
    ok = put(d.get(), kChars, chars);
  } else {
    // The raw form of a run without characters carries an empty text.
    ok = put(d.get(), kText, new_str(raw ? std::string_view() : std::string_view(span.text)));
  }
  return ok ? d : Object();
}

Object line_dict(Object spans, std::uint8_t wmode, const core::Point& dir, const core::Rect& bbox,
                 std::uint64_t number, std::uint64_t seq, SharedValues& v) {
  Object d = new_dict(Shape::kLine);
  if (!d) return d;
  const bool ok = put(d.get(), kSpans, spans) && put(d.get(), kWmode, new_uint(wmode)) &&
                  put(d.get(), kDir, v.dir(dir)) && put(d.get(), kBbox, v.tuple(core::normalized(bbox))) &&
                  put(d.get(), kNumber, new_uint(number)) && put(d.get(), kSeq, new_uint(seq));
  return ok ? d : Object();
}

Object line_dict(const text::OutputLine& line, bool raw, SharedValues& v) {
  v.new_line();
  Object spans = Object::steal(PyList_New(static_cast<Py_ssize_t>(line.spans.size())));
  if (!spans) return spans;
  for (std::size_t i = 0; i < line.spans.size(); ++i) {
    Object s = span_dict(line.spans[i], raw, v);
    if (!s) return Object();
    PyList_SetItem(spans.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return line_dict(std::move(spans), line.wmode, line.dir, line.bbox, line.number, line.seq, v);
}

// ---- straight from the text page's records ----

Object char_dict(const text::TextChar& ch, SharedValues& v) {
  return char_dict(char_str(ch.c), ch.origin, ch.bbox, ch.matrix(), ch.quad(), ch.rendered_size(), ch.seq,
                   ch.synthetic, v);
}

Object span_dict(const text::font_display::FontRun& run, bool raw, SharedValues& v) {
  const text::TextSpan& span = *run.span;
  const bool with_chars = raw && !run.chars.empty();
  Object d = span_head(SpanHead{run.rendered_size, span.flags, run.font, span.color, span.ascender, span.descender,
                                run.origin, run.bbox, span.declared_size, run.matrix, run.text_matrix, run.ctm,
                                span.dir, run.quad, run.seq},
                       with_chars, v);
  if (!d) return d;
  bool ok = false;
  if (with_chars) {
    Object chars = Object::steal(PyList_New(static_cast<Py_ssize_t>(run.chars.size())));
    if (!chars) return chars;
    for (std::size_t i = 0; i < run.chars.size(); ++i) {
      Object c = char_dict(run.chars[i], v);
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

Object line_dict(const text::TextLine& line, bool raw, bool subset_names, SharedValues& v) {
  v.new_line();
  Object spans = Object::steal(PyList_New(0));
  if (!spans) return spans;
  for (const auto& run : api::font_runs(line.spans, subset_names)) {
    Object s = span_dict(run, raw, v);
    if (!s || PyList_Append(spans.get(), s.get()) < 0) return Object();
  }
  return line_dict(std::move(spans), line.wmode, line.dir, line.bbox, line.number, line.seq, v);
}

// ---- from blocks already detailed into lines, spans and characters ----

// A collected block is read from its source block, a detailed one from its
// own lines.
Object text_block_dict(const text::OutputTextBlock& block, bool raw, bool subset_names, SharedValues& v) {
  Object d = new_dict(Shape::kTextBlock);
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
      if (!append(line_dict(line, raw, subset_names, v))) return Object();
  } else {
    for (const text::OutputLine& line : block.lines)
      if (!append(line_dict(line, raw, v))) return Object();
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
  SharedValues values;
  Object page = Object::steal(PyDict_New());
  if (!page) return py::fail();
  if (!put(page.get(), kWidth, new_float(width)) || !put(page.get(), kHeight, new_float(height)))
    return py::fail();
  Object list = Object::steal(PyList_New(0));
  if (!list) return py::fail();
  for (std::size_t i : order) {
    const text::OutputBlock& block = blocks[i];
    Object b = std::holds_alternative<text::OutputTextBlock>(block)
                   ? text_block_dict(std::get<text::OutputTextBlock>(block), raw, subset_names, values)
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

bool is_text_form(std::string_view option) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return option.size() == 4 &&
         std::equal(option.begin(), option.end(), "text", [&](char a, char b) { return lower(a) == b; });
}

py::Result<Object> sorted_text_output(const api::TextPage& textpage, std::uint32_t flags) {
  std::string text = py::without_gil([&] { return api::sorted_text(textpage, flags); });
  Object str = new_str(text);
  if (!str) return py::fail();
  return str;
}

py::Result<Object> page_text_output(const api::Page& page, std::string_view option,
                                    std::optional<std::uint32_t> flags, const api::TextPage* textpage, bool sort) {
  if (sort && is_text_form(option)) {
    const std::uint32_t f = flags.value_or(api::kTextFlags);
    if (textpage) return sorted_text_output(*textpage, f);
    std::string text = py::without_gil([&] { return api::sorted_page_text(page, f); });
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
