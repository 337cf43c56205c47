// libfinsgw.so loaded at run time for diagnostics: the gateway the driver
// uses, reached through its C interface alone, so that what kelomr check
// meets is what the driver will meet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/finsgw.h"

namespace kelomr {

struct GatewayCalls {
    int32_t (*openService)(int32_t, int32_t) = nullptr;
    GwUnitHandle (*openUnit)(const char *) = nullptr;
    int32_t (*closeUnit)(GwUnitHandle) = nullptr;
    int32_t (*composeHeader)(uint8_t *, int32_t, const uint8_t *, int32_t) = nullptr;
    int32_t (*send)(GwUnitHandle, const uint8_t *, const uint8_t *, int32_t) = nullptr;
    int32_t (*receive)(GwUnitHandle, uint8_t *, uint8_t *, int32_t, int32_t) = nullptr;
    const char *(*lastErrorText)() = nullptr;
    int (*unitInfo)(GwUnitHandle, GwUnitLink *) = nullptr; // null in a gateway without it
};

class GatewayLibrary {
  public:
    // Null with a message in *error when the library or an operation is missing.
    static std::unique_ptr<GatewayLibrary> Open(const std::string &path, std::string *error);
    ~GatewayLibrary();
    GatewayLibrary(const GatewayLibrary &) = delete;
    GatewayLibrary &operator=(const GatewayLibrary &) = delete;

    const GatewayCalls &Calls() const { return calls_; }
    std::string LastErrorText() const;
    const std::string &Path() const { return path_; }

  private:
    GatewayLibrary() = default;

    void *handle_ = nullptr;
    std::string path_;
    GatewayCalls calls_;
};

// libfinsgw.so in the folder of the driver library, which links it.
std::string GatewayPathBeside(const std::string &driverPath);

} // namespace kelomr
