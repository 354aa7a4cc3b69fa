/*
 * Opens a library through the dynamic loader and looks up its symbols, keeping the first failure
 * as text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace pagewren::platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the open instead of a
    // later call.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = soname_ + " could not be loaded" + (why != nullptr ? std::string(": ") + why : std::string());
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    dlerror();
    void* p = dlsym(handle_, name);
    if (p == nullptr && error_.empty()) error_ = soname_ + " lacks " + name;
    return p;
}

}  // namespace pagewren::platform
