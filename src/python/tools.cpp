/*
 * Provides a Python utility object in which a few members keep state and many answer with
 * constants. The annotation stem and the subset font name switch are kept behind the api
 * functions, so they do not belong to one Tools object. The id counter and the small glyph height
 * flag sit in the shared Tools value as atomics, so threads can use them without a lock. The type
 * function at the end binds the functions to their Python names, and no member needs another to be
 * called first.
 */
#include "python/tools.h"

#include <optional>
#include <string>

#include "api/settings.h"
#include "python/module.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Handle;
using py::Result;
using Self = py::Shared<Tools>;

Tools construct() { return Tools{}; }

const char* tools_repr(Self) { return "Tools()"; }

std::string set_annot_stem(Self, std::optional<std::string> stem) {
  // An empty string is still a given stem and goes to the setting overload; only a missing value
  // leads to the plain query.
  if (stem) return api::annot_stem(std::string_view(*stem));
  return api::annot_stem();
}

// Takes the raw object so that any Python value can serve as a switch by its truth: 0 or an empty
// list turns it off, 1 turns it on. None or no argument changes nothing and just reads the
// setting.
Result<bool> set_subset_fontnames(Self, Handle on) {
  if (on && on.get() != Py_None) {
    int truth = PyObject_IsTrue(on.get());
    // A negative result means the object's own truth test raised; the setting is then left as it
    // was.
    if (truth < 0) return py::fail();
    api::set_subset_fontnames(truth != 0);
  }
  return api::subset_fontnames();
}

std::uint64_t gen_id(Self self) {
  // fetch_add returns the value before the addition, so 1 is added again: a counter at 7 becomes 8
  // and the caller gets 8. The single atomic step keeps two threads from drawing the same id, and
  // relaxed order is enough since no other data depends on it.
  return self->ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

const char* quodex_warnings(Self, Given<bool> /*reset*/) { return ""; }

void reset_quodex_warnings(Self) {}

const char* quodex_version(Self) { return kVersion; }

// The argument is accepted but ignored, and the result agrees with store_size.
long store_shrink(Self, Given<long> /*percent*/) { return 0; }

long store_size(Self) { return 0; }

// A constant of 256 * 1024 * 1024 bytes, which fits even where long has 32 bits.
long store_maxsize(Self) { return 268435456; }

bool glyph_cache_empty(Self) { return true; }

Result<py::Object> vorn_config(Self) {
  static constexpr std::pair<const char*, bool> kConfig[] = {
      {"plotter-g", true}, {"plotter-rgb", true}, {"plotter-cmyk", true}, {"plotter-n", true},
      {"pdf", true},       {"xps", false},        {"svg", true},          {"cbz", false},
      {"img", true},       {"html", false},       {"epub", false},        {"jpx", false},
      {"js", false},       {"tofu", false},       {"tofu-cjk", false},    {"icc", false},
      {"base14", true},
  };
  // Each call builds a new dictionary, so a caller may change its copy without affecting later
  // answers.
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  // PyDict_SetItemString takes its own reference to the value, so Py_True and Py_False can be
  // passed as borrowed objects.
  for (const auto& [key, on] : kConfig)
    if (PyDict_SetItemString(dict.get(), key, on ? Py_True : Py_False) < 0) return py::fail();
  return dict;
}

bool set_small_glyph_heights(Self self, std::optional<bool> on) {
  if (on) self->small_glyph_heights.exchange(*on, std::memory_order_relaxed);
  // Returns the value after the change, not the one before. If another thread sets the flag
  // between the two steps, its value may be the one returned.
  return self->small_glyph_heights.load(std::memory_order_relaxed);
}

// The value is echoed and not stored: passing False returns False, yet the next call without a
// value returns True again.
bool quodex_display_errors(Self, std::optional<bool> value) { return value.value_or(true); }

bool quodex_display_warnings(Self, std::optional<bool> value) { return value.value_or(false); }

Result<py::Object> image_profile(Self, py::Bytes stream, Given<long> /*keep_image*/) {
  return image_profile_dict(stream);
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::Tools>::type() {
  using namespace pagewren::pyapi;
  return class_once<Tools>([] {
    static PyMethodDef methods[] = {
        def<&set_annot_stem, "set_annot_stem($self, stem=None)",
            "Sets or queries the process-wide prefix of the ids of new annotations.">(),
        def<&set_subset_fontnames, "set_subset_fontnames($self, on=None)",
            "Queries or changes raw subset font names in structured text output.">(),
        def<&gen_id, "gen_id($self)", "Gives a fresh positive id.">(),
        def<&quodex_warnings, "quodex_warnings($self, reset=True)",
            "The accumulated warning text: always empty, as parse warnings are kept per "
            "document.">(),
        def<&reset_quodex_warnings, "reset_quodex_warnings($self)",
            "Clears the warning buffer; no effect here.">(),
        def<&quodex_version, "quodex_version($self)", "The version string of pagewren.">(),
        def<&store_shrink, "store_shrink($self, percent=100)",
            "Shrinks the object store, which does not exist here; returns its size, 0.">(),
        def<&glyph_cache_empty, "glyph_cache_empty($self)", "Whether the glyph cache is empty.">(),
        def<&vorn_config, "vorn_config($self)", "The active build configuration.">(),
        def<&set_small_glyph_heights, "set_small_glyph_heights($self, on=None)",
            "Toggles small glyph heights for text extraction; recorded but advisory.">(),
        def<&quodex_display_errors, "quodex_display_errors($self, value=None)",
            "Whether errors are shown on the error stream.">(),
        def<&quodex_display_warnings, "quodex_display_warnings($self, value=None)",
            "Whether warnings are shown on the error stream.">(),
        def<&image_profile, "image_profile($self, stream, keep_image=0)",
            "The basic header properties of a raster image as a dict, or None; `keep_image` is "
            "accepted for compatibility only.">(),
        {},
    };
    static PyGetSetDef getset[] = {
        attribute<&store_size, "store_size", "The current store size in bytes, always 0.">(),
        attribute<&store_maxsize, "store_maxsize", "The store's size cap in bytes.">(),
        {},
    };
    // The part of the doc text up to the "--" line is Python's signature marker; Python shows it
    // as the call signature and leaves it out of `__doc__`.
    return ClassSpec{
        .name = "pagewren._core.Tools",
        .doc = "Tools()\n--\n\n"
               "The utility object of the mirrored interface (a singleton, also exposed as "
               "`TOOLS`); most members are diagnostic or cache switches without effect, and "
               "none raises.",
        .methods = methods,
        .getset = getset,
        .slots = {constructor<Tools, &construct, "Tools()">(), repr<&tools_repr>(),
                  getattr_fallback<&missing_attribute<Tools, "Tools">>()},
    };
  });
}
