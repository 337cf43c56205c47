// The exported operations: each checks its handle, pointers and lengths,
// then hands over to the unit. Failures are -1 (0 for a handle) with errno
// and the last error text set; nothing is ever written through a pointer
// that failed its check, and no exception ever reaches the caller.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <exception>
#include <new>

#include "gateway/error_text.h"
#include "gateway/fins_frame.h"
#include "gateway/finsgw.h"
#include "gateway/gateway_config.h"
#include "gateway/header_buffer.h"
#include "gateway/unit_table.h"

// C linkage and default visibility export each entry point from the shared library under its plain
// name, whatever visibility the rest of the library is built with.
#define FINSGW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace finsgw;

// The caller's header buffer: the 10 FINS bytes and the gateway's own bytes after them. Every byte
// of composed past the listed ten starts as 0.
constexpr size_t HEADER_BUFFER_SIZE = 20;

// Null, with errno EBADF and the text set, when the handle names no open unit; each caller then
// returns -1.
std::shared_ptr<Unit> CheckedUnit(GwUnitHandle handle, const char *operation) {
    std::shared_ptr<Unit> unit = FindUnit(handle);
    if (unit == nullptr) {
        Fail(EBADF, "%s: no open unit has handle 0x%X", operation, handle);
    }
    return unit;
}

// The callers are C code: what the work throws, in practice std::bad_alloc
// from opening units or reading the routing file, becomes the operation's
// failure (ENOMEM, else EIO) instead of unwinding through them.
template <typename Result, typename Work> Result Guarded(const char *operation, Result failure, Work work) noexcept {
    // noexcept holds because every exception is caught here; the failure value is returned once
    // Fail has set errno and the text.
    try {
        return work();
    } catch (const std::bad_alloc &) {
        Fail(ENOMEM, "%s: out of memory; free memory and try again", operation);
    } catch (const std::exception &thrown) {
        Fail(EIO, "%s: failed inside the gateway (%s); try again", operation, thrown.what());
    } catch (...) {
        Fail(EIO, "%s: failed inside the gateway; try again", operation);
    }
    return failure;
}

// Rereads the routing file on each call, replacing the table held; 0 only when it loaded.
int32_t CheckedOpenService() {
    return ReloadRouting() ? 0 : -1;
}

// Handle 0 is GwOpenUnit's failure value.
GwUnitHandle CheckedOpenUnit(const char *stationAddress) {
    if (stationAddress == nullptr) {
        Fail(EINVAL, "GwOpenUnit: no station address");
        return 0;
    }
    std::shared_ptr<Unit> unit = OpenUnit(stationAddress);
    return unit != nullptr ? AddUnit(std::move(unit)) : 0;
}

int32_t CheckedCloseUnit(GwUnitHandle unit) {
    if (!RemoveUnit(unit)) {
        return Fail(EBADF, "GwCloseUnit: no open unit has handle 0x%X", unit);
    }
    return 0;
}

int32_t CheckedComposeHeader(uint8_t *header, const uint8_t *destination, int32_t serviceId) {
    if (header == nullptr || destination == nullptr) {
        return Fail(EFAULT, "GwComposeHeader: no header or destination buffer");
    }
    // Stays 0.0.0 when the routing file cannot be read. The header is still written with that
    // source, and the call returns -1 with the routing failure's errno and text.
    uint8_t local[3] = {0, 0, 0};
    bool known = LocalAddress(local);
    // static_cast keeps only the low byte of serviceId: 0x105 gives service id 0x05, and -1 gives
    // 0xFF until the mark replaces it.
    uint8_t composed[HEADER_BUFFER_SIZE] = {
        ICF_COMMAND,    0,        GCT_DEFAULT, destination[0], destination[1],
        destination[2], local[0], local[1],    local[2],       static_cast<uint8_t>(serviceId)};
    // -1 leaves the id to the unit at send time: the mark sets the id byte to 0 and fills the
    // gateway's bytes.
    if (serviceId == -1) {
        MarkForUnitServiceId(composed);
    }
    std::memcpy(header, composed, sizeof composed);
    return known ? 0 : -1;
}

int32_t CheckedSend(GwUnitHandle unit, const uint8_t *header, const uint8_t *command, int32_t length) {
    std::shared_ptr<Unit> found = CheckedUnit(unit, "GwSend");
    if (found == nullptr) {
        return -1;
    }
    if (header == nullptr || command == nullptr) {
        return Fail(EFAULT, "%s: no header or command buffer", found->name.c_str());
    }
    // For example, length 1 fails with EINVAL and GW_MAX_MESSAGE + 1 with EMSGSIZE; both bounds
    // themselves pass.
    if (length < static_cast<int32_t>(MIN_COMMAND) || length > GW_MAX_MESSAGE) {
        return Fail(length < static_cast<int32_t>(MIN_COMMAND) ? EINVAL : EMSGSIZE,
                    "%s: command of %d bytes (want %zu to %d)", found->name.c_str(), length, MIN_COMMAND,
                    GW_MAX_MESSAGE);
    }
    return SendCommand(*found, header, command, length);
}

