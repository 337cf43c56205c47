/*
 * Wraps dlopen for libraries loaded at run time, turning a failure into a message naming what was
 * loaded, its path and dlerror's reason.
 */
#include "host/engine/dynamic_library.h"

namespace kelomr {

void *OpenLibrary(const std::string &path, const char *what, std::string *error) {
    // Clears any earlier error so the dlerror below reports this dlopen's.
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        *error = std::string("cannot load the ") + what + " " + path + ": " +
                 (reason != nullptr ? reason : "unknown reason");
    }
    return handle;
}

} // namespace kelomr
