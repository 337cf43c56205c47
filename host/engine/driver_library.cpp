/*
 * Loads the driver library through OpenLibrary, requires KelMain and resolves the optional log
 * controls and gateway extras through the same handle, each kept as a function pointer that stays
 * null when the symbol is absent. Each wrapper tests its pointer before calling, so a driver
 * without a host runtime or gateway extras is still usable. The destructor clears the sink before
 * dlclose. DefaultDriverPath chooses the library from the environment, then beside the executable,
 * then by bare name.
 */
#include "host/engine/driver_library.h"

#include "host/engine/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef KELOMR_LIBDIR_FROM_BIN
// The first folder DefaultDriverPath tries, relative to the executable's folder; when the build
// does not define it, it equals the fallback "../lib", so both tries look in one place.
#define KELOMR_LIBDIR_FROM_BIN "../lib"
#endif

namespace kelomr {

std::unique_ptr<DriverLibrary> DriverLibrary::Open(const std::string &path, std::string *error) {
    void *handle = OpenLibrary(path, "driver", error);
    if (handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DriverLibrary> library(new DriverLibrary);
    // The handle and path are set before the KelMain check so that, when it fails, the destructor
    // of the discarded object closes the handle.
    library->handle_ = handle;
    library->path_ = path;
    Resolve(handle, "KelMain", &library->kelMain_);
    if (library->kelMain_ == nullptr) {
        *error = "the library " + path + " has no KelMain: not a KelOMR driver";
        return nullptr;
    }
    Resolve(handle, "KelHostSetLogSink", &library->setLogSink_);
    Resolve(handle, "KelHostSetLogLevels", &library->setLogLevels_);
    Resolve(handle, "GwLastErrorText", &library->lastErrorText_);
    Resolve(handle, "GwUnitCounters", &library->unitCounters_);
    return library;
}

DriverLibrary::~DriverLibrary() {
    // The runtime must not keep a sink that points into this process's
    // objects once they are gone.
    if (setLogSink_ != nullptr) {
        setLogSink_(nullptr, nullptr);
    }
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

bool DriverLibrary::SetLogSink(KelHostLogSink sink, void *context) const {
    if (setLogSink_ == nullptr) {
        return false;
    }
    setLogSink_(sink, context);
    return true;
}

bool DriverLibrary::SetLogLevels(int mask) const {
    if (setLogLevels_ == nullptr) {
        return false;
    }
    setLogLevels_(mask);
    return true;
}

std::string DriverLibrary::GatewayErrorText() const {
    if (lastErrorText_ == nullptr) {
        return {};
    }
    const char *text = lastErrorText_();
    return text != nullptr ? text : "";
}

bool DriverLibrary::UnitCounters(GwUnitHandle unit, GwCounters *out) const {
    // Zero from the gateway means success; a missing GwUnitCounters reads as failure and leaves
    // *out untouched.
    return unitCounters_ != nullptr && unitCounters_(unit, out) == 0;
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    // readlink does not terminate its result, so the returned length bounds the string; one byte
    // of the buffer is kept spare. A failure or an empty link falls back to the current folder.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return ".";
    }
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // Example: "/opt/k/bin/tool" gives "/opt/k/bin", and "/tool" gives "/" rather than an empty
    // string.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string DefaultDriverPath() {
    // An empty KELOMR_DRIVER counts as unset.
    if (const char *fromEnvironment = std::getenv("KELOMR_DRIVER"); fromEnvironment != nullptr && *fromEnvironment) {
        return fromEnvironment;
    }
    const std::string folder = ExecutableFolder();
    // Installed, the library folder may be a multiarch one; in the build
    // tree it is always lib/ beside bin/.
    for (const char *relative : {KELOMR_LIBDIR_FROM_BIN, "../lib"}) {
        std::string candidate = folder + "/" + relative + "/libkelomr.so";
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    return "libkelomr.so";
}

} // namespace kelomr
