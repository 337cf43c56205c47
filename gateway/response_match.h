// Whether a received frame is the response to the command that went out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finsgw {

// sent is the command frame as it went out (header and command code, the
// source as the transport sent it). The response must be long enough for an
// end code, be marked as a response, carry the same service id and command
// code, come from the address the command was sent to and be addressed to
// the address it was sent from: an answer to another FINS node, or to
// another FINS/TCP client node of the same server, is not this one's.
bool IsResponseTo(const uint8_t *sent, const uint8_t *received, size_t length);

} // namespace finsgw
