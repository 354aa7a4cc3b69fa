// The replay event stream as Python objects (ReplayEvent and its payload
// mapping) and the three replay hooks: DisplayList._replay_prepare,
// DisplayList._replay_textpage and Pixmap._replay_pixmap.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "api/text_assembly.h"
#include "python/dicts.h"
#include "python/display_list.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/pixmap.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

using py::Object;
using py::Result;
using api::replay::EventKind;
using api::replay::ReplayEvent;
using Event = const PyReplayEvent&;

// Adopts a new reference. A null means the failing call has already set the Python error, which is
// passed on as is.
Result<Object> owned(PyObject* o) {
  if (!o) return py::fail();
  return Object::steal(o);
}

// ---------------------------------------------------------------------------
// Payload values

PyObject* point(core::Point p) { return py::to_python(p); }

// A tuple of converted items (new references, null after a failure; all
// stolen).
template <std::size_t N>
PyObject* tuple_n(std::array<PyObject*, N> items) {
  return py::detail::tuple_of(items);
}

// Each item becomes a tuple that begins with its tag. A line takes two points and a curve four; a
// rectangle flattens its two stored points, so (1, 2) and (3, 4) become "re" with the numbers 1,
// 2, 3, 4.
PyObject* path_to_py(const std::vector<api::PathItem>& items) {
  return tuple_of(items, [](const api::PathItem& item) -> PyObject* {
    const auto& p = item.points;
    if (item.kind == content::interp::kItemLine) {
      return tuple_n(std::array<PyObject*, 3>{lossy_str("l"), point(p[0]), point(p[1])});
    }
    if (item.kind == content::interp::kItemCurve) {
      return tuple_n(
          std::array<PyObject*, 5>{lossy_str("c"), point(p[0]), point(p[1]), point(p[2]), point(p[3])});
    }
    // Everything that is neither a line nor a curve ends here as a rectangle, so a further item
    // kind would need its own branch above.
    return tuple_n(std::array<PyObject*, 2>{
        lossy_str("re"), py::to_python(std::array<double, 4>{p[0].x, p[0].y, p[1].x, p[1].y})});
  });
}

// The glyph box (x0, y0, x1, y1) mapped by `m`, corners (xmin, ymin),
// (xmax, ymin), (xmin, ymax), (xmax, ymax).
std::array<double, 8> glyph_quad(const std::array<double, 4>& box, const core::Matrix& m) {
  // Sorting the edges keeps the promised corner order even when the box was recorded with swapped
  // edges. Box (5, 0, 1, 2) gives x0 = 1 and x1 = 5, so with an identity matrix the result is 1,
  // 0, 5, 0, 1, 2, 5, 2.
  const double x0 = std::min(box[0], box[2]), x1 = std::max(box[0], box[2]);
  const double y0 = std::min(box[1], box[3]), y1 = std::max(box[1], box[3]);
  std::array<double, 8> out{};
  std::size_t i = 0;
  // Each corner is mapped on its own, so a rotated or skewed glyph keeps its true quad instead of
  // an upright bounding box. Four corners at two values each fill the eight slots exactly.
  for (core::Point c : {core::Point{x0, y0}, core::Point{x1, y0}, core::Point{x0, y1}, core::Point{x1, y1}}) {
    const core::Point q = core::transform(m, c);
    out[i++] = q.x;
    out[i++] = q.y;
  }
  return out;
}

