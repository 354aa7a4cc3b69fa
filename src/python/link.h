// The Link class: one link annotation of a page, read-only, from a snapshot
// of the page's links shared by every Link of one read (so `next` walks the
// links as they were when they were read). Made only by the Page members.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/document.h"
#include "api/structure.h"
#include "python/frame.h"

namespace pagewren::pyapi {

struct PyLink {
  api::Page page;
  std::shared_ptr<const std::vector<api::LinkInfo>> links;
  std::uint64_t index = 0;  // below links->size()
};

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyLink, false);
