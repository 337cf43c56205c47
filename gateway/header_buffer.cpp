/*
 * Marks a 20-byte header buffer so the sending unit supplies the service id: the SID byte is
 * zeroed and four fixed bytes are written right after the FINS header. The mark can then be
 * recognised.
 */
#include "gateway/header_buffer.h"

#include <cstring>

#include "gateway/fins_frame.h"

namespace finsgw {

namespace {

constexpr uint8_t UNIT_ID_MARK[4] = {'U', 'S', 'I', 'D'};

} // namespace

void MarkForUnitServiceId(uint8_t *header) {
    header[SID] = 0;
    std::memcpy(header + FINS_HEADER_SIZE, UNIT_ID_MARK, sizeof UNIT_ID_MARK);
}

bool TakesUnitServiceId(const uint8_t *header) {
    return header[SID] == 0 && std::memcmp(header + FINS_HEADER_SIZE, UNIT_ID_MARK, sizeof UNIT_ID_MARK) == 0;
}

} // namespace finsgw
