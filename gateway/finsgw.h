// What libfinsgw.so offers a host beyond the six operations the driver uses:
// the text of the last failure and per-unit traffic counters.
#pragma once

#include <stdint.h>

#include "fins/gateway.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct GwCounters {
    uint64_t sent;      // command frames that went out
    uint64_t received;  // responses handed to the caller
    uint64_t timeouts;  // waits that ended without a matching response
    uint64_t discarded; // frames dropped as stray, late, malformed or too long
} GwCounters;

enum { GW_TRANSPORT_UDP = 0, GW_TRANSPORT_TCP = 1 };

// How a unit reaches its controller, for a host's diagnostics.
typedef struct GwUnitLink {
    int32_t transport;     // GW_TRANSPORT_UDP or GW_TRANSPORT_TCP
    uint16_t port;         // the controller's port
    char host[64];         // the controller as its route names it; cut to fit, NUL-terminated
    int32_t nodesAnswered; // FINS/TCP: 1 once a server answered the node address request
    uint32_t clientNode;   // FINS/TCP: the node the server assigned to this host, as it said
    uint32_t serverNode;   // FINS/TCP: the server's own node, as it said
} GwUnitLink;

// The last failure of a gateway call on the calling thread, for example
// "unit 0.1.0: no answer within 100 ms"; the empty text before any failure.
const char *GwLastErrorText(void);

// Copies the unit's counters into out: 0, or -1 with errno EBADF for an
// unknown or closed unit (EFAULT for a null out).
int GwUnitCounters(GwUnitHandle unit, GwCounters *out);

// Copies how the unit reaches its controller into out: 0, or -1 with errno
// EBADF for an unknown or closed unit (EFAULT for a null out). The FINS/TCP
// nodes are those of the last node address answer, kept after the
// connection dropped or was refused for them.
int GwUnitInfo(GwUnitHandle unit, GwUnitLink *out);

#if defined(__cplusplus)
}
#endif
