/*
 * Assembles the Python Page class from member groups that other files define. When the class is
 * built, the method groups and the attribute groups are each joined into one static table, closed
 * with a zeroed entry, and the class spec points at both. Only the repr is written here.
 */
#include "python/page.h"

#include <string>
#include <vector>

#include "python/annot.h"
#include "python/shape.h"
#include "python/tables.h"
#include "python/textpage.h"

namespace pagewren::pyapi {

namespace {

std::string page_repr(const api::Page& self) { return "<pagewren._core.Page number=" + std::to_string(self.index) + ">"; }

}  // namespace

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::api::Page>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::Page>([] {
    // Static because the type keeps pointers into the vector's storage. It must not grow once
    // `data()` has been taken, or those pointers would dangle.
    static std::vector<PyMethodDef> methods = [] {
      std::vector<PyMethodDef> all;
      // The groups come without a terminator; a zeroed entry between two of them would end the
      // table early and hide the members after it.
      for (auto group : {page_geometry_methods(), page_text_methods(), page_resource_methods(),
                          page_render_methods(), page_drawing_methods(), page_table_methods(),
                          page_edit_methods(), page_draw_methods(), page_link_methods(), page_annot_methods()})
        all.insert(all.end(), group.begin(), group.end());
      all.push_back({});
      return all;
    }();
    static std::vector<PyGetSetDef> getset = [] {
      std::vector<PyGetSetDef> all;
      for (auto group : {page_geometry_attributes(), page_resource_attributes(), page_link_attributes(),
                          page_annot_attributes()}) all.insert(all.end(), group.begin(), group.end());
      all.push_back({});
      return all;
    }();
    return ClassSpec{
        .name = "pagewren._core.Page",
        .doc = "A page handle holding its own copy of the facade page (its own shared handle "
               "onto the document store); no borrowed data crosses into Python.\n\n"
               "Page space: every method that takes or returns coordinates on the page uses the "
               "space of get_text and search_for: the page as displayed, origin at the top-left "
               "corner of the crop box after /Rotate, x to the right, y down, in points (pixels of "
               "get_pixmap(dpi=72)). Values that mirror stored PDF entries (Annot.rect, "
               "Widget.rect, Link.rect, Annot.vertices, get_cdrawings) stay in user space.",
        .methods = methods.data(),
        .getset = getset.data(),
        .slots = {repr<&page_repr>()},
    };
  });
}
