/*
 * Probes the controller at one FINS address through the loaded gateway. ProbeStation parses the
 * address, opens a gateway unit and sends CONTROLLER DATA READ. Only when the controller itself
 * answered does it also send CONTROLLER STATUS READ. It then reads the unit's link details if the
 * gateway offers them, and closes the unit. Exchange does one send and one receive per command and
 * sorts the outcome into done, refused by the controller, or failed on the way. ReadIdentity and
 * ReadStatus turn that outcome into fields of the shared StationProbe. ModeName and StatusName put
 * the status codes into words, falling back to the hex code.
 */
#include "host/cli/check/controller_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "driver/call_blocks.h"
#include "gateway/fins_address.h"
#include "host/engine/result_text.h"

namespace kelomr {

namespace {

constexpr size_t HEADER_BUFFER = 20;
constexpr size_t RESPONSE_BUFFER = 2048;
constexpr size_t RESPONSE_HEAD = 4; // MRC SRC MRES SRES
constexpr size_t NAME_BYTES = 20;
constexpr size_t STATUS_BYTES = 6; // status, mode, fatal and non-fatal error data
constexpr size_t MESSAGE_AT = 10;  // after the message flags and the FAL/FALS number
constexpr size_t MESSAGE_BYTES = 16;
constexpr uint16_t END_CODE_MASK = 0x7F3F; // without the relay and CPU error flags
constexpr uint16_t FATAL_ERROR_FLAG = 0x0080;

// Outcome of one exchange: ok and refused are never both true, failure is set whenever ok is
// false, and data is filled only when ok.
struct Answer {
    bool ok = false;
    bool refused = false; // the controller answered with an end code of the command classes
    bool fatalFlag = false;
    std::string failure;
    std::vector<uint8_t> data; // behind the end code
    // Time from just before the send to the return of receive; it stays 0 when composing or
    // sending fails.
    double ms = 0;
};

// Printable ASCII with the padding blanks (and NULs) trimmed.
std::string AsciiField(const std::vector<uint8_t> &data, size_t at, size_t length) {
    // Bytes outside printable ASCII become blanks, so NULs are trimmed along with the padding; for
    // example {0x00,'A','B',0x20} gives " AB " and then "AB". Reading stops at the end of data, so
    // a short answer gives a shorter or empty field.
    std::string text;
    for (size_t i = at; i < at + length && i < data.size(); ++i) {
        text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : ' ';
    }
    size_t first = text.find_first_not_of(' ');
    // find_last_not_of is only reached when a non-blank exists, so the length is at least 1.
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

Answer Exchange(const GatewayLibrary &gateway, GwUnitHandle unit, const uint8_t destination[3],
                const uint8_t command[2], int timeoutMs) {
    const GatewayCalls &calls = gateway.Calls();
    Answer answer;
    uint8_t header[HEADER_BUFFER] = {};
    if (calls.composeHeader(header, 0, destination, -1) < 0) {
        answer.failure = "the gateway could not compose a header: " + gateway.LastErrorText();
        return answer;
    }
    // Timing starts after the header is composed, so ms covers the send and the receive only.
    auto start = std::chrono::steady_clock::now();
    if (calls.send(unit, header, command, 2) < 0) {
        answer.failure = gateway.LastErrorText();
        return answer;
    }
    uint8_t received[HEADER_BUFFER];
    std::vector<uint8_t> response(RESPONSE_BUFFER);
    int32_t length = calls.receive(unit, received, response.data(), static_cast<int32_t>(response.size()), timeoutMs);
    answer.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (length < 0) {
        answer.failure = gateway.LastErrorText();
        return answer;
    }
    if (static_cast<size_t>(length) < RESPONSE_HEAD) {
        answer.failure = "an answer of " + std::to_string(length) + " bytes, too short for an end code";
        return answer;
    }
    // The end code sits high byte first after MRC and SRC. For example 0x00 0x80 gives raw 0x0080:
    // the masked end code is 0 and the fatal flag is set, so the exchange is ok with fatalFlag.
    uint16_t raw = static_cast<uint16_t>(response[2] << 8 | response[3]);
    uint16_t endCode = raw & END_CODE_MASK;
    answer.fatalFlag = (raw & FATAL_ERROR_FLAG) != 0;
    // An end code of the network, routing or communication classes comes
    // from the way there, not from the controller: the driver's link error.
    if (ResultOfEndCode(endCode) == RC_LINK_ERROR) {
        answer.failure = "the answer carries end code " + EndCodeInWords(endCode) +
                         ", of the network classes: the controller was not reached (kelomr read gives RC_LINK_ERROR)";
        return answer;
    }
    if (endCode != 0) {
        answer.failure = "the controller refused it with end code " + EndCodeInWords(endCode);
        answer.refused = true;
        return answer;
    }
    answer.ok = true;
    // Data starts after the four-byte head; the length check above keeps this range valid.
    answer.data.assign(response.begin() + RESPONSE_HEAD, response.begin() + length);
    return answer;
}

// roundTripMs is set from this exchange even when it failed, so a probe always carries the time of
// its first attempt.
void ReadIdentity(const GatewayLibrary &gateway, GwUnitHandle unit, const uint8_t destination[3], int timeoutMs,
                  StationProbe &probe) {
    const uint8_t controllerDataRead[2] = {0x05, 0x01};
    Answer data = Exchange(gateway, unit, destination, controllerDataRead, timeoutMs);
    probe.roundTripMs = data.ms;
    // A controller that refuses the command still answered.
    probe.answered = data.ok || data.refused;
    // A failure on the way leaves answered false, so a fatal flag is kept only from an answer the
    // controller gave.
    probe.fatalFlag = probe.answered && data.fatalFlag;
    if (!data.ok) {
        probe.failure = "CONTROLLER DATA READ (0501): " + data.failure;
        return;
    }
    probe.model = AsciiField(data.data, 0, NAME_BYTES);
    probe.version = AsciiField(data.data, NAME_BYTES, NAME_BYTES);
}

// Failures go to statusFailure and leave the 0501 failure text untouched; ProbeStation calls this
// only after the controller answered 0501.
void ReadStatus(const GatewayLibrary &gateway, GwUnitHandle unit, const uint8_t destination[3], int timeoutMs,
                StationProbe &probe) {
    const uint8_t controllerStatusRead[2] = {0x06, 0x01};
    Answer answer = Exchange(gateway, unit, destination, controllerStatusRead, timeoutMs);
    if (!answer.ok) {
        probe.statusFailure = "CONTROLLER STATUS READ (0601): " + answer.failure;
        return;
    }
    if (answer.data.size() < STATUS_BYTES) {
        probe.statusFailure = "CONTROLLER STATUS READ (0601): an answer of " + std::to_string(answer.data.size()) +
                              " data bytes, too short for mode and errors";
        return;
    }
    // Only an ok, long-enough status answer can lower the time, so roundTripMs is the shorter of
    // the two only when 0601 succeeded.
    probe.roundTripMs = std::min(probe.roundTripMs, answer.ms);
    const std::vector<uint8_t> &d = answer.data;
    ControllerStatus status;
    status.status = d[0];
    status.mode = d[1];
    // Error words are big-endian: d[2]=0x01 and d[3]=0x02 give 0x0102.
    status.fatalErrors = static_cast<uint16_t>(d[2] << 8 | d[3]);
    status.nonFatalErrors = static_cast<uint16_t>(d[4] << 8 | d[5]);
    // The message occupies data bytes 10 to 25; a shorter answer gives a shorter or empty message
    // rather than a failure.
    status.message = AsciiField(d, MESSAGE_AT, MESSAGE_BYTES);
    probe.status = status;
}

} // namespace

// A bad address fails before any gateway call, leaving opened false; once a unit is open it is
// always closed before returning.
StationProbe ProbeStation(const GatewayLibrary &gateway, const std::string &address, int timeoutMs) {
    StationProbe probe;
    uint8_t destination[3];
    if (!finsgw::ParseDottedBytes(address, destination, 3)) {
        probe.failure = "'" + address + "' is not a FINS address NET.NODE.UNIT";
        return probe;
    }
    const GatewayCalls &calls = gateway.Calls();
    GwUnitHandle unit = calls.openUnit(address.c_str());
    if (unit == 0) {
        probe.failure = "the gateway could not open a unit: " + gateway.LastErrorText();
        return probe;
    }
    probe.opened = true;
    ReadIdentity(gateway, unit, destination, timeoutMs, probe);
    // When 0501 got no answer from the controller, status and statusFailure both stay empty.
    if (probe.answered) {
        ReadStatus(gateway, unit, destination, timeoutMs, probe);
    }
    GwUnitLink link{};
    // unitInfo may be absent from the gateway, and the link is kept only when the call returns 0.
    if (calls.unitInfo != nullptr && calls.unitInfo(unit, &link) == 0) {
        probe.link = link;
    }
    calls.closeUnit(unit);
    return probe;
}

namespace {

struct CodeName {
    uint8_t code;
    const char *name;
};

constexpr CodeName MODES[] = {{0x00, "program"}, {0x02, "monitor"}, {0x04, "run"}};
constexpr CodeName STATUSES[] = {{0x00, "stopped"}, {0x01, "running"}, {0x80, "standby"}};

// Linear search of the table; an unknown code gives, for example, "status 0x40", which fits in 24
// bytes with its NUL.
template <size_t N> std::string NameOf(const CodeName (&names)[N], uint8_t code, const char *what) {
    for (const CodeName &entry : names) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    char text[24];
    std::snprintf(text, sizeof text, "%s 0x%02X", what, code);
    return text;
}

} // namespace

std::string ModeName(uint8_t mode) {
    return NameOf(MODES, mode, "mode");
}

std::string StatusName(uint8_t status) {
    return NameOf(STATUSES, status, "status");
}

} // namespace kelomr
