// The end code of a response as the driver judges it. Header only: kelomr
// reads the last end code from the instance the same way without linking the
// driver.
#pragma once

#include <stdint.h>

// Leaves out the network relay error flag (bit 7 of MRES) and the non-fatal
// CPU error flag (bit 6 of SRES), which do not spoil a completed command.
inline constexpr uint16_t END_CODE_MASK = 0x7FBF;

// MRES and SRES of a response (bytes 2 and 3, after MRC and SRC), masked.
inline uint16_t MaskedEndCode(const uint8_t *response) {
    return static_cast<uint16_t>((response[2] << 8 | response[3]) & END_CODE_MASK);
}
