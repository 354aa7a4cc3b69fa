// The Shape class: a recorder of vector drawing for one page. Recording is
// bookkeeping only; commit hands the recording to the facade, which writes
// every block as one content stream with the interpreter lock released. The
// payload is taken out at commit, whatever the outcome: a committed Shape
// refuses every further call. Instances are borrow-tracked, so a second call
// during a commit fails with "Already borrowed".
#pragma once

#include <optional>
#include <vector>

#include "api/page_edit.h"
#include "python/frame.h"

namespace pagewren::pyapi {

struct PyShape {
  std::optional<api::ShapeHandle> handle;  // none once committed
};

// Page.draw_* and Page.new_shape; the Page class adds them to its table.
std::vector<PyMethodDef> page_draw_methods();

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyShape, true);
