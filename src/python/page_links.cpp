// The Page members over link annotations, and the Link class. All run with
// the interpreter lock held.
#include <Python.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "api/page.h"
#include "api/structure.h"
#include "python/dicts.h"
#include "python/errors.h"
#include "python/link.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using py::Handle;
using py::Result;
using Links = std::shared_ptr<const std::vector<api::LinkInfo>>;

// The numbers are part of the Python interface: they appear in the get_links dicts and in
// Link.kind, and insert_link accepts 1 and 2. Renumbering them would break callers.
enum LinkKind : int { kNone = 0, kGoto = 1, kUri = 2 };

// A target that is neither Goto nor Uri gives 0 instead of an error, so such links are still
// listed. get_links and the Link class both use this function and so agree on the kind.
int kind_of(const api::LinkInfo& l) {
  if (std::holds_alternative<edit::links::Goto>(l.target)) return kGoto;
  if (std::holds_alternative<edit::links::Uri>(l.target)) return kUri;
  return kNone;
}

// Builds a fresh dict for each link. A link of kind 0 gets neither "page" nor "uri", so callers
// have to look at "kind" before reading either key.
Result<py::Object> get_links(const api::Page& self) {
  const std::vector<api::LinkInfo> links = api::get_links(self);
  // Fetched once before the loop, so the rectangles of one result are all converted with the same
  // page geometry.
  const core::PageSpace space = api::page_space(self);
  // The callback returns a new reference, or null once a Python call has failed. `d` owns the dict
  // until then, so an early return also frees a half-filled one.
  py::Object list = py::Object::steal(list_of(links, [&space](const api::LinkInfo& l) -> PyObject* {
    py::Object d = py::Object::steal(PyDict_New());
    if (!d) return nullptr;
    const int kind = kind_of(l);
    // The new value is passed on without a null check or a later decref here, so put is relied on
    // to take it over and to report a null as failure. The same goes for the other entries.
    if (!put<"kind">(d.get(), PyLong_FromLong(kind))) return nullptr;
    if (const auto* g = std::get_if<edit::links::Goto>(&l.target)) {
      if (!put<"page">(d.get(), PyLong_FromLong(g->page))) return nullptr;
    } else if (const auto* u = std::get_if<edit::links::Uri>(&l.target)) {
      if (!put<"uri">(d.get(), py::to_python(u->uri))) return nullptr;
    }
    // "from" in page space; Link.rect keeps /Rect as stored.
    const std::array<double, 4> from = api::link_rect_in_page_space(space, l.rect);
    if (!put<"from">(d.get(), Py_BuildValue("(dddd)", from[0], from[1], from[2], from[3])) ||
        !put<"xref">(d.get(), PyLong_FromUnsignedLong(l.xref)))
      return nullptr;
    return d.release();
  }));
  if (!list) return py::fail();
  return list;
}

// Reads the links once into a constant vector with shared ownership. Link objects look into this
// copy, so later edits of the page do not show in them.
Links snapshot(const api::Page& self) {
  return std::make_shared<const std::vector<api::LinkInfo>>(api::get_links(self));
}

// The objects share one snapshot and differ by index: three links give indexes 0, 1 and 2 over the
// same vector, which lives as long as one of them holds it.
std::vector<PyLink> link_objects(const api::Page& self) {
  Links links = snapshot(self);
  std::vector<PyLink> out;
  out.reserve(links->size());
  for (std::uint64_t i = 0; i < links->size(); ++i) out.push_back(PyLink{self, links, i});
  return out;
}

// Takes a new snapshot at each call, so it should be read once and the walk continued with
// Link.next, which stays within that snapshot.
std::optional<PyLink> first_link(const api::Page& self) {
  Links links = snapshot(self);
  if (links->empty()) return std::nullopt;
  return PyLink{self, std::move(links), 0};
}

// A required dict entry, borrowed; null when missing (no error set).
PyObject* entry(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }

