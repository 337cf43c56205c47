/*
 * Starts every FINS answer by mirroring the request's header back to its sender and echoing its
 * command code ahead of the end code.
 */
#include "sim/frame.h"

namespace finsim {

size_t BeginAnswer(const uint8_t *request, uint16_t endCode, uint8_t *answer, size_t capacity) {
    if (capacity < ANSWER_DATA_OFFSET) {
        return 0;
    }
    answer[ICF] = ANSWER_ICF;
    answer[RSV] = 0;
    answer[GCT] = request[GCT];
    answer[DNA] = request[SNA];
    answer[DA1] = request[SA1];
    answer[DA2] = request[SA2];
    answer[SNA] = request[DNA];
    answer[SA1] = request[DA1];
    answer[SA2] = request[DA2];
    answer[SID] = request[SID];
    answer[COMMAND_OFFSET] = request[COMMAND_OFFSET];
    answer[COMMAND_OFFSET + 1] = request[COMMAND_OFFSET + 1];
    // The end code goes big-endian into bytes 12 and 13, so answer data begins at offset 14.
    PutU16(answer + COMMAND_OFFSET + 2, endCode);
    return ANSWER_DATA_OFFSET;
}

} // namespace finsim
