/*
 * Checks a read or write request before any command is composed, and logs the first fault found
 * through a format text indexed by the fault. ExamineTransfer checks station, area index, word
 * address, item count and value area, sizing the data against the largest gateway message.
 * ExamineSingleItem checks bit number, width and value area. Accept turns a finding into a log
 * line and a yes or no. A text item carries its length in the top byte of its address until
 * UnpackTextItem moves it into count.
 */
#include "fins/transfer_request.h"

#include <string.h>

#include "driver/log.h"
#include "fins/area_codes.h"
#include "fins/gateway.h"
#include "fins/item_address.h"
#include "fins/value_conversion.h"

namespace {

// Each value indexes FAULT_TEXTS, so both lists must keep the same order. FAULT_NONE's empty text
// is never logged.
enum RequestFault : uint8_t {
    FAULT_NONE,
    FAULT_STATION,
    FAULT_AREA,
    FAULT_ADDRESS,
    FAULT_TEXT_LENGTH,
    FAULT_COUNT,
    FAULT_TOO_LARGE,
    FAULT_NO_VALUES,
    FAULT_BIT_RANGE,
    FAULT_BIT_WIDTH,
    FAULT_WIDTH,
};

// Each takes the operation, the tag text and one number.
constexpr const char *FAULT_TEXTS[] = {
    "",
    "KelOMR: %s() tag '%s' refused: station %d is not 1 to 99",
    "KelOMR: %s() tag '%s' refused: area index %d is not 1 to 25",
    "KelOMR: %s() tag '%s' refused: word address %d is beyond the 16 bits of a FINS address",
    "KelOMR: %s() tag '%s' refused: text length %d",
    "KelOMR: %s() tag '%s' refused: count %d is negative",
    "KelOMR: %s() tag '%s' refused: %d items do not fit one FINS frame; transfer them in smaller blocks",
    "KelOMR: %s() tag '%s' refused: no value area (count %d)",
    "KelOMR: %s() tag '%s' refused: bit %d is not 0 to 15",
    "KelOMR: %s() tag '%s' refused: bit %d of an item that is not 16 bits wide",
    "KelOMR: %s() tag '%s' refused: width %d does not match the item's format",
};

struct Finding {
    RequestFault fault;
    int32_t value;
};

constexpr int32_t RESPONSE_HEAD_BYTES = 4; // MRC, SRC, MRES, SRES

// The data a transfer can move is what one gateway message carries, by
// TransferDirection: the response of a read, the command of a write.
constexpr int32_t MAX_MESSAGE = GW_MAX_MESSAGE;
// Indexed by TransferDirection: a read's response holds 2002 − 4 = 1998 data bytes, and a write's
// command holds 2002 − COMMAND_SIZE.
constexpr int32_t DATA_CAPACITY[] = {MAX_MESSAGE - RESPONSE_HEAD_BYTES, MAX_MESSAGE - COMMAND_SIZE};
static_assert(MAX_MESSAGE <= RESPONSE_SIZE && MAX_MESSAGE <= COMMAND_SIZE + WRITE_DATA_SIZE,
              "the instance's buffers hold every message the gateway carries");

// A text is written a byte a character, but read a word a character.
int32_t WireBytesPerItem(ItemKind kind, TransferDirection direction) {
    // For example, a 20-character text takes 40 response bytes when read but 20 command bytes when
    // written.
    return kind == KIND_TEXT && direction == TRANSFER_READ ? 2 : DATA_BYTES_PER_ITEM[kind];
}

constexpr int64_t LAST_FINS_WORD_ADDRESS = 0xFFFF;

Finding ExamineTransfer(const InstanceData *instance, const IoRequest *request, TransferDirection direction) {
    const TagAddress &tag = request->tag;
    if (tag.station < STATION_FIRST || tag.station > STATION_LAST) {
        return {FAULT_STATION, tag.station};
    }
    int32_t area = tag.areaFlags & AREA_INDEX_MASK;
    if (area < AREA_FIRST || area > AREA_LAST) {
        return {FAULT_AREA, area};
    }
    // Dropping the high bits would read or write other words than the host
    // named; a controller refuses such an address, and so does the driver.
    int64_t wordAddress = WordAddressOf(instance, tag);
    // 32-bit items double the address: a float at word 40000 needs word 80000, which is refused.
    if (wordAddress < 0 || wordAddress > LAST_FINS_WORD_ADDRESS) {
        return {FAULT_ADDRESS, static_cast<int32_t>(wordAddress)};
    }
    ItemKind kind = ItemKindOf(tag.areaFlags);
    int32_t count = ItemCountOf(request);
    // A text count comes from the top address byte, 0 to 255, so only its zero length can fault
    // here, never the negative check below.
    if (kind == KIND_TEXT && count == 0) {
        return {FAULT_TEXT_LENGTH, count};
    }
    if (count < 0) {
        return {FAULT_COUNT, count};
    }
    // The product is taken in 64 bits, so a huge count cannot wrap into a size that seems to fit.
    if (static_cast<int64_t>(count) * WireBytesPerItem(kind, direction) > DATA_CAPACITY[direction]) {
        return {FAULT_TOO_LARGE, count};
    }
    // A count of 0 moves nothing and needs no value area.
    if (request->values == nullptr && count > 0) {
        return {FAULT_NO_VALUES, count};
    }
    return {FAULT_NONE, 0};
}

Finding ExamineSingleItem(const IoRequest *request) {
    const TagAddress &tag = request->tag;
    // NO_BIT marks a request for the whole item rather than one bit.
    if (tag.bit != NO_BIT && (tag.bit < 0 || tag.bit > 15)) {
        return {FAULT_BIT_RANGE, tag.bit};
    }
    if (tag.bit != NO_BIT && tag.width != 16) {
        return {FAULT_BIT_WIDTH, tag.bit};
    }
    // A 16-bit item sits in the second cell of a four-byte area: a 32-bit or
    // text value there would run past it.
    if (tag.width == 16 && ItemKindOf(tag.areaFlags) != KIND_WORD && ItemKindOf(tag.areaFlags) != KIND_STATUS) {
        return {FAULT_WIDTH, tag.width};
    }
    if (request->values == nullptr) {
        return {FAULT_NO_VALUES, 1};
    }
    return {FAULT_NONE, 0};
}

bool Accept(Finding finding, const char *operation, const char *tagText) {
    if (finding.fault == FAULT_NONE) {
        return true;
    }
    // Every fault text takes the operation, the tag text and one number, in that order.
    err(LOG_DRIVER, FAULT_TEXTS[finding.fault], operation, tagText, finding.value);
    return false;
}

} // namespace

