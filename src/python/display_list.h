// The DisplayList class (a page's recording, made by Page.get_displaylist)
// and the ReplayEvent class (one event of a replay stream, made by
// DisplayList._replay_prepare).
//
// A DisplayList shares its immutable recording with every object, event and
// text page made from it; its members take a shared borrow and never
// conflict with each other. Rendering, text pages and the replays run
// without the interpreter lock, on the caller's thread, each holding its own
// reference to the recording. ReplayEvent is immutable; its payload, font
// and image values are computed on every read, with the lock held.
#pragma once

#include <Python.h>

#include <vector>

#include "api/display_list.h"
#include "api/replay.h"
#include "python/frame.h"

namespace pagewren::pyapi {

struct PyDisplayList {
  api::SharedDisplayList list;
};

struct PyReplayEvent {
  api::replay::ReplayEvent event;
};

// The replay hooks of DisplayList (_replay_prepare, _replay_textpage) and
// of Pixmap (_replay_pixmap).
std::vector<PyMethodDef> displaylist_replay_methods();
std::vector<PyMethodDef> pixmap_replay_methods();

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyDisplayList, true);
PAGEWREN_PY_CLASS(pagewren::pyapi::PyReplayEvent, false);
