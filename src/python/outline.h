// The Outline class: one read-only outline item of a snapshot taken by
// Document.outline, with its title, target and the items after and below it.
// Made only by the engine; it refers to nothing in the document.
#pragma once

#include "api/structure.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::OutlineItem, false);
