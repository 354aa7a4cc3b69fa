// The Page class: a page handle holding its own facade page (its own shared
// handle onto the document store). Its members are spread over several
// files; each group registers its method and attribute tables with the class
// in page.cpp.
#pragma once

#include <vector>

#include "api/document.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::Page, false);

namespace pagewren::pyapi {

// The Page members, one group per file; each returns its entries without the
// terminating zeroed entry. The class joins them in the order of page.cpp.
std::vector<PyMethodDef> page_geometry_methods();  // boxes, rotation, matrices, label, language, oc
std::vector<PyGetSetDef> page_geometry_attributes();
std::vector<PyMethodDef> page_resource_methods();  // resource listings, image placements, bbox log, text
                                                   // trace, paint profile
std::vector<PyGetSetDef> page_resource_attributes();  // is_image_only
std::vector<PyMethodDef> page_render_methods();    // get_pixmap, get_svg_image
std::vector<PyMethodDef> page_edit_methods();      // text, textboxes, fonts, images, contents
std::vector<PyMethodDef> page_drawing_methods();   // get_drawings, get_cdrawings
std::vector<PyMethodDef> page_link_methods();      // link annotations
std::vector<PyGetSetDef> page_link_attributes();

}  // namespace pagewren::pyapi
