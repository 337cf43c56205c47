/*
 * Loads the gateway shared library and binds its C entry points into GatewayCalls. Open returns
 * either an object with all seven required operations bound, or null with a message. GwUnitInfo is
 * optional and stays null when absent. The destructor releases the library handle.
 */
#include "host/cli/check/gateway_library.h"

#include "host/engine/dynamic_library.h"

namespace kelomr {

std::unique_ptr<GatewayLibrary> GatewayLibrary::Open(const std::string &path, std::string *error) {
    void *handle = OpenLibrary(path, "gateway library", error);
    if (handle == nullptr) {
        return nullptr;
    }
    // The constructor is private, so the object is built with new inside this static member.
    std::unique_ptr<GatewayLibrary> library(new GatewayLibrary);
    library->handle_ = handle;
    library->path_ = path;
    GatewayCalls &calls = library->calls_;
    // && stops at the first missing symbol, so later pointers stay null; the object is then
    // discarded anyway.
    bool complete =
        Resolve(handle, "GwOpenService", &calls.openService) && Resolve(handle, "GwOpenUnit", &calls.openUnit) &&
        Resolve(handle, "GwCloseUnit", &calls.closeUnit) && Resolve(handle, "GwComposeHeader", &calls.composeHeader) &&
        Resolve(handle, "GwSend", &calls.send) && Resolve(handle, "GwReceive", &calls.receive) &&
        Resolve(handle, "GwLastErrorText", &calls.lastErrorText);
    // handle_ is already set, so freeing the object on this path closes the library through the
    // destructor.
    if (!complete) {
        *error = "the library " + path + " lacks an operation of the FINS gateway: not libfinsgw.so";
        return nullptr;
    }
    Resolve(handle, "GwUnitInfo", &calls.unitInfo);
    return library;
}

GatewayLibrary::~GatewayLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

// A null text from the gateway becomes an empty string.
std::string GatewayLibrary::LastErrorText() const {
    const char *text = calls_.lastErrorText();
    return text != nullptr ? text : "";
}

// "/opt/x/libdrv.so" gives "/opt/x/libfinsgw.so"; a path without a slash gives the bare name.
std::string GatewayPathBeside(const std::string &driverPath) {
    size_t slash = driverPath.rfind('/');
    return slash == std::string::npos ? "libfinsgw.so" : driverPath.substr(0, slash + 1) + "libfinsgw.so";
}

} // namespace kelomr
