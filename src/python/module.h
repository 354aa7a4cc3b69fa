// What the module's execution step registers, gathered from the binding
// files that define it.
#pragma once

#include <Python.h>

namespace pagewren::pyapi {

inline constexpr char kVersion[] = "0.11.2";

// Module functions, each defined beside its body.
extern PyMethodDef fn_version;
extern PyMethodDef fn_identity_matrix;
extern PyMethodDef fn_open;
extern PyMethodDef fn_open_bytes;

}  // namespace pagewren::pyapi
