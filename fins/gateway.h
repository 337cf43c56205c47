// The six operations of the FINS gateway library the driver reaches the
// controllers through. Results are signed 32-bit numbers or unit handles;
// a negative result is a failure with errno telling why.
//
// Any thread may call them, on different units at the same time: the driver
// instances of a host transfer at once, each through its own units, while
// another instance opens the service and its units or closes them. A unit's
// exchange (GwSend, then GwReceive) is one thread's at a time.
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef uint32_t GwUnitHandle; // 0 is no unit

// The largest FINS message, the part of a frame after its 10-byte header,
// that the gateway carries: the command GwSend sends (MRC, SRC, parameters and
// data) and the response GwReceive hands back (MRC, SRC, MRES, SRES and
// data). A FINS frame holds 2012 bytes at most. The driver composes nothing
// larger and asks for no response larger.
enum { GW_MAX_MESSAGE = 2002 };

// Starts the gateway service; called with (1, 0) once per instance start.
int32_t GwOpenService(int32_t mode, int32_t flags);

// Opens the unit that reaches the station whose address text is
// "network.node.unit". Returns 0 on failure.
GwUnitHandle GwOpenUnit(const char *stationAddress);

int32_t GwCloseUnit(GwUnitHandle unit);

// Prepares header (20 bytes) for a command to destination (network, node,
// unit). The unit that sends the header puts in its own source address, that
// of the routing file it was opened with. serviceId -1 leaves the id to that
// unit, which numbers its own commands (units that share a socket number
// theirs together). Negative on failure.
int32_t GwComposeHeader(uint8_t *header, int32_t reserved, const uint8_t *destination, int32_t serviceId);

// Sends the command (MRC, SRC, parameters and data) of length bytes under a
// header from GwComposeHeader (all 20 bytes). Negative on failure.
int32_t GwSend(GwUnitHandle unit, const uint8_t *header, const uint8_t *command, int32_t length);

// Waits up to timeoutMs for the response to the command last sent on unit and
// puts MRC, SRC, MRES, SRES and the data into response; header receives the
// response's FINS header. Returns the number of response bytes, or a negative
// value on failure (ETIMEDOUT when nothing matching arrived in time).
int32_t GwReceive(GwUnitHandle unit, uint8_t *header, uint8_t *response, int32_t capacity, int32_t timeoutMs);

#if defined(__cplusplus)
}
#endif
