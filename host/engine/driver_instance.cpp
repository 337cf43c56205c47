/*
 * Wraps one driver instance. Start asks the driver for its instance size, allocates that area and
 * calls FN_START. After that, every request goes through Call, which passes the area, the instance
 * number and a log scope to the driver. KeepText collects the driver's texts for the current call
 * and, while starting, records why a unit failed to open. The station queries read the area the
 * driver fills; without an area, or with one smaller than InstanceData, they report nothing
 * configured.
 */
#include "host/engine/driver_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fins/end_code_mask.h"

namespace kelomr {

namespace {

// Far above any instance area a driver of this kind needs; a larger figure
// means the record was not filled in.
constexpr int32_t LARGEST_INSTANCE_SIZE = 1 << 20;
constexpr const char *OPEN_FAILED_HEAD = "KelOMR; Create handle to Unit ";
constexpr const char *OPEN_FAILED_TAIL = " fails";
constexpr size_t REQUEST_TEXTS = 64; // a transfer logs at most a dozen

// The address text of the driver's text for a unit that did not open.
bool OpenFailedAddress(const std::string &text, std::string *address) {
    // A matching text is head, then the unit's address, then tail. Anything shorter than head plus
    // tail is rejected before the compares.
    const std::string head = OPEN_FAILED_HEAD;
    const std::string tail = OPEN_FAILED_TAIL;
    if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    *address = text.substr(head.size(), text.size() - head.size() - tail.size());
    return true;
}

} // namespace

bool Instance::QueryInfo(DriverInfo *info, std::string *error) {
    // Zeroed first, so any field the driver leaves unset reads as 0 in the size check.
    std::memset(info, 0, sizeof *info);
    CallBlock block{};
    block.function = FN_DRIVER_INFO;
    block.params = info;
    int32_t result = driver_.Call(block);
    if (result != RC_OK) {
        *error = "the driver refused FN_DRIVER_INFO with " + std::to_string(result);
        return false;
    }
    // A size of 0 or below, or above 1 << 20 bytes, is taken as a record the driver did not fill
    // in.
    if (info->instanceSize <= 0 || info->instanceSize > LARGEST_INSTANCE_SIZE) {
        *error = "the driver reports an instance size of " + std::to_string(info->instanceSize) + " bytes";
        return false;
    }
    return true;
}

bool Instance::Start(int instanceNumber, int timeout, std::string *error) {
    DriverInfo info;
    if (!QueryInfo(&info, error)) {
        return false;
    }
    areaSize_ = static_cast<size_t>(info.instanceSize);
    // Rounded up to whole 4-byte units: 10 bytes give 3.
    area_.assign((areaSize_ + sizeof(uint32_t) - 1) / sizeof(uint32_t), 0);
    instanceNumber_ = instanceNumber;

    StartParams params{};
    params.enabled = 1;
    params.timeout = timeout;
    // The gateway's reason is read as the driver tells of the failed open,
    // before any other gateway call could overwrite it.
    openFailures_.clear();
    // Set only during FN_START, so KeepText records open failures only then.
    starting_ = true;
    int32_t result = Call(FN_START, &params);
    starting_ = false;
    if (result != RC_OK) {
        *error = "the driver refused FN_START with " + std::to_string(result);
        return false;
    }
    started_ = true;
    return true;
}

void Instance::Stop() {
    if (!started_) {
        return;
    }
    // Cleared before the call, so a second Stop, or a Stop before Start succeeds, does nothing.
    started_ = false;
    Call(FN_STOP, nullptr);
}

int32_t Instance::Call(int32_t function, void *params, const LogContext *context) {
    // Cleared at each call, so the kept texts belong to the call in progress or the last one.
    requestTexts_.clear();
    LogContext named = context != nullptr ? *context : LogContext{};
    named.worker = worker_;
    // Only FN_START and FN_STOP can go untold, and only when tellStartAndStop_ is false.
    bool tell = tellStartAndStop_ || (function != FN_START && function != FN_STOP);
    LogRouter::CallScope scope(log_, this, named, tell);
    CallBlock block{};
    block.instance = reinterpret_cast<InstanceData *>(area_.data());
    block.function = function;
    block.instanceNumber = instanceNumber_;
    block.params = params;
    return driver_.Call(block);
}

void Instance::KeepText(int level, const char *text) {
    std::string address;
    if (starting_ && OpenFailedAddress(text, &address)) {
        // Keyed by address text, which OpenFailure later looks up through the station's configured
        // address.
        openFailures_[address] = driver_.GatewayErrorText();
    }
    // Texts beyond 64 per call are dropped; the open-failure record above is still made.
    if (requestTexts_.size() < REQUEST_TEXTS) {
        requestTexts_.push_back({level, text});
    }
}

std::string Instance::UnconfiguredCauseOf(int station) const {
    // With no cause function set, the cause is empty.
    return unconfiguredCause_ ? unconfiguredCause_(StationFileName(), station) : std::string();
}

const InstanceData *Instance::Data() const {
    if (area_.empty() || areaSize_ < sizeof(InstanceData)) {
        return nullptr;
    }
    return reinterpret_cast<const InstanceData *>(area_.data());
}

bool Instance::StationConfigured(int station) const {
    const InstanceData *data = Data();
    // A station counts as configured when its address text is non-empty and its number is within
    // STATION_FIRST to STATION_LAST.
    return data != nullptr && station >= STATION_FIRST && station <= STATION_LAST &&
           data->stationAddress[station][0] != '\0';
}

std::vector<int> Instance::ConfiguredStations() const {
    std::vector<int> stations;
    for (int station = STATION_FIRST; station <= STATION_LAST; ++station) {
        if (StationConfigured(station)) {
            stations.push_back(station);
        }
    }
    return stations;
}

std::string Instance::StationAddress(int station) const {
    if (!StationConfigured(station)) {
        return {};
    }
    const char *text = Data()->stationAddress[station];
    // strnlen bounds the read to STATION_ADDRESS_SIZE even if the driver wrote no terminator.
    return std::string(text, strnlen(text, STATION_ADDRESS_SIZE));
}

GwUnitHandle Instance::UnitHandle(int station) const {
    return StationConfigured(station) ? Data()->unitHandle[station] : 0;
}

std::string Instance::OpenFailure(int station) const {
    // A station with a non-zero handle opened, so there is no failure to report. Unconfigured
    // stations have handle 0 and fall through to a lookup by an empty address.
    if (UnitHandle(station) != 0) {
        return {};
    }
    auto found = openFailures_.find(StationAddress(station));
    return found != openFailures_.end() ? found->second : std::string();
}

uint16_t Instance::LastEndCode() const {
    const InstanceData *data = Data();
    if (data == nullptr) {
        return 0;
    }
    return MaskedEndCode(data->response);
}

std::vector<uint8_t> Instance::LastResponseData(size_t offset, size_t count) const {
    const InstanceData *data = Data();
    // The response's data starts after the four command and end-code bytes.
    constexpr size_t DATA_START = 4; // behind MRC, SRC, MRES and SRES
    if (data == nullptr || offset >= RESPONSE_SIZE - DATA_START) {
        return {};
    }
    const uint8_t *first = data->response + DATA_START + offset;
    // count is clamped to what the response holds after offset; an offset past the data gives
    // empty.
    return std::vector<uint8_t>(first, first + std::min(count, RESPONSE_SIZE - DATA_START - offset));
}

std::string StationFileName(int instanceNumber) {
    char name[32];
    // %.2d pads to at least two digits: 1 gives "kelOMR01.int" and 123 gives "kelOMR123.int".
    std::snprintf(name, sizeof name, "kelOMR%.2d.int", instanceNumber);
    return name;
}

std::string Instance::StationFileName() const {
    return kelomr::StationFileName(instanceNumber_);
}

} // namespace kelomr
