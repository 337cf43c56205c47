// Which program holds a port, for the message that tells the user to stop it.
#pragma once

#include <cstdint>
#include <string>

namespace finsgw {

// "kelomr, pid 4242" for another process that holds a socket bound to the UDP
// port, or the abstract unix socket of that name; empty when none is found
// (it may belong to another user, whose descriptors cannot be looked at).
std::string ProgramHoldingPort(uint16_t udpPort, const std::string &abstractName);

} // namespace finsgw
