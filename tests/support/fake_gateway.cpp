/*
 * Stands in for the gateway's C interface. Each Gw function appends a GatewayCall to the shared
 * fakeGateway, and sends, receives and header composes answer from queues a test fills beforehand.
 * With its queue empty, a send reports the full length as sent and a receive fails with ETIMEDOUT.
 */
#include "tests/support/fake_gateway.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

FakeGateway fakeGateway;

std::vector<GatewayCall> FakeGateway::CallsOf(GatewayCall::Kind kind) const {
    std::vector<GatewayCall> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [kind](const GatewayCall &call) { return call.kind == kind; });
    return found;
}

void FakeGateway::Respond(std::vector<uint8_t> response) {
    // The result is the byte count, which GwReceive returns when it copies this response.
    receives.push_back({static_cast<int32_t>(response.size()), 0, std::move(response)});
}

void FakeGateway::RespondWith(uint16_t endCode, std::vector<uint8_t> data, uint8_t src) {
    // Puts four bytes before the data: 0x01, the source, then the end code with its high byte
    // first. End code 0x0102 gives {01, src, 01, 02}.
    std::vector<uint8_t> response{0x01, src, static_cast<uint8_t>(endCode >> 8), static_cast<uint8_t>(endCode)};
    response.insert(response.end(), data.begin(), data.end());
    Respond(std::move(response));
}

void FakeGateway::FailReceive(int32_t result, int error) {
    receives.push_back({result, error, {}});
}

void FakeGateway::FailSend(int32_t result, int error) {
    sends.push_back({result, error, {}});
}

namespace {

// Pops the next scripted result or falls back. errno is set only for a negative result.
int32_t Answer(std::deque<ScriptedResult> &script, int32_t fallback, int fallbackError) {
    if (script.empty()) {
        if (fallback < 0) {
            errno = fallbackError;
        }
        return fallback;
    }
    ScriptedResult next = script.front();
    script.pop_front();
    if (next.result < 0) {
        errno = next.error;
    }
    return next.result;
}

} // namespace

extern "C" int32_t GwOpenService(int32_t mode, int32_t flags) {
    fakeGateway.calls.push_back({GatewayCall::OPEN_SERVICE, {mode, flags}, {}, {}});
    return 0;
}

extern "C" GwUnitHandle GwOpenUnit(const char *stationAddress) {
    std::string text = stationAddress != nullptr ? stationAddress : "";
    fakeGateway.calls.push_back({GatewayCall::OPEN_UNIT, {}, text, {}});
    auto &refused = fakeGateway.unopenable;
    if (std::find(refused.begin(), refused.end(), text) != refused.end()) {
        return 0;
    }
    // Handles count up from nextHandle, and 0 is returned for a station address listed as
    // unopenable.
    return fakeGateway.nextHandle++;
}

extern "C" int32_t GwCloseUnit(GwUnitHandle unit) {
    fakeGateway.calls.push_back({GatewayCall::CLOSE_UNIT, {unit}, {}, {}});
    return 0;
}

extern "C" int32_t GwComposeHeader(uint8_t *header, int32_t reserved, const uint8_t *destination, int32_t serviceId) {
    // Records the first three destination bytes.
    std::vector<uint8_t> bytes(destination, destination + 3);
    fakeGateway.calls.push_back({GatewayCall::COMPOSE_HEADER, {reserved, serviceId}, {}, bytes});
    // Writes 20 bytes of a fixed pattern into the header, so the caller's buffer must hold at
    // least 20.
    std::memset(header, 0xA5, 20);
    int32_t result = 0;
    if (!fakeGateway.composes.empty()) {
        result = fakeGateway.composes.front();
        fakeGateway.composes.pop_front();
    }
    return result;
}

extern "C" int32_t GwSend(GwUnitHandle unit, const uint8_t *, const uint8_t *command, int32_t length) {
    // A negative length records no bytes instead of building a vector from a reversed range.
    std::vector<uint8_t> bytes(command, command + std::max(length, 0));
    fakeGateway.calls.push_back({GatewayCall::SEND, {unit, length}, {}, bytes});
    return Answer(fakeGateway.sends, length, 0);
}

extern "C" int32_t GwReceive(GwUnitHandle unit, uint8_t *, uint8_t *response, int32_t capacity, int32_t timeoutMs) {
    fakeGateway.calls.push_back({GatewayCall::RECEIVE, {unit, capacity, timeoutMs}, {}, {}});
    // Copies the response before Answer pops it, and only for a non-negative result. A reply
    // larger than the capacity is cut to capacity bytes, while the returned count stays the
    // scripted one.
    if (!fakeGateway.receives.empty() && fakeGateway.receives.front().result >= 0) {
        const std::vector<uint8_t> &bytes = fakeGateway.receives.front().response;
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), static_cast<size_t>(capacity)), response);
    }
    // With an empty script, the call returns -1 and sets errno to ETIMEDOUT.
    return Answer(fakeGateway.receives, -1, ETIMEDOUT);
}