int32_t CheckedReceive(GwUnitHandle unit, uint8_t *header, uint8_t *response, int32_t capacity, int32_t timeoutMs) {
    std::shared_ptr<Unit> found = CheckedUnit(unit, "GwReceive");
    if (found == nullptr) {
        return -1;
    }
    if (header == nullptr || response == nullptr) {
        return Fail(EFAULT, "%s: no header or response buffer", found->name.c_str());
    }
    // A zero capacity and a zero time-out both pass; only negative values are refused.
    if (capacity < 0 || timeoutMs < 0) {
        return Fail(EINVAL, "%s: negative capacity %d or time-out %d", found->name.c_str(), capacity, timeoutMs);
    }
    return ReceiveResponse(*found, header, response, capacity, timeoutMs);
}

int CheckedUnitCounters(GwUnitHandle unit, GwCounters *out) {
    std::shared_ptr<Unit> found = CheckedUnit(unit, "GwUnitCounters");
    if (found == nullptr) {
        return -1;
    }
    if (out == nullptr) {
        return Fail(EFAULT, "%s: no counters buffer", found->name.c_str());
    }
    *out = GwCounters{found->counters.sent.load(), found->counters.received.load(), found->counters.timeouts.load(),
                      found->counters.discarded.load()};
    return 0;
}

} // namespace

// Both arguments are unused; opening the service only loads the routing file.
FINSGW_EXPORT int32_t GwOpenService(int32_t, int32_t) {
    return Guarded("GwOpenService", -1, [] { return CheckedOpenService(); });
}

FINSGW_EXPORT GwUnitHandle GwOpenUnit(const char *stationAddress) {
    return Guarded("GwOpenUnit", GwUnitHandle{0}, [=] { return CheckedOpenUnit(stationAddress); });
}

FINSGW_EXPORT int32_t GwCloseUnit(GwUnitHandle unit) {
    return Guarded("GwCloseUnit", -1, [=] { return CheckedCloseUnit(unit); });
}

// The second argument is unused.
FINSGW_EXPORT int32_t GwComposeHeader(uint8_t *header, int32_t, const uint8_t *destination, int32_t serviceId) {
    return Guarded("GwComposeHeader", -1, [=] { return CheckedComposeHeader(header, destination, serviceId); });
}

FINSGW_EXPORT int32_t GwSend(GwUnitHandle unit, const uint8_t *header, const uint8_t *command, int32_t length) {
    return Guarded("GwSend", -1, [=] { return CheckedSend(unit, header, command, length); });
}

FINSGW_EXPORT int32_t GwReceive(GwUnitHandle unit, uint8_t *header, uint8_t *response, int32_t capacity,
                                int32_t timeoutMs) {
    return Guarded("GwReceive", -1, [=] { return CheckedReceive(unit, header, response, capacity, timeoutMs); });
}

FINSGW_EXPORT const char *GwLastErrorText(void) {
    return LastErrorText();
}

FINSGW_EXPORT int GwUnitCounters(GwUnitHandle unit, GwCounters *out) {
    return Guarded("GwUnitCounters", -1, [=] { return CheckedUnitCounters(unit, out); });
}

namespace {

// Copies what the unit knows of its link, without allocating.
int CheckedUnitInfo(GwUnitHandle unit, GwUnitLink *out) {
    std::shared_ptr<Unit> found = CheckedUnit(unit, "GwUnitInfo");
    if (found == nullptr) {
        return -1;
    }
    if (out == nullptr) {
        return Fail(EFAULT, "%s: no link buffer", found->name.c_str());
    }
    // The channel's lock is held while the transport's node answer is read, so the read does not
    // overlap other code that holds that lock.
    std::lock_guard<std::mutex> guard(found->channel->lock);
    // Zeroed, so a unit with no node answer reports 0 nodes and the unused host bytes are NUL.
    GwUnitLink link{};
    link.transport = found->kind == TransportKind::TCP ? GW_TRANSPORT_TCP : GW_TRANSPORT_UDP;
    link.port = found->port;
    // snprintf cuts a longer host to 63 characters and always ends it with NUL.
    std::snprintf(link.host, sizeof link.host, "%s", found->host.c_str());
    NodeAnswer nodes = found->transport->LastNodeAnswer();
    link.nodesAnswered = nodes.answered ? 1 : 0;
    link.clientNode = nodes.client;
    link.serverNode = nodes.server;
    *out = link;
    return 0;
}

} // namespace

FINSGW_EXPORT int GwUnitInfo(GwUnitHandle unit, GwUnitLink *out) {
    return Guarded("GwUnitInfo", -1, [=] { return CheckedUnitInfo(unit, out); });
}
