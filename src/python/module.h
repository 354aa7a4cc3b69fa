// What the module's execution step registers, gathered from the binding
// files that define it.
#pragma once

#include <Python.h>

#include "python/frame.h"

namespace pagewren::pyapi {

inline constexpr char kVersion[] = "0.11.2";

// Module functions, each defined beside its body.
extern PyMethodDef fn_version;
extern PyMethodDef fn_identity_matrix;
extern PyMethodDef fn_open;
extern PyMethodDef fn_open_bytes;
extern PyMethodDef fn_image_to_pdf;
extern PyMethodDef fn_markdown_to_pdf;
extern PyMethodDef fn_image_profile;

// The profile dict of image bytes, or None; shared by image_profile and
// Tools.image_profile.
py::Result<py::Object> image_profile_dict(const py::Bytes& stream);

}  // namespace pagewren::pyapi
