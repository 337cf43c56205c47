/*
 * Builds the byte frames the test peers send and the tests compare against. ResponseTo turns a
 * command into its FINS response; TcpMessage wraps bytes in a FINS/TCP message, which TcpFrame and
 * NodeAnswer use for data frames and node answers. Prefix, Concat and Hex cut, join and print
 * frames.
 */
#include "tests/gateway/frames.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Header, command code and end code come before a response's data.
constexpr long RESPONSE_DATA_OFFSET = 14;

// Appends the value big-endian, most significant byte first: 0x00000123 adds 00 00 01 23.
void PutWord(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

} // namespace

// The response swaps the command's destination (bytes 3 to 5) and source (bytes 6 to 8) and keeps
// bytes 9 to 11, the service id and command code. The end code follows high byte first, so 0x0001
// gives 00 01. at() throws if the command is shorter than 12 bytes.
Bytes ResponseTo(const Bytes &command, uint16_t endCode, const Bytes &data) {
    // Sized once for all it holds: growing a vector built from a list of
    // bytes is where GCC's optimiser loses track of its bounds.
    Bytes response(RESPONSE_DATA_OFFSET + data.size());
    const uint8_t prefix[RESPONSE_DATA_OFFSET] = {0xC0,
                                                  0x00,
                                                  0x02,
                                                  command.at(6),
                                                  command.at(7),
                                                  command.at(8),
                                                  command.at(3),
                                                  command.at(4),
                                                  command.at(5),
                                                  command.at(9),
                                                  command.at(10),
                                                  command.at(11),
                                                  static_cast<uint8_t>(endCode >> 8),
                                                  static_cast<uint8_t>(endCode)};
    std::copy(std::begin(prefix), std::end(prefix), response.begin());
    std::copy(data.begin(), data.end(), response.begin() + RESPONSE_DATA_OFFSET);
    return response;
}

// The length word counts the command and error words plus the data, so a 14-byte frame gives
// length 22 and a 30-byte message.
Bytes TcpMessage(uint32_t command, uint32_t error, const Bytes &data) {
    Bytes message{'F', 'I', 'N', 'S'};
    PutWord(message, static_cast<uint32_t>(8 + data.size()));
    PutWord(message, command);
    PutWord(message, error);
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

Bytes TcpFrame(const Bytes &frame) {
    return TcpMessage(2, 0, frame);
}

// Data is the client node word, then the server node word.
Bytes NodeAnswer(uint32_t client, uint32_t server) {
    Bytes data;
    PutWord(data, client);
    PutWord(data, server);
    return TcpMessage(1, 0, data);
}

// The length must not exceed the frame's size.
Bytes Prefix(const Bytes &frame, size_t length) {
    return Bytes(frame.begin(), frame.begin() + static_cast<long>(length));
}

Bytes Concat(const Bytes &first, const Bytes &second) {
    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

std::string Hex(const Bytes &bytes) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char digits[4];
    for (uint8_t byte : bytes) {
        snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}
