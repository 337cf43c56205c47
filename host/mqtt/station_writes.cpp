/*
 * Builds the refusal StationWrites::Full returns, with the station padded to two digits, so
 * station 3 reads 03.
 */
#include "host/mqtt/station_writes.h"

#include <cstdio>

namespace kelomr {

std::string StationWritesFull(int station, size_t waiting) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", station);
    return std::to_string(waiting) + " writes are waiting already for station " + number +
           " (it answers slowly); nothing was written, send it again later";
}

} // namespace kelomr
