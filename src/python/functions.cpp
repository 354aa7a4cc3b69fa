// Module functions that need no document.
#include <array>

#include "python/frame.h"
#include "python/module.h"

namespace pagewren::pyapi {

namespace {

const char* version() { return kVersion; }

std::array<double, 6> identity_matrix() { return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}; }

}  // namespace

PyMethodDef fn_version =
    py::def<&version, "version()", "Returns the version string of pagewren.">();

PyMethodDef fn_identity_matrix =
    py::def<&identity_matrix, "identity_matrix()",
            "Returns the identity matrix as the 6-tuple `(a, b, c, d, e, f)`.">();

}  // namespace pagewren::pyapi
