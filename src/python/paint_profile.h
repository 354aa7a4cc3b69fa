// The PaintProfile class: the strict paint and resource profile of one page,
// held unchanged as the facade returned it. Every attribute converts its
// part of the record afresh into str, int, float, bool, None, tuples and
// read-only mappings, so nothing read from a profile can change it; texts
// that came from the file (resource names, keys) decode with U+FFFD for
// ill-formed UTF-8, so a damaged file never makes an attribute raise.
#pragma once

#include "api/paint_profile.h"
#include "python/frame.h"

PAGEWREN_PY_CLASS(pagewren::api::PaintProfile, false);