PyObject* glyphs_to_py(const api::display::Text& text) {
  const auto& glyphs = text.glyphs;
  // The tuple is made at full length and filled by index. If an item fails, the owning Object
  // frees the tuple together with the items already set.
  Object tuple = Object::steal(PyTuple_New(static_cast<Py_ssize_t>(glyphs.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const auto& g = glyphs[i];
    // matrices and glyph_ids run parallel to the glyphs but may be shorter. With three glyphs and
    // two matrices, the third glyph takes its matrix from trm; a glyph past the end of glyph_ids
    // gets None as its id.
    const core::Matrix m = i < text.matrices.size() ? text.matrices[i] : glyphs.trm(g);
    const std::array<double, 2> origin = glyphs.origin(g);
    PyObject* value = i < text.glyph_ids.size() ? py::to_python(text.glyph_ids[i]) : Py_NewRef(Py_None);
    PyObject* item = tuple_n(std::array<PyObject*, 6>{
        lossy_str(glyphs.text(g)), py::to_python(g.code), value, py::to_python(origin),
        py::to_python(glyph_quad(glyphs.glyph_box(g), m)), py::to_python(m)});
    // tuple_n has consumed all six references by now, even after a failure, so nothing has to be
    // released here.
    if (!item) return nullptr;
    // PyTuple_SetItem steals the reference to the item.
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

// An Integer entry of the dictionary (under `key`, else `alternate`), or
// None.
PyObject* integer_entry(const core::Dictionary& d, const char* key, const char* alternate = nullptr) {
  // The alternate key is tried only when the first is absent. A first key that holds something
  // other than an integer gives None without a look at the alternate.
  const core::PdfObject* v = d.get(key);
  if (v == nullptr && alternate != nullptr) v = d.get(alternate);
  if (v != nullptr && v->is_int()) return py::to_python(*v->as_int());
  return Py_NewRef(Py_None);
}

PyObject* optional_rect(const std::optional<core::Rect>& r) { return r ? py::to_python(*r) : Py_NewRef(Py_None); }

// The kind-specific values of one event, as recorded (not transformed).
bool fill_payload(PyObject* d, const ReplayEvent& e) {
  const api::DisplayList& list = *e.recording;
  // An event without an operation index belongs to no single operation. It reports the list's
  // rectangle and the area, and must return before ops is indexed.
  if (!e.op_index) {
    // The && chain stops at the first failed put, and the false makes payload return the Python
    // error that is pending. The same holds for every branch below.
    return put<"op_index">(d, Py_NewRef(Py_None)) && put<"source_rect">(d, py::to_python(list.rect)) &&
           put<"area">(d, optional_rect(e.area));
  }
  const std::uint64_t index = *e.op_index;
  if (!put<"op_index">(d, py::to_python(index))) return false;
  // The index is used directly, so it must come from the very recording the event refers to.
  const api::DisplayOp& op = list.ops[index];
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        // The branch is chosen at compile time for each operation type. Save and Restore store no
        // depth that is read here; the depth comes from the event, as it does for Clip.
        if constexpr (std::is_same_v<V, api::display::Save> || std::is_same_v<V, api::display::Restore>) {
          return put<"depth">(d, py::to_python(e.depth));
        } else if constexpr (std::is_same_v<V, api::display::Fill>) {
          return put<"path">(d, path_to_py(v.items)) && put<"close">(d, py::to_python(v.closed)) &&
                 put<"color">(d, py::to_python(v.color)) && put<"alpha">(d, py::to_python(v.alpha)) &&
                 put<"even_odd">(d, py::to_python(v.even_odd));
        } else if constexpr (std::is_same_v<V, api::display::Stroke>) {
          return put<"path">(d, path_to_py(v.items)) && put<"close">(d, py::to_python(v.closed)) &&
                 put<"color">(d, py::to_python(v.color)) && put<"alpha">(d, py::to_python(v.alpha)) &&
                 put<"width">(d, py::to_python(v.line_width)) && put<"ctm">(d, py::to_python(v.ctm)) &&
                 put<"dashes">(d, lossy_str(v.dashes));
        } else if constexpr (std::is_same_v<V, api::display::Clip>) {
          return put<"path">(d, path_to_py(v.items)) &&
                 put<"even_odd">(d, py::to_python(v.rule == content::interp::kClipEvenOdd)) &&
                 put<"depth">(d, py::to_python(e.depth));
        } else if constexpr (std::is_same_v<V, api::display::Text>) {
          // The run is named after the font of its first glyph; a run without glyphs has None.
          PyObject* font = v.glyphs.empty() ? Py_NewRef(Py_None) : lossy_str(v.glyphs.font(v.glyphs.front()));
          // resource_id is the operation's index again, the same number that payload_part passes
          // to its query.
          return put<"glyphs">(d, glyphs_to_py(v)) && put<"font_name">(d, font) &&
                 put<"resource_id">(d, py::to_python(index)) && put<"fill_color">(d, py::to_python(v.fill_color)) &&
                 put<"stroke_color">(d, py::to_python(v.stroke_color)) && put<"alpha">(d, py::to_python(v.alpha)) &&
                 put<"render_mode">(d, py::to_python(v.render_mode)) &&
                 put<"stroke_width">(d, py::to_python(v.line_width)) && put<"ctm">(d, py::to_python(v.matrix));
        } else if constexpr (std::is_same_v<V, api::display::Image>) {
          // Width and height come from the image's dictionary, under the full key or the short one
          // that PDF allows for inline images.
          return put<"ctm">(d, py::to_python(v.ctm)) && put<"alpha">(d, py::to_python(v.alpha)) &&
                 put<"fill_color">(d, py::to_python(v.fill_color)) && put<"resource_id">(d, py::to_python(index)) &&
                 put<"width">(d, integer_entry(v.dict, "Width", "W")) &&
                 put<"height">(d, integer_entry(v.dict, "Height", "H"));
        } else {
          // The last branch takes every type not named above, so a new operation type has to offer
          // ctm, alpha and dict or get its own branch.
          return put<"ctm">(d, py::to_python(v.ctm)) && put<"alpha">(d, py::to_python(v.alpha)) &&
                 put<"resource_id">(d, py::to_python(index)) &&
                 put<"shading_type">(d, integer_entry(v.dict, "ShadingType"));
        }
      },
      op);
}

// ---------------------------------------------------------------------------
// ReplayEvent attributes

std::string_view kind(Event self) { return api::replay::kind_name(self.event.kind); }
std::uint64_t sequence(Event self) { return self.event.sequence; }
core::Matrix matrix(Event self) { return self.event.matrix; }
std::optional<core::Rect> bounds(Event self) { return self.event.bounds; }

// Builds a fresh dictionary at every read and returns only a read-only proxy of it. The proxy
// keeps the dictionary alive after the local reference goes, and nobody else holds one that could
// change it.
Result<Object> payload(Event self) {
  Object dict = Object::steal(PyDict_New());
  if (!dict || !fill_payload(dict.get(), self.event)) return py::fail();
  return owned(PyDictProxy_New(dict.get()));
}

// One of the two parts of a font or image payload.
enum class Part { Bytes, Format };

// One body serves four attributes: the query picks font or image, and the part picks bytes or
// format. Each attribute runs the query for itself, so reading both parts runs it twice.
template <auto Query, Part P>
Result<Object> payload_part(Event self) {
  if (!self.event.op_index) return Object::borrow(Py_None);
  auto found = Query(*self.event.recording, *self.event.op_index);
  // The outer layer tells a failed query, which is raised; the inner one tells that the operation
  // has no such payload, which is None.
  if (!found) return api_error_to_pyerr(std::move(found.error()));
  if (!*found) return Object::borrow(Py_None);
  const api::Payload& p = **found;
  if constexpr (P == Part::Bytes) {
    // The length is passed explicitly, so zero bytes inside the data survive. Python gets its own
    // copy.
    return owned(PyBytes_FromStringAndSize(p.bytes.data(), static_cast<Py_ssize_t>(p.bytes.size())));
  } else {
    return owned(lossy_str(p.format));
  }
}

// ---------------------------------------------------------------------------
// The hooks of DisplayList

using Self = py::Shared<PyDisplayList>;

// Builds the whole event stream first and wraps it afterwards, so an error in the recording or the
// arguments is raised before any Python event exists.
Result<Object> replay_prepare(Self self, std::optional<core::Matrix> matrix, std::optional<core::Rect> area) {
  auto events = api::replay::build_events(self->list, matrix, area);
  if (!events) return api_error_to_pyerr(std::move(events.error()));
  // The pause lasts until the function returns and so covers the list and every event made for it.
  py::GcPause pause;
  Object list = Object::steal(PyList_New(static_cast<Py_ssize_t>(events->size())));
  if (!list) return py::fail();
  for (std::size_t i = 0; i < events->size(); ++i) {
    // Each event is moved out of the vector, so the vector's entries are spent once wrapped.
    auto event = py::create<PyReplayEvent>(PyReplayEvent{std::move((*events)[i])});
    if (!event) return py::fail();
    // PyList_SetItem steals the reference, hence release(). On an early return the list frees the
    // events already placed in it.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), event->release());
  }
  return list;
}

// Has three outcomes: an error, an empty optional when there is no layout, and the extended
// snapshot. The list and the target are plain references, so the caller must keep both alive
// during the call.
api::Result<std::optional<api::TextPageSnapshot>> displaylist_replay_textpage_nogil(
    const api::DisplayList& list, const PyTextPage& target, std::uint32_t flags,
    const std::optional<core::Matrix>& matrix, const std::optional<core::Rect>& area) {
  // The body runs without the interpreter lock and must not touch Python objects. Errors therefore
  // travel as facade errors, and replay_textpage raises them once the lock is held again.
  return py::without_gil([&]() -> api::Result<std::optional<api::TextPageSnapshot>> {
    auto selection = api::replay::build_selection(list, matrix, area);
    if (!selection) return api::fail(std::move(selection.error()));
    const core::Matrix m = matrix.value_or(core::Matrix{});
    // The layout area is the target's own size, placed at the origin.
    const core::Rect page{0, 0, target.text.width, target.text.height};
    auto laid = api::replay_textpage(list, *selection, flags, m, page);
    // A missing layout raises nothing; the empty optional reaches Python as None.
    if (!laid) return std::optional<api::TextPageSnapshot>{};
    // The new text is added to a snapshot, so the target page itself stays as it was. The snapshot
    // is taken only after the layout has succeeded, which spares the copy otherwise.
    auto snapshot = snapshot_textpage(target);
    if (!snapshot) return api::fail(std::move(snapshot.error()));
    api::extend(*snapshot, std::move(*laid), list.images, flags, api::textpage_transform(list, m));
    return std::optional<api::TextPageSnapshot>(std::move(*snapshot));
  });
}

Result<std::optional<PyTextPage>> replay_textpage(Self self, PyTextPage* target, std::int32_t flags,
                                                  std::optional<core::Matrix> matrix, std::optional<core::Rect> area) {
  // The flags arrive signed and keep their bit pattern in the cast: -1 becomes 4294967295, with
  // every bit set.
  auto extended =
      displaylist_replay_textpage_nogil(*self->list, *target, static_cast<std::uint32_t>(flags), matrix, area);
  if (!extended) return api_error_to_pyerr(std::move(extended.error()));
  if (!*extended) return std::optional<PyTextPage>{};
  return std::optional<PyTextPage>(assembled_textpage(std::move(**extended)));
}

// ---------------------------------------------------------------------------
// Pixmap._replay_pixmap

// What the replay read of its target, to check at commit time that nothing
// changed meanwhile.
struct TargetState {
  std::int64_t x = 0, y = 0;
  std::int32_t xres = 0, yres = 0;
  api::ApiPixmap raster;  // shares the target's samples
};

// Samples are compared by address and size, not by content. `then` still holds its share of them,
// so the old buffer cannot be freed and its address cannot turn up again for a different one.
bool unchanged(const PyPixmap& now, const TargetState& then) {
  const api::ApiPixmap& a = now.raster;
  const api::ApiPixmap& b = then.raster;
  return a.bytes().data() == b.bytes().data() && a.bytes().size() == b.bytes().size() && now.x == then.x &&
         now.y == then.y && now.xres == then.xres && now.yres == then.yres && a.width == b.width &&
         a.height == b.height && a.stride == b.stride && a.n == b.n && a.colorspace == b.colorspace &&
         a.alpha == b.alpha;
}

// Draws from the saved state and returns a new raster. The live target is not touched, which is
// what allows other threads to run meanwhile.
api::Result<api::ApiPixmap> pixmap_replay_nogil(const api::DisplayList& list, const std::optional<core::Matrix>& matrix,
                                                const std::optional<core::Rect>& area, const TargetState& target) {
  return py::without_gil([&]() -> api::Result<api::ApiPixmap> {
    auto selection = api::replay::build_selection(list, matrix, area);
    if (!selection) return api::fail(std::move(selection.error()));
    return api::replay_pixmap(list, target.raster, matrix.value_or(core::Matrix{}), target.x, target.y, *selection);
  });
}

// Clears a replay flag on every way out.
struct BusyClaim {
  // Empty until the claim has succeeded, so a refused call does not clear the flag of the replay
  // that is still running. The shared pointer keeps the flag alive.
  std::shared_ptr<std::atomic<bool>> flag;
  ~BusyClaim() {
    // The release store pairs with the acquiring exchange in replay_pixmap, so the next claimant
    // sees what this replay wrote.
    if (flag) flag->store(false, std::memory_order_release);
  }
};

// Takes its own borrows (not the frame's): a shared one to read the target,
// none while drawing, an exclusive one to commit.
Result<py::None> replay_pixmap(PyObject* self, PyDisplayList* record, std::optional<core::Matrix> matrix,
                               std::optional<core::Rect> area) {
  // Holds its own share of the recording, which has to last while the interpreter lock is
  // released.
  const api::SharedDisplayList list = record->list;
  // Declared before the borrows below and so destroyed after them: the exclusive borrow ends
  // first, and only then may another replay start.
  BusyClaim claim;
  TargetState state;
  {
    // This shared borrow ends with the block. Were it still held, the exclusive one below would
    // conflict with it.
    auto target = py::Shared<PyPixmap>::acquire(self);
    if (!target) return py::fail();
    const std::shared_ptr<std::atomic<bool>>& busy = (*target)->replay_busy;
    bool expected = false;
    // Test and set happen in one step, so of two threads only one turns false into true. The other
    // gets the RuntimeError, as does a pixmap without a flag.
    if (!busy || !busy->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return py::raise(PyExc_RuntimeError, "target Pixmap is already running");
    }
    claim.flag = busy;
    state = TargetState{(*target)->x, (*target)->y, (*target)->xres, (*target)->yres, (*target)->raster};
  }
  // The pixmap is unborrowed while this runs, so Python code may change it. That is why the state
  // is compared again before the commit.
  auto drawn = pixmap_replay_nogil(*list, matrix, area, state);
  // The borrow is taken before the drawing result is looked at, so if both failed, the borrow's
  // error is the one raised.
  auto target = py::Exclusive<PyPixmap>::acquire(self);
  if (!target) return py::fail();
  if (!drawn) return api_error_to_pyerr(std::move(drawn.error()));
  // On a mismatch the drawn raster is dropped and the target keeps its newer content. Only the
  // raster is replaced on success; position and resolution stay.
  if (!unchanged(**target, state)) return py::raise(PyExc_RuntimeError, "target Pixmap changed during replay");
  (*target)->raster = std::move(*drawn);
  return py::None{};
}

}  // namespace

std::vector<PyMethodDef> displaylist_replay_methods() {
  using py::def;
  return {
      def<&replay_prepare, "_replay_prepare($self, matrix, area)", "">(),
      def<&replay_textpage, "_replay_textpage($self, target, flags, matrix, area)", "">(),
  };
}

std::vector<PyMethodDef> pixmap_replay_methods() {
  using py::def;
  return {
      def<&replay_pixmap, "_replay_pixmap($self, record, matrix, area)",
          "Stages raster work without holding a target borrow and commits once.">(),
  };
}

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyReplayEvent>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyReplayEvent>([] {
    // The table is static because Python's attribute descriptors keep pointing into it for as long
    // as the type exists. The empty last entry marks its end.
    static PyGetSetDef getset[] = {
        attribute<&kind, "kind", "The event's kind.">(),
        attribute<&sequence, "sequence", "The event's position in the stream, from 0.">(),
        attribute<&matrix, "matrix", "The stream's transform from page space to replay space.">(),
        attribute<&bounds, "bounds", "The operation's box in replay space, or None.">(),
        attribute<&payload_part<&api::font_payload, Part::Bytes>, "font_buffer",
                  "The embedded font program of a text event, or None.">(),
        attribute<&payload_part<&api::font_payload, Part::Format>, "font_format",
                  "The format of that font program, or None.">(),
        attribute<&payload_part<&api::image_payload, Part::Bytes>, "image_bytes",
                  "The image of an image event, or None.">(),
        attribute<&payload_part<&api::image_payload, Part::Format>, "image_format",
                  "The format of those bytes, or None.">(),
        attribute<&payload, "payload", "The event's recorded values, a read-only mapping.">(),
        {},
    };
    return ClassSpec{.name = "pagewren.ReplayEvent", .doc = nullptr, .getset = getset};
  });
}
