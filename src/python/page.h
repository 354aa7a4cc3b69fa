// The Page class: a page handle holding its own facade page (its own shared
// handle onto the document store). Its members are added beside it.
#pragma once

#include "api/document.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::Page, false);
