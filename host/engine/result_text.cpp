/*
 * Turns driver result codes and FINS end codes into the words shown to the user. ResultOfEndCode
 * maps an end code to the result class the driver reports, and EndCodeMeaning looks the code up in
 * a fixed table. EndCodeInWords joins the code's hex digits with that meaning. FailureHeadline
 * names the tag, the result and what it means, and FailureText appends each explaining line after
 * it, so a failed transfer reads as one text.
 */
#include "host/engine/result_text.h"

#include <array>
#include <cstdio>

#include "driver/call_blocks.h"
#include "host/engine/value_format.h"

namespace kelomr {

std::string ResultName(int resultCode) {
    switch (resultCode) {
    case RC_OK:
        return "RC_OK";
    case RC_ITEM_ERROR:
        return "RC_ITEM_ERROR";
    case RC_LINK_ERROR:
        return "RC_LINK_ERROR";
    // A code outside the three is still named by its number, so 7 reads "result 7" rather than
    // nothing.
    default:
        return "result " + std::to_string(resultCode);
    }
}

std::string ResultMeaning(int resultCode) {
    switch (resultCode) {
    case RC_OK:
        return "done";
    case RC_ITEM_ERROR:
        return "the address or the controller refused the item";
    case RC_LINK_ERROR:
        return "no answer, or a network error";
    default:
        return "a result code the driver should never give";
    }
}

int ResultOfEndCode(uint16_t endCode) {
    constexpr uint16_t BUSY = 0x0204;
    constexpr uint16_t FIRST_COMMAND_CLASS = 0x0400;
    constexpr uint16_t ROUTING_CLASS = 0x05;
    if (endCode == 0) {
        return RC_OK;
    }
    // Zero is success. Busy (0204) falls to RC_ITEM_ERROR, as does every code from 0400 up except
    // the 05xx routing class. So 0205 and 0504 give RC_LINK_ERROR, while 0204, 0401 and 1103 give
    // RC_ITEM_ERROR.
    if (endCode != BUSY && (endCode < FIRST_COMMAND_CLASS || endCode >> 8 == ROUTING_CLASS)) {
        return RC_LINK_ERROR;
    }
    return RC_ITEM_ERROR;
}

namespace {

struct EndCodeText {
    uint16_t code;
    const char *meaning;
};

// Codes are looked up one by one, so the order of entries does not matter; a code listed twice
// would yield its first meaning.
constexpr std::array<EndCodeText, 36> END_CODE_TEXTS = {{
    {0x0000, "normal completion"},
    {0x0001, "service canceled"},
    {0x0101, "local node not in network"},
    {0x0102, "token time-out"},
    {0x0103, "retries failed"},
    {0x0104, "too many send frames"},
    {0x0105, "node address range error"},
    {0x0106, "node address duplication"},
    {0x0201, "destination node not in network"},
    {0x0202, "no such unit"},
    {0x0203, "third node not in network"},
    {0x0204, "destination node busy"},
    {0x0205, "response time-out"},
    {0x0301, "communications controller error"},
    {0x0302, "CPU unit error"},
    {0x0303, "controller error"},
    {0x0304, "unit number error"},
    {0x0401, "undefined command"},
    {0x0402, "not supported by the model or version"},
    {0x0501, "routing: destination address setting error"},
    {0x0502, "no routing tables"},
    {0x0503, "routing table error"},
    {0x0504, "too many relays"},
    {0x1001, "command too long"},
    {0x1002, "command too short"},
    {0x1003, "elements and data do not agree"},
    {0x1004, "command format error"},
    {0x1005, "header error"},
    {0x1101, "no such memory area"},
    {0x1102, "access size error"},
    {0x1103, "address out of range"},
    {0x1104, "address range exceeded: the end lies beyond the area"},
    {0x110B, "response too long"},
    {0x110C, "parameter error"},
    {0x2101, "the area is read-only"},
    {0x2201, "not possible in the controller's current mode"},
}};

} // namespace

std::string EndCodeMeaning(uint16_t endCode) {
    for (const EndCodeText &entry : END_CODE_TEXTS) {
        if (entry.code == endCode) {
            return entry.meaning;
        }
    }
    // An empty meaning tells EndCodeInWords to print the digits alone.
    return {};
}

std::string EndCodeInWords(uint16_t endCode) {
    char digits[8];
    // Four uppercase hex digits and the NUL fit the buffer. 0x1103 gives "1103" followed by ":
    // address out of range", and a code missing from the table gives the digits only.
    std::snprintf(digits, sizeof digits, "%04X", endCode);
    std::string meaning = EndCodeMeaning(endCode);
    return digits + (meaning.empty() ? "" : ": " + meaning);
}

std::string FailureHeadline(const std::string &tagText, int result) {
    return EscapeText(tagText) + ": " + ResultName(result) + " (" + ResultMeaning(result) + ")";
}

std::string FailureText(const std::string &tagText, int result, const std::vector<std::string> &explanation) {
    std::string text = FailureHeadline(tagText, result);
    for (const std::string &line : explanation) {
        text += "; " + line;
    }
    return text;
}

} // namespace kelomr
