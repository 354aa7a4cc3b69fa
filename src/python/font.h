// The Font class: a free-standing font handle for measuring text, made from
// a standard font name alone or from a TrueType/OpenType program given as a
// file or as bytes. Immutable after construction; it touches no document and
// all its members run with the interpreter lock held.
#pragma once

#include "api/font_handle.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::Font, false);
