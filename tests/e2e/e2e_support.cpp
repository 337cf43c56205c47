/*
 * Wraps the driver's C entry point the way a host drives it, and builds the inputs the end-to-end
 * tests feed it. LogCapture installs itself as the host runtime's log sink for its lifetime and
 * keeps every entry in order. DriverLibrary opens the shared library and resolves KelMain.
 * DriverInstance asks FN_DRIVER_INFO once to size a zero-filled instance area, then sends every
 * later call through a CallBlock that carries that area and the number set by Start. The free
 * functions write the station and routing texts, and turn values into host byte areas or
 * controller words.
 */
#include "tests/e2e/e2e_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "host/runtime/kelhost.h"

namespace e2e {

const char *LinkName(Link link) {
    return link == Link::UDP ? "udp" : "tcp";
}

LogCapture::LogCapture() {
    KelHostSetLogSink(Sink, this);
    KelHostSetLogLevels(-1);
}

LogCapture::~LogCapture() {
    // Clearing the sink stops the runtime from holding this object as its log context once the
    // object is gone.
    KelHostSetLogSink(nullptr, nullptr);
}

void LogCapture::Sink(void *context, int level, const char *text) {
    // The text is copied into a std::string, so the driver's buffer only has to live for the
    // duration of the call.
    static_cast<LogCapture *>(context)->entries_.push_back({level, text});
}

size_t LogCapture::CountContaining(const std::string &part) const {
    size_t count = 0;
    for (const LoggedText &entry : entries_) {
        // Counts entries, not occurrences: an entry that holds the part twice adds one.
        count += entry.text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool LogCapture::Holds(const std::string &text) const {
    for (const LoggedText &entry : entries_) {
        // Whole-text equality, unlike the substring search of CountContaining.
        if (entry.text == text) {
            return true;
        }
    }
    return false;
}

std::string LogCapture::Dump() const {
    std::string all = "driver log:\n";
    for (const LoggedText &entry : entries_) {
        all += "  [" + std::to_string(entry.level) + "] " + entry.text + "\n";
    }
    return all;
}

DriverLibrary::DriverLibrary(const char *path) {
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here and not at the
    // first call; RTLD_LOCAL keeps the library's symbols out of later lookups by other libraries.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // entry_ stays null, which is how Entry() tells callers that loading failed; error_ keeps
        // dlerror's text for the failure message.
        error_ = dlerror();
        return;
    }
    entry_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "KelMain"));
    if (entry_ == nullptr) {
        error_ = dlerror();
    }
}

