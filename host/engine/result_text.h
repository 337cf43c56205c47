// Result codes and FINS end codes told in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelomr {

// "RC_OK", "RC_ITEM_ERROR", "RC_LINK_ERROR", or "result N".
std::string ResultName(int resultCode);

// What a result means to the user of a tag.
std::string ResultMeaning(int resultCode);

// The result the driver gives a transfer whose answer carries the end code
// (masked as the driver masks it): the network, routing and communication
// classes are RC_LINK_ERROR, a busy node and the others RC_ITEM_ERROR.
int ResultOfEndCode(uint16_t endCode);

// The controller's meaning of a FINS end code (MRES SRES with the relay and
// CPU error flags cleared), or an empty text for a code we do not know.
std::string EndCodeMeaning(uint16_t endCode);

// "TAG: RC_LINK_ERROR (what it means)", the tag escaped so that a NUL in a
// name from a file cannot cut a message short.
std::string FailureHeadline(const std::string &tagText, int result);
// The headline and the lines that explain the failure, one text.
std::string FailureText(const std::string &tagText, int result, const std::vector<std::string> &explanation);

// The end code as four hexadecimal digits and, when known, its meaning:
// "1103: ...".
std::string EndCodeInWords(uint16_t endCode);

} // namespace kelomr
