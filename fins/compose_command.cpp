/*
 * Builds the FINS memory-area read and write commands of one attempt into the instance's command
 * buffer. First the request station's address text is scanned into the destination bytes, and the
 * gateway composes the 20-byte header for that destination. ComposeCommand then picks the
 * area-code table by the station's CS1 flag and puts the area code, the big-endian word address
 * and the element count into the 8 command bytes. A write also lays its values out straight after
 * those 8 bytes, so command and data go out as one buffer.
 */
#include "fins/compose_command.h"

#include <stddef.h>
#include <string.h>

#include "driver/log.h"
#include "fins/area_codes.h"
#include "fins/gateway.h"
#include "fins/item_address.h"
#include "fins/value_conversion.h"

namespace {

constexpr uint8_t MRC_MEMORY_AREA = 0x01;
constexpr uint8_t SRC_READ = 0x01;
constexpr uint8_t SRC_WRITE = 0x02;

// The byte count a write returns runs from command into writeData, so these two fields must stay
// adjacent in this order.
static_assert(offsetof(InstanceData, writeData) == offsetof(InstanceData, command) + COMMAND_SIZE,
              "the write data is sent as the tail of the command");

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One decimal number in the manner of a formatted scan: white space skipped,
// an optional sign, at least one digit. Advances *text past it.
bool ScanNumber(const char **text, uint32_t *number) {
    const char *p = *text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (!IsDigit(*p)) {
        return false;
    }
    // The value wraps modulo 2^32 on overflow. A leading minus wraps too: "-1" gives 0xFFFFFFFF,
    // which ScanStationAddress cuts to 255.
    uint32_t value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    *number = negative ? 0u - value : value;
    *text = p;
    return true;
}

void ComposeHeader(InstanceData *instance, int32_t station) {
    ScanStationAddress(instance->stationAddress[station], instance->destination);
    if (GwComposeHeader(instance->sendHeader, 0, instance->destination, -1) < 0) {
        err(LOG_DRIVER, "KelOMR : Failed to Compose header");
    }
}

void PutBigEndian16(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void ComposeCommand(const CallBlock *block, uint8_t src, uint32_t elements) {
    InstanceData *instance = block->instance;
    const TagAddress &tag = RequestOf(block)->tag;
    ComposeHeader(instance, tag.station);
    const uint8_t *codes = instance->isCs1[tag.station] != 0 ? AREA_CODES_CS1 : AREA_CODES_CLASSIC;
    uint8_t *command = instance->command;
    command[0] = MRC_MEMORY_AREA;
    command[1] = src;
    // The low bits of areaFlags hold the area index, which acceptance has already held to 1 to 25,
    // so the lookup stays inside the table.
    command[2] = codes[tag.areaFlags & AREA_INDEX_MASK];
    // Acceptance refused any word address outside 0 to 0xFFFF, so this cast loses no bits.
    PutBigEndian16(command + 3, static_cast<uint32_t>(WordAddressOf(instance, tag)));
    command[5] = 0x00; // whole words: single bits are picked out after the exchange
    // The count is in words. For example, 3 BCD32 items are 6 words, sent as 00 06.
    PutBigEndian16(command + 6, elements);
}

} // namespace

void ScanStationAddress(const char *text, uint8_t *destination) {
    // The text need not end within STATION_ADDRESS_SIZE characters; strnlen stops there, so the
    // scan never reads past the field.
    char bounded[STATION_ADDRESS_SIZE + 1];
    size_t length = strnlen(text, STATION_ADDRESS_SIZE);
    memcpy(bounded, text, length);
    bounded[length] = '\0';
    memset(destination, 0, DESTINATION_SIZE);
    const char *p = bounded;
    for (int i = 0; i < DESTINATION_SIZE; ++i) {
        uint32_t number = 0;
        // Every number after the first must follow a dot. At the first mismatch the scan stops,
        // and the memset leaves the remaining bytes 0: "1.5" gives 1, 5, 0.
        if ((i > 0 && *p++ != '.') || !ScanNumber(&p, &number)) {
            return;
        }
        destination[i] = static_cast<uint8_t>(number);
    }
}

int32_t ComposeReadCommand(const CallBlock *block) {
    const IoRequest *request = RequestOf(block);
    // A text of L characters is read as L words, of which the first L bytes count.
    uint32_t elements = static_cast<uint32_t>(request->count) * WordsPerItem(request->tag.areaFlags);
    ComposeCommand(block, SRC_READ, elements);
    return COMMAND_SIZE;
}

int32_t ComposeWriteCommand(const CallBlock *block) {
    const IoRequest *request = RequestOf(block);
    uint32_t elements = static_cast<uint32_t>(request->count) * WordsPerItem(request->tag.areaFlags);
    // For example, a 10-character text (its count already unpacked) is written as 5 words, while
    // its laid-out data is 10 bytes, one per character.
    if ((request->tag.areaFlags & FMT_TEXT) != 0) {
        elements /= 2; // two characters a word
    }
    ComposeCommand(block, SRC_WRITE, elements);
    int32_t dataBytes =
        LayOutWriteData(ItemKindOf(request->tag.areaFlags), static_cast<const uint8_t *>(request->values),
                        block->instance->writeData, request->count);
    return COMMAND_SIZE + dataBytes;
}
