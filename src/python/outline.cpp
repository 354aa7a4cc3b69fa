/*
 * Exposes an outline item to Python as a read-only class. Most accessors read a field of the
 * item's entry, while `next` and `down` step to another item and give None where there is none.
 * Python code walks the tree by following `down` into the children and `next` along a level.
 */
#include "python/outline.h"

#include <Python.h>

#include <optional>
#include <string>

namespace pagewren::pyapi {

namespace {

using Self = const api::OutlineItem&;

std::string title(Self self) { return self.entry().title; }
std::int32_t page(Self self) { return self.entry().page; }
std::optional<std::string> uri(Self self) { return self.entry().uri; }
// Tests only that a URI is present, so an empty one still counts.
bool is_external(Self self) { return self.entry().uri.has_value(); }
bool is_open(Self self) { return self.entry().is_open; }
std::optional<api::OutlineItem> next(Self self) { return self.next(); }
std::optional<api::OutlineItem> down(Self self) { return self.down(); }

std::string outline_repr(Self self) {
  return "<pagewren._core.Outline title=" + self.quoted_title() + ">";
}

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::OutlineItem>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::OutlineItem>([] {
    // Static because the type keeps pointers into it; the empty entry ends it.
    static PyGetSetDef getset[] = {
        attribute<&title, "title", "The item's title.">(),
        attribute<&page, "page", "The 0-based target page, -1 when none.">(),
        attribute<&uri, "uri", "The URI of a URI action, else None.">(),
        attribute<&is_external, "is_external", "Whether the item has a URI.">(),
        attribute<&is_open, "is_open", "False when the item is shown collapsed.">(),
        attribute<&next, "next", "The next item at the same level, or None.">(),
        attribute<&down, "down", "The first child item, or None.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.Outline",
        .doc = "One outline (bookmark) item, read-only; made by Document.outline.",
        .getset = getset,
        .slots = {repr<&outline_repr>()},
    };
  });
}
