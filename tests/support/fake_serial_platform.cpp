/*
 * Fakes the serial platform calls against the shared fakeSerial. Each call is recorded, open
 * handles map to device names, timeouts are kept per handle, and scripted outcomes per call kind
 * decide success. A call with a handle that is not in the open map fails with EBADF whatever the
 * script says. Closing removes the handle and its timeouts, so the same name can be opened again.
 */
#include "tests/support/fake_serial_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

FakeSerialPlatform fakeSerial;

// Queues `after` successes and then one failure for that kind: FailNext(SET_LINE, 2) lets two
// SET_LINE calls pass and fails the third. Repeated calls append to the same queue.
void FakeSerialPlatform::FailNext(SerialCall::Kind kind, int after) {
    std::deque<bool> &script = outcomes[kind];
    script.insert(script.end(), static_cast<size_t>(after), true);
    script.push_back(false);
}

std::vector<SerialCall::Kind> FakeSerialPlatform::Kinds() const {
    std::vector<SerialCall::Kind> kinds;
    for (const SerialCall &call : calls) {
        kinds.push_back(call.kind);
    }
    return kinds;
}

std::vector<SerialCall> FakeSerialPlatform::CallsOf(SerialCall::Kind kind) const {
    std::vector<SerialCall> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [kind](const SerialCall &call) { return call.kind == kind; });
    return found;
}

// Every field gets an unusual value, so a test can see which fields the code under test copies or
// changes. The 0xA5 fill also covers any padding bytes.
LineState FakeSerialPlatform::DistinctLine() {
    LineState line;
    std::memset(&line, 0xA5, sizeof line);
    line.DCBlength = 0x77;
    line.BaudRate = 1234567;
    line.fBinary = 0;
    line.fParity = 0;
    line.fOutxCtsFlow = 1;
    line.fOutxDsrFlow = 1;
    line.fDtrControl = 3;
    line.fDsrSensitivity = 1;
    line.fTXContinueOnXoff = 1;
    line.fOutX = 1;
    line.fInX = 1;
    line.fErrorChar = 1;
    line.fNull = 1;
    line.fRtsControl = 3;
    line.fAbortOnError = 1;
    line.fDummy2 = 0x1ABCD;
    line.wReserved = 0xBEEF;
    line.XonLim = 0x1234;
    line.XoffLim = 0x5678;
    line.ByteSize = 0xEE;
    line.Parity = 0xEE;
    line.StopBits = 0xEE;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    line.ErrorChar = 0x00;
    line.EofChar = 0x1A;
    line.EvtChar = 0x7E;
    line.wReserved1 = 0xCAFE;
    return line;
}

namespace {

SerialCall Recorded(SerialCall::Kind kind, SerialHandle handle = 0) {
    SerialCall call;
    call.kind = kind;
    call.handle = handle;
    return call;
}

// Records the call, then answers from the script; a refused handle fails
// whatever the script says.
bool Answer(const SerialCall &call, bool handleKnown = true) {
    fakeSerial.calls.push_back(call);
    // An unknown handle fails even when the script says to succeed, but it still consumes the
    // scripted entry.
    bool success = handleKnown;
    std::deque<bool> &script = fakeSerial.outcomes[call.kind];
    if (!script.empty()) {
        success = success && script.front();
        script.pop_front();
    }
    if (!success) {
        // EIO for a scripted failure, EBADF for a handle that is not open.
        errno = handleKnown ? EIO : EBADF;
    }
    return success;
}

bool IsOpen(SerialHandle handle) {
    return fakeSerial.open.count(handle) != 0;
}

} // namespace

SerialHandle SerialOpenDevice(const char *name) {
    SerialCall call = Recorded(SerialCall::OPEN);
    call.name = name;
    const auto &missing = fakeSerial.missing;
    // A device is missing if it is listed in fakeSerial.missing, and held if any open handle
    // already has its name.
    bool exists = std::find(missing.begin(), missing.end(), call.name) == missing.end();
    bool held = std::any_of(fakeSerial.open.begin(), fakeSerial.open.end(),
                            [&](const auto &device) { return device.second == call.name; });
    // Answer runs first, so the call is recorded and its script consumed even when the device is
    // missing or held. errno then becomes EBUSY or ENOENT, replacing Answer's EIO.
    if (!Answer(call) || !exists || held) {
        errno = held ? EBUSY : ENOENT;
        return 0;
    }
    SerialHandle handle = fakeSerial.nextHandle++;
    fakeSerial.open[handle] = call.name;
    // A new handle starts with timeoutsAtOpen.
    fakeSerial.timeouts[handle] = fakeSerial.timeoutsAtOpen;
    return handle;
}

bool SerialGetLineState(SerialHandle handle, LineState *line) {
    SerialCall call = Recorded(SerialCall::GET_LINE, handle);
    // Records the caller's incoming line state, then replaces it with lineAsRead only on success;
    // on failure the caller's value stays as it was.
    call.line = *line;
    if (!Answer(call, IsOpen(handle))) {
        return false;
    }
    *line = fakeSerial.lineAsRead;
    return true;
}

bool SerialSetLineState(SerialHandle handle, const LineState *line) {
    SerialCall call = Recorded(SerialCall::SET_LINE, handle);
    call.line = *line;
    return Answer(call, IsOpen(handle));
}

bool SerialGetTimeouts(SerialHandle handle, SerialTimeouts *timeouts) {
    if (!Answer(Recorded(SerialCall::GET_TIMEOUTS, handle), IsOpen(handle))) {
        return false;
    }
    *timeouts = fakeSerial.timeouts[handle];
    return true;
}

bool SerialSetTimeouts(SerialHandle handle, const SerialTimeouts *timeouts) {
    SerialCall call = Recorded(SerialCall::SET_TIMEOUTS, handle);
    call.timeouts = *timeouts;
    if (!Answer(call, IsOpen(handle))) {
        return false;
    }
    // Only a successful set changes what a later SerialGetTimeouts reads.
    fakeSerial.timeouts[handle] = *timeouts;
    return true;
}

bool SerialSetupBuffers(SerialHandle handle, uint32_t inputSize, uint32_t outputSize) {
    SerialCall call = Recorded(SerialCall::SETUP_BUFFERS, handle);
    call.inputSize = inputSize;
    call.outputSize = outputSize;
    return Answer(call, IsOpen(handle));
}

// A failed close leaves the device open, as a platform may.
bool SerialCloseDevice(SerialHandle handle) {
    if (!Answer(Recorded(SerialCall::CLOSE, handle), IsOpen(handle))) {
        return false;
    }
    // The timeouts are dropped with the handle, so a later open of the same name gets a new handle
    // and timeoutsAtOpen.
    fakeSerial.open.erase(handle);
    fakeSerial.timeouts.erase(handle);
    return true;
}
