// One driver instance, driven the way a supervisory host drives it: the
// driver information first, then a zero-filled InstanceData of the size the
// driver asks for, FN_START in the current folder, requests, FN_STOP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/call_blocks.h"
#include "host/engine/driver_library.h"
#include "host/engine/log_router.h"

namespace kelomr {

// kelOMRnn.int, the station file an instance reads at start.
std::string StationFileName(int instanceNumber);

class Instance {
  public:
    // `worker` names the calls' texts; -1 for an instance of no worker.
    Instance(const DriverLibrary &driver, LogRouter &log, int worker = -1)
        : driver_(driver), log_(log), worker_(worker) {}
    ~Instance() { Stop(); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // FN_DRIVER_INFO; false with a message when the record makes no sense.
    bool QueryInfo(DriverInfo *info, std::string *error);

    // Asks for the driver information, allocates the instance area and
    // starts it with the time-out in units of 10 ms.
    bool Start(int instanceNumber, int timeout, std::string *error);
    // FN_STOP, once, when started.
    void Stop();
    bool Started() const { return started_; }

    // One call of KelMain; its texts are of `context` (a transfer's
    // station and tag), else of the instance alone.
    int32_t Call(int32_t function, void *params, const LogContext *context = nullptr);

    // The texts the driver logged in this instance's last call.
    const std::vector<LogText> &RequestTexts() const { return requestTexts_; }
    void KeepText(int level, const char *text);
    // Whether an explanation of a failure adds those texts: when the log
    // does not show them anyway.
    bool ExplainsWithDriverTexts() const { return explainWithTexts_; }
    void ExplainWithDriverTexts(bool explain) { explainWithTexts_ = explain; }
    // Whether the texts of FN_START and FN_STOP reach the listener: an
    // instance started from a station file another one already told of
    // would only repeat them.
    void TellStartAndStop(bool tell) { tellStartAndStop_ = tell; }

    // Why the station file leaves a station without an address, as the
    // host's own reading of the file tells it; empty when unknown.
    using UnconfiguredCause = std::function<std::string(const std::string &stationFile, int station)>;
    void ExplainUnconfigured(UnconfiguredCause cause) { unconfiguredCause_ = std::move(cause); }
    std::string UnconfiguredCauseOf(int station) const;

    // The station table as the driver filled it; stations 1 to 99.
    std::vector<int> ConfiguredStations() const;
    bool StationConfigured(int station) const;
    std::string StationAddress(int station) const;
    GwUnitHandle UnitHandle(int station) const;
    // The gateway's reason why the station's unit did not open at start,
    // taken as the driver told of the failure; empty when it opened or the
    // gateway has no error texts.
    std::string OpenFailure(int station) const;
    // The end code of the instance's last FINS response, relay and CPU
    // error flags cleared.
    uint16_t LastEndCode() const;
    // The data bytes of the instance's last FINS response, from `offset` on;
    // fewer (or none) when the response buffer ends first.
    std::vector<uint8_t> LastResponseData(size_t offset, size_t count) const;

    const DriverLibrary &Driver() const { return driver_; }
    LogRouter &Log() { return log_; }
    int Worker() const { return worker_; }
    int InstanceNumber() const { return instanceNumber_; }
    std::string StationFileName() const;

  private:
    // Null when the driver's area is smaller than the published record.
    const InstanceData *Data() const;

    const DriverLibrary &driver_;
    LogRouter &log_;
    int worker_;
    std::vector<uint32_t> area_; // uint32_t for the record's alignment
    size_t areaSize_ = 0;
    int instanceNumber_ = 1;
    bool started_ = false;
    std::map<std::string, std::string> openFailures_; // by station address text
    bool starting_ = false;
    std::vector<LogText> requestTexts_;
    bool explainWithTexts_ = false;
    bool tellStartAndStop_ = true;
    UnconfiguredCause unconfiguredCause_;
};

} // namespace kelomr
