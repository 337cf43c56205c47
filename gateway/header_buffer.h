// The 20-byte header buffer of GwComposeHeader: the 10 FINS header bytes,
// then bytes the gateway keeps for itself. A header composed without a
// service id is marked there, and the unit that sends it gives the command
// the next id of its channel. Ids then advance per unit (per socket, for
// units that share one), so no traffic to other stations can bring round the
// id of an answer still waiting on this unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace finsgw {

// header is a whole buffer (20 bytes); its service id byte is set to 0.
void MarkForUnitServiceId(uint8_t *header);

// Marked, and the service id still 0: a caller that put in an id of its own
// after composing keeps it.
bool TakesUnitServiceId(const uint8_t *header);

} // namespace finsgw