const char *TagTextOf(const IoRequest *request) {
    return request->tagText != nullptr ? request->tagText : "";
}

void CopyTagText(const IoRequest *request, TagLogCopy *copy) {
    const char *text = TagTextOf(request);
    // At most 32 characters are read, so the text need not end within the host's buffer beyond
    // that, and log lines stay short.
    size_t length = strnlen(text, TAG_LOG_COPY_LENGTH);
    memcpy(copy->text, text, length);
    copy->text[length] = '\0';
}

int32_t ItemCountOf(const IoRequest *request) {
    if ((request->tag.areaFlags & FMT_TEXT) != 0) {
        // The top byte is shifted out as unsigned, so lengths of 128 or more stay positive:
        // address 0x0A001234 gives 10 items.
        return static_cast<int32_t>(static_cast<uint32_t>(request->tag.address) >> 24);
    }
    return request->count;
}

void UnpackTextItem(IoRequest *request) {
    if ((request->tag.areaFlags & FMT_TEXT) != 0) {
        request->count = ItemCountOf(request);
        // Once the top byte is cleared, ItemCountOf on this request answers 0. Bits 16 to 23 are
        // also dropped here, but the address check refuses any address that uses them, so the
        // checks must run before this.
        request->tag.address &= 0xFFFF;
    }
}

bool AcceptTransferRequest(const CallBlock *block, TransferDirection direction, const char *operation,
                           TagLogCopy *tag) {
    const IoRequest *request = RequestOf(block);
    // The copy is filled before the checks, so the caller holds the tag text for its later logs
    // even after a refusal.
    CopyTagText(request, tag);
    return Accept(ExamineTransfer(block->instance, request, direction), operation, tag->text);
}

bool AcceptSingleItemRequest(const IoRequest *request, const char *operation) {
    TagLogCopy tag;
    CopyTagText(request, &tag);
    return Accept(ExamineSingleItem(request), operation, tag.text);
}
