// The DisplayList class: length, representation, rect, get_pixmap,
// get_textpage and run; the replay hooks are in replay.cpp. Python code
// cannot construct one; Page.get_displaylist makes them.
#include "python/display_list.h"

#include <charconv>
#include <string>

#include "python/errors.h"
#include "python/geometry.h"
#include "python/pixmap.h"
#include "python/render_args.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Self = py::Shared<PyDisplayList>;

// The shortest decimal text that reads back as `v`, without exponent and
// without a forced fraction: 612.0 as 612, 595.28 as 595.28, -0.0 as -0.
std::string shortest(double v) {
  // Large enough for every finite double in fixed notation: 1e308 takes 309 characters, and the
  // smallest positive value, about 5e-324, takes 326.
  char buf[512];
  auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (done.ec != std::errc()) return std::to_string(v);
  // to_chars writes no terminating null, so the end of the text comes from done.ptr.
  return std::string(buf, done.ptr);
}

// The recorded page as displayed: (0, 0, width, height) of its crop box
// turned by its rotation, as Page.rect() gives it.
core::Rect page_rect(const api::DisplayList& list) { return core::PageSpace::of(list.rect, list.rotation).extent(); }

// A 612 by 792 crop box turned by 90 degrees, with 40 recorded operations, reads
// DisplayList(rect=(0, 0, 792, 612), ops=40).
std::string displaylist_repr(Self self) {
  const core::Rect r = page_rect(*self->list);
  return "DisplayList(rect=(" + shortest(r.x0) + ", " + shortest(r.y0) + ", " + shortest(r.x1) + ", " +
         shortest(r.y1) + "), ops=" + std::to_string(self->list->ops.size()) + ")";
}

// Counts the recorded operations. Python also uses the length for truth tests, so a recording with
// no operations is false in an `if`.
std::size_t displaylist_len(Self self) { return self->list->ops.size(); }

core::Rect rect(Self self) { return page_rect(*self->list); }

Result<api::ApiPixmap> displaylist_get_pixmap_nogil(const api::DisplayList& list, const api::RenderOptions& options) {
  // Collected as plain strings because Python warnings cannot be issued while the interpreter lock
  // is released; they are raised as warnings once rendering is over.
  std::vector<std::string> notes;
  auto pm = py::without_gil([&] { return api::display_list_pixmap(list, options, &notes); });
  if (!pm) return api_error_to_pyerr(std::move(pm.error()));
  // Fails when a warning filter turns the warning into an exception; the finished pixmap is then
  // discarded.
  if (!warn_runtime(notes)) return py::fail();
  return std::move(*pm);
}

Result<py::Object> get_pixmap(Self self, std::optional<core::Matrix> matrix, std::optional<double> dpi,
                              py::Handle colorspace, Given<bool> alpha, std::optional<core::Rect> clip) {
  // Python arguments are converted here, while the lock is held, so that rendering works on plain
  // C++ options alone.
  auto options = parse_render_options(matrix, dpi, colorspace.get(), alpha.value_or(false), clip);
  if (!options) return py::fail();
  auto pm = displaylist_get_pixmap_nogil(*self->list, *options);
  if (!pm) return py::fail();
  // Computed from the same box, rotation and options as the rendering, so that the origin stored
  // with the pixmap matches its pixels.
  const api::PixmapOrigin origin = api::pixmap_origin(self->list->rect, self->list->rotation, *options);
  return wrap_pixmap(std::move(*pm), origin.x, origin.y);
}

// Calls `module`.`name`(args...); the result, or null with the error set.
template <class... A>
Result<py::Object> call_companion(const char* module, const char* name, A... args) {
  py::Object mod = py::Object::steal(PyImport_ImportModule(module));
  if (!mod) return py::fail();
  py::Object fn = py::Object::steal(PyObject_GetAttrString(mod.get(), name));
  if (!fn) return py::fail();
  // The null marks the end of the argument list, so a null among `args` would cut it short. The
  // call borrows the arguments; the caller must keep them alive until it returns.
  py::Object result = py::Object::steal(PyObject_CallFunctionObjArgs(fn.get(), args..., nullptr));
  if (!result) return py::fail();
  return result;
}

Result<py::Object> get_textpage(Self self, Given<std::int32_t> flags) {
  // The cast keeps the bit pattern, so -1 becomes a value with all 32 bits set.
  const auto f = static_cast<std::uint32_t>(flags.value_or(3));
  const api::DisplayList& list = *self->list;
  api::TextPage text = py::without_gil([&] { return api::display_list_textpage(list, f); });
  // The native page is kept together with its flags and the recording's images, then handed to the
  // Python class TextPage, whose instance is what the caller receives.
  auto native = py::create<PyTextPage>(PyTextPage{std::move(text), DisplayListBacking{f, list.images}});
  if (!native) return py::fail();
  return call_companion("pagewren.document", "TextPage", native->get());
}

Result<py::None> run(Self self, py::Handle dw, py::Handle m, py::Handle area) {
  // The companion function needs a Python object, while `self` is only a borrow of the C++ value.
  // The new object shares the same recording, so no operations are copied.
  auto again = py::create<PyDisplayList>(PyDisplayList{self->list});
  if (!again) return py::fail();
  // `dw`, `m` and `area` go through unconverted. An exception from the callback code reaches the
  // caller; a normal return value is dropped.
  auto result = call_companion("pagewren.replay", "_run", again->get(), dw.get(), m.get(), area.get());
  if (!result) return py::fail();
  return py::None{};
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyDisplayList>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyDisplayList>([] {
    // Built once from two sources, then left unchanged: the type keeps the pointer from
    // methods.data(), which a later push_back could invalidate.
    static std::vector<PyMethodDef> methods = [] {
      std::vector<PyMethodDef> all = {
          def<&get_pixmap, "get_pixmap($self, *, matrix=None, dpi=None, colorspace=None, alpha=False, clip=None)",
              "Replays the recorded drawing calls into a new Pixmap. Same keyword arguments as "
              "`Page.get_pixmap`, `clip` in page space.">(),
          def<&get_textpage, "get_textpage($self, flags=3)",
              "Creates a usable public TextPage from the recorded semantic snapshot.">(),
          def<&run, "run($self, dw, m, area)",
              "pagewren callback extension; native device handles are intentionally unsupported.">(),
      };
      for (const PyMethodDef& m : displaylist_replay_methods()) all.push_back(m);
      // Must come after the replay methods, since Python stops reading the table at the first
      // empty entry.
      all.push_back({});
      return all;
    }();
    static PyGetSetDef getset[] = {
        attribute<&rect, "rect", "The recorded page as displayed, `(0, 0, width, height)`, as Page.rect() gives it.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren.DisplayList",
        .doc = "A recorded, replayable page render. Built by\n`page.get_displaylist()`; replay with "
               "`dl.get_pixmap(...)`.",
        .methods = methods.data(),
        .getset = getset,
        .slots = {repr<&displaylist_repr>(), length<&displaylist_len>(),
                  getattr_fallback<&missing_attribute<PyDisplayList, "DisplayList">>()},
    };
  });
}
