// A walk over protobuf bytes before protobuf-c decodes them: protobuf-c
// decodes nested messages by recursion without a limit, so a payload of a
// few hundred kilobytes nested deep would exhaust the stack, and it cuts a
// string at its first NUL without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <protobuf-c/protobuf-c.h>

namespace kelomr::sparkplug {

// Messages inside messages deeper than this are refused; the payloads this
// node reads nest four deep.
constexpr int MOST_NESTING = 32;

// True when the bytes are well-formed fields of `message` (varints that end,
// lengths within the bytes, no groups), no more than MOST_NESTING messages
// deep, with every string field UTF-8 and free of NUL; false with the reason.
bool CheckWire(const uint8_t *data, size_t size, const ProtobufCMessageDescriptor *message, std::string *why);

} // namespace kelomr::sparkplug
