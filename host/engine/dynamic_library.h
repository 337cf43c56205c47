// Libraries loaded at run time, as a foreign host loads them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace kelomr {

// dlopen with RTLD_NOW | RTLD_LOCAL; null with "cannot load the WHAT PATH:
// reason" in *error.
void *OpenLibrary(const std::string &path, const char *what, std::string *error);

// The function named `name`, or null.
template <typename Function> bool Resolve(void *handle, const char *name, Function *out) {
    *out = reinterpret_cast<Function>(dlsym(handle, name));
    return *out != nullptr;
}

} // namespace kelomr