// Checks and converts every entry it needs before calling the engine, so a bad dict leaves the
// page untouched. Other keys, such as "xref", are ignored, which lets a goto or URI dict from
// get_links be passed back in.
Result<py::None> insert_link(const api::Page& self, Handle link) {
  if (!PyDict_Check(link.get())) {
    // The error has to be raised before the note is added, because the note attaches to the
    // exception then pending. The result is kept in `failed` and returned afterwards.
    auto failed = py::raise_not_instance(link.get(), "PyDict");
    py::add_note("while processing 'link'");
    return failed;
  }
  PyObject* from = entry(link.get(), "from");
  if (from == nullptr) return raise_exception(PdfException::Pdf, "insert_link requires 'from' rect");
  auto rect = py::ArgConv<std::array<double, 4>>::convert(from);
  if (!rect) return py::fail();
  // Without "kind" the link is taken as a URI link: {"from": r, "uri": u} is enough, but {"from":
  // r, "page": 3} fails with "uri link requires 'uri'".
  std::int32_t kind = kUri;
  if (PyObject* k = entry(link.get(), "kind")) {
    auto v = py::ArgConv<std::int32_t>::convert(k);
    if (!v) return py::fail();
    kind = *v;
  }
  // Both branches that reach the check below assign this; an unsupported kind returns before it.
  api::Status done;
  if (kind == kGoto) {
    PyObject* p = entry(link.get(), "page");
    if (p == nullptr) return raise_exception(PdfException::Pdf, "goto link requires 'page'");
    auto page = py::ArgConv<std::int32_t>::convert(p);
    if (!page) return py::fail();
    done = api::insert_link_goto(self, *rect, *page);
  } else if (kind == kUri) {
    PyObject* u = entry(link.get(), "uri");
    if (u == nullptr) return raise_exception(PdfException::Pdf, "uri link requires 'uri'");
    auto uri = py::ArgConv<std::string>::convert(u);
    if (!uri) return py::fail();
    done = api::insert_link_uri(self, *rect, std::move(*uri));
  } else {
    // Kind 0 ends here too, so a dict that get_links made for a link without a known target cannot
    // be inserted again.
    return raise_exception(PdfException::Unsupported, "unsupported link kind: " + std::to_string(kind));
  }
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

// Works by object number, so a link with xref 0, held directly in /Annots, has no number to be
// named by. Link objects made earlier keep showing the deleted link, as they read their own
// snapshot.
Result<py::None> delete_link(const api::Page& self, std::uint32_t xref) {
  auto done = api::delete_link(self, xref);
  if (!done) return api_error_to_pyerr(std::move(done.error()));
  return py::None{};
}

// Link members.
using Self = const PyLink&;
// The index is not checked. It is valid because link_objects, first_link and next create a PyLink
// only for an index below the vector's size, and the vector is constant.
const api::LinkInfo& info(Self self) { return (*self.links)[self.index]; }

int kind(Self self) { return kind_of(info(self)); }
std::int32_t page(Self self) {
  const auto* g = std::get_if<edit::links::Goto>(&info(self).target);
  return g != nullptr ? g->page : -1;
}
// "" also stands for a link that is no URI link, so `kind` is the value to test.
std::string uri(Self self) {
  const auto* u = std::get_if<edit::links::Uri>(&info(self).target);
  return u != nullptr ? u->uri : std::string();
}
// Independent of the target variant: a named destination is reported whatever the kind is.
std::string dest(Self self) { return info(self).dest.value_or(std::string()); }
// Differs from the "from" entry of get_links, which is in page space. insert_link expects page
// space, so this value must be converted before it is used there.
std::array<double, 4> rect(Self self) { return info(self).rect; }
std::uint32_t xref(Self self) { return info(self).xref; }
std::optional<std::array<double, 3>> color(Self self) { return info(self).color; }
std::int64_t flags(Self self) { return info(self).flags; }
std::array<double, 3> border(Self self) { return info(self).border; }
bool is_external(Self self) { return kind(self) == kUri; }
// With three links, index 1 leads to index 2, and index 2 gives None because 2 + 1 reaches the
// size. The new object shares the snapshot, so nothing is read again.
std::optional<PyLink> next(Self self) {
  if (self.index + 1 >= self.links->size()) return std::nullopt;
  return PyLink{self.page, self.links, self.index + 1};
}
std::string link_repr(Self self) {
  return "<pagewren._core.Link kind=" + std::to_string(kind(self)) + " xref=" + std::to_string(xref(self)) + ">";
}

}  // namespace

std::vector<PyMethodDef> page_link_methods() {
  using py::def;
  return {
      def<&get_links, "get_links($self)", "The page's links as dicts: kind, page or uri, from (page space), xref.">(),
      def<&link_objects, "link_objects($self)", "The page's links as Link objects.">(),
      def<&insert_link, "insert_link($self, link)",
          "Adds a link from a dict: 'from' rect (page space), 'kind' (1 goto, 2 uri; default 2), 'page' or 'uri'.">(),
      def<&delete_link, "delete_link($self, xref)", "Removes the page's link annotation with this number.">(),
  };
}

// Being an attribute, `first_link` looks cheap, yet each access reads the page's links anew.
std::vector<PyGetSetDef> page_link_attributes() {
  using py::attribute;
  return {
      attribute<&first_link, "first_link", "The first link of the page, or None.">(),
  };
}

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyLink>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyLink>([] {
    // Static because the type and its attribute descriptors keep pointers into this table after
    // the function returns. The empty last entry marks its end for CPython.
    static PyGetSetDef getset[] = {
        attribute<&kind, "kind", "0 no target, 1 a page of this document, 2 a URI.">(),
        attribute<&page, "page", "The 0-based target page of a goto link, else -1.">(),
        attribute<&uri, "uri", "The URI of a URI link, else \"\".">(),
        attribute<&dest, "dest", "The named destination, else \"\".">(),
        attribute<&rect, "rect", "/Rect as stored (user space).">(),
        attribute<&xref, "xref", "The annotation's object number (0 when held directly in /Annots).">(),
        attribute<&color, "color", "/C as (r, g, b), or None.">(),
        attribute<&flags, "flags", "The annotation flags /F.">(),
        attribute<&border, "border", "(horizontal radius, vertical radius, width).">(),
        attribute<&is_external, "is_external", "Whether the link opens a URI.">(),
        attribute<&next, "next", "The next link of the same read, or None.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.Link",
        .doc = "One link annotation of a page, read-only; made by Page.first_link and Page.link_objects.",
        .getset = getset,
        .slots = {repr<&link_repr>()},
    };
  });
}
