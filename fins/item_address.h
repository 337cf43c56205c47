// What checking a transfer request and composing its command both read from
// the request: the request of a call block, and the word address its item
// begins at. The checks come first and refuse an address a command cannot
// carry; the command is composed from an accepted request only.
#pragma once

#include <stdint.h>

#include "driver/call_blocks.h"

inline IoRequest *RequestOf(const CallBlock *block) {
    return static_cast<IoRequest *>(block->params);
}

// Words an item of the area takes: 2 for 32-bit items, which count pairs of
// words in address and count, else 1.
uint32_t WordsPerItem(int32_t areaFlags);

// The beginning word address the command carries for the request's item:
// doubled for 32-bit items, with the LR, HR and AR offsets of the station's
// kind. A FINS command holds 16 bits of it.
int64_t WordAddressOf(const InstanceData *instance, const TagAddress &tag);
