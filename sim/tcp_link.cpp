/*
 * Frames FINS/TCP messages and hands out client node numbers. ParseTcpMessage checks the magic,
 * the length and the data limit at the front of a receive buffer, and reports one whole message
 * with the bytes it took. PutTcpHeader writes the matching 16-byte envelope, and NodeRegistry
 * marks a node taken in Claim until Release frees it.
 */
#include "sim/tcp_link.h"

#include <cstring>

#include "sim/frame.h"

namespace finsim {
namespace {

constexpr uint8_t MAGIC[4] = {'F', 'I', 'N', 'S'};
constexpr uint32_t HIGHEST_NODE = 254;

} // namespace

TcpParse ParseTcpMessage(const uint8_t *bytes, size_t available, TcpMessage *message, size_t *consumed) {
    // Only the bytes already here are compared, so a short prefix such as "FI" waits for more,
    // while a wrong first byte fails at once.
    const size_t magic = available < 4 ? available : 4;
    if (std::memcmp(bytes, MAGIC, magic) != 0) {
        return TcpParse::NOT_FINS;
    }
    if (available < TCP_HEADER_BYTES) {
        return TcpParse::NEED_MORE;
    }
    const uint32_t length = GetU32(bytes + 4);
    if (length < TCP_LENGTH_COVERS) {
        return TcpParse::NOT_FINS;
    }
    if (length - TCP_LENGTH_COVERS > TCP_MAX_DATA) {
        return TcpParse::TOO_LONG;
    }
    // The length counts from the command field on: a length of 12 means 4 data bytes and a total
    // of 20.
    const size_t total = 8 + size_t{length};
    if (available < total) {
        return TcpParse::NEED_MORE;
    }
    message->command = GetU32(bytes + 8);
    message->error = GetU32(bytes + 12);
    message->data = bytes + TCP_HEADER_BYTES;
    message->length = total - TCP_HEADER_BYTES;
    *consumed = total;
    return TcpParse::MESSAGE;
}

void PutTcpHeader(uint8_t *out, uint32_t command, uint32_t error, size_t dataLength) {
    std::memcpy(out, MAGIC, 4);
    PutU32(out + 4, static_cast<uint32_t>(TCP_LENGTH_COVERS + dataLength));
    PutU32(out + 8, command);
    PutU32(out + 12, error);
}

uint32_t NodeRegistry::Claim(uint32_t requested, uint32_t *node) {
    if (requested == 0) {
        for (uint32_t candidate = 1; candidate <= HIGHEST_NODE; ++candidate) {
            if (candidate != serverNode_ && !taken_[candidate]) {
                taken_[candidate] = true;
                *node = candidate;
                return TCP_OK;
            }
        }
        return TCP_NO_NODE_LEFT;
    }
    // Checked before taken_ is indexed, since a requested value above 255 would run past its 256
    // entries.
    if (requested > HIGHEST_NODE) {
        return TCP_NODE_RANGE;
    }
    if (requested == serverNode_) {
        return TCP_SAME_NODE;
    }
    if (taken_[requested]) {
        return TCP_NODE_CONNECTED;
    }
    taken_[requested] = true;
    *node = requested;
    return TCP_OK;
}

void NodeRegistry::Release(uint32_t node) {
    if (node > 0 && node <= HIGHEST_NODE) {
        taken_[node] = false;
    }
}

} // namespace finsim