DriverLibrary::~DriverLibrary() {
    // handle_ is null only when dlopen failed, and then there is nothing to close.
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

DriverInstance::DriverInstance(EntryPoint entry) : entry_(entry) {
    DriverInfo info{};
    // The info call has no instance area yet, so it passes null; info starts zeroed, so a driver
    // that leaves instanceSize alone gets the record's size.
    CallBlock block{nullptr, FN_DRIVER_INFO, 0, 0, &info};
    entry_(&block);
    // The host allocates what the driver asks for, never less than the record.
    size_t size = info.instanceSize > 0 ? static_cast<size_t>(info.instanceSize) : 0;
    // Example: an instanceSize of 0 or below gives size 0, and then sizeof(InstanceData) is used;
    // calloc zero-fills whichever size wins.
    instance_ = static_cast<InstanceData *>(std::calloc(1, size > sizeof(InstanceData) ? size : sizeof(InstanceData)));
}

DriverInstance::~DriverInstance() {
    // Stop runs before the area is freed, so FN_STOP still sees the driver's data; it does nothing
    // if Start was never called.
    Stop();
    std::free(instance_);
}

int32_t DriverInstance::Call(int32_t function, void *params) {
    // Every call carries the same area and the number from the last Start; the fourth field is
    // always 0.
    CallBlock block{instance_, function, instanceNumber_, 0, params};
    return entry_(&block);
}

int32_t DriverInstance::Start(int32_t timeout, int32_t instanceNumber) {
    instanceNumber_ = instanceNumber;
    StartParams params{};
    params.enabled = 1;
    params.timeout = timeout;
    // started_ is set before FN_START, so a later Stop sends FN_STOP even when the start returned
    // an error.
    started_ = true;
    return Call(FN_START, &params);
}

int32_t DriverInstance::Stop() {
    if (!started_) {
        return RC_OK;
    }
    started_ = false;
    return Call(FN_STOP, nullptr);
}

int32_t DriverInstance::CheckTag(const std::string &text, int32_t valueType, TagAddress *tag) {
    TagDefinition definition{};
    // addressText points into the caller's string and is only valid during the call; the tag the
    // driver fills in is copied out whatever the result.
    definition.addressText = text.c_str();
    definition.valueType = valueType;
    int32_t result = Call(FN_CHECK_TAG, &definition);
    *tag = definition.tag;
    return result;
}

int32_t DriverInstance::CheckBlock(const std::string &text, int32_t valueType, int32_t count, TagAddress *tag) {
    TagDefinition definition{};
    definition.addressText = text.c_str();
    definition.valueType = valueType;
    definition.count = count;
    int32_t result = Call(FN_CHECK_BLOCK, &definition);
    *tag = definition.tag;
    return result;
}

int32_t DriverInstance::Transfer(int32_t function, const std::string &text, const TagAddress &tag, int32_t count,
                                 void *values) {
    IoRequest request{};
    request.tagText = text.c_str();
    request.tag = tag;
    request.count = count;
    request.values = values;
    return Call(function, &request);
}

std::string StationLines(int station, uint8_t network, uint8_t node, bool cs1) {
    char number[8];
    // Two digits, as in the station prefix of tag texts such as "01DM00100": StationLines(1, 0, 1,
    // true) gives "01=0.1.0\n01=CS1\n".
    std::snprintf(number, sizeof number, "%02d", station);
    std::string lines = std::string(number) + "=" + std::to_string(network) + "." + std::to_string(node) + ".0\n";
    return cs1 ? lines + number + "=CS1\n" : lines;
}

std::string RoutingText(const std::vector<std::string> &routeLines) {
    // The local line always names 0.250.0, and the routes follow it in the order given.
    std::string text = "# written by the end-to-end tests\nlocal 0.250.0\n";
    for (const std::string &line : routeLines) {
        text += line;
    }
    return text;
}

std::string RouteLine(uint8_t network, uint8_t node, Link link, uint16_t port) {
    return "route " + std::to_string(network) + "." + std::to_string(node) + " " + LinkName(link) +
           " 127.0.0.1:" + std::to_string(port) + "\n";
}

std::vector<uint8_t> CellBytes(const std::vector<uint16_t> &cells) {
    std::vector<uint8_t> bytes;
    for (uint16_t cell : cells) {
        // Low byte first: the cell 0x1234 becomes 34 12.
        bytes.push_back(static_cast<uint8_t>(cell));
        bytes.push_back(static_cast<uint8_t>(cell >> 8));
    }
    return bytes;
}

namespace {

uint32_t FloatBits(float value) {
    uint32_t bits = 0;
    // memcpy carries the float's bit pattern unchanged, without converting the value: 10.0f gives
    // 0x41200000.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::vector<uint16_t> PairWords(const std::vector<uint32_t> &values) {
    std::vector<uint16_t> words;
    for (uint32_t value : values) {
        // Low half first: 0x12345678 becomes the words 0x5678, 0x1234.
        words.push_back(static_cast<uint16_t>(value));
        words.push_back(static_cast<uint16_t>(value >> 16));
    }
    return words;
}

} // namespace

std::vector<uint8_t> FloatBytes(const std::vector<float> &values) {
    // Tracing 10.0f: bits 0x41200000, words 0x0000 and 0x4120, bytes 00 00 20 41.
    return CellBytes(FloatWords(values));
}

std::vector<uint8_t> LongBytes(const std::vector<uint32_t> &values) {
    return CellBytes(PairWords(values));
}

std::vector<uint8_t> TextBytes(const std::string &text) {
    // The bytes are taken as they are, with no terminator and no padding.
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint16_t> FloatWords(const std::vector<float> &values) {
    std::vector<uint32_t> bits;
    for (float value : values) {
        bits.push_back(FloatBits(value));
    }
    return PairWords(bits);
}

std::vector<uint16_t> BcdWords(const std::vector<uint32_t> &bcd) {
    // The caller passes values that are already BCD-coded, so no digits are converted: 0x12345678
    // gives 0x5678, 0x1234.
    return PairWords(bcd);
}

std::vector<uint16_t> TextWords(const std::string &text) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i < text.size(); i += 2) {
        // An odd length pads the last word's low byte with 0: "ABC" gives 0x4142, 0x4300.
        uint8_t second = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
        words.push_back(static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << 8 | second));
    }
    return words;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
        // "%02X " writes three characters and the terminator, which exactly fills digits.
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

} // namespace e2e
