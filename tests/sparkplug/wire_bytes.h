// Protobuf bytes written by hand, for payloads no sound encoder makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sparkplugtest {

inline std::string Varint(uint64_t value) {
    std::string bytes;
    while (value >= 0x80) {
        bytes += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes += static_cast<char>(value);
    return bytes;
}

inline std::string Key(uint32_t number, uint32_t wireType) {
    return Varint(uint64_t{number} << 3 | wireType);
}

// A varint field.
inline std::string Number(uint32_t number, uint64_t value) {
    return Key(number, 0) + Varint(value);
}

// A length-delimited field: a string, bytes or a message.
inline std::string Nested(uint32_t number, const std::string &content) {
    return Key(number, 2) + Varint(content.size()) + content;
}

inline std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace sparkplugtest
