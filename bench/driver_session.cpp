/*
 * Drives one instance of the driver through KelMain the way a host would. The constructor asks
 * FN_DRIVER_INFO for the instance size, allocates that many zeroed bytes and routes the host's log
 * texts into per-level counters. Start writes the station and routing files, points FINSGW_CONFIG
 * at the routing file, issues FN_START and then checks that every listed station got a unit
 * handle. Tags are checked, and reads and writes made, through Call, which passes instance_ and
 * instance 1 in every CallBlock. The destructor stops the instance before it unhooks the sink and
 * frees the memory.
 */
#include "bench/driver_session.h"

#include <cstdlib>
#include <cstring>

#include "host/runtime/kelhost.h"

namespace bench {

namespace {

void CountText(void *context, int level, const char *) {
    LogCounts *counts = static_cast<LogCounts *>(context);
    // Every text whose level is not LOG_DETAIL counts as driver text, whatever its level.
    ++(level == LOG_DETAIL ? counts->detail : counts->driver);
}

std::string StationFile(const std::vector<Station> &stations) {
    std::string text;
    for (const Station &station : stations) {
        char lines[64];
        // Two lines per station; for example, number 3 on node 12 gives "03=0.12.0" and "03=CS1".
        std::snprintf(lines, sizeof lines, "%02d=0.%u.0\n%02d=CS1\n", station.number, station.node, station.number);
        text += lines;
    }
    return text;
}

std::string RoutingFile(const std::vector<Station> &stations, Ports ports) {
    std::string text = "local 0.100.0\n";
    for (const Station &station : stations) {
        char line[80];
        std::snprintf(line, sizeof line, "route 0.%u %s 127.0.0.1:%u\n", station.node, station.tcp ? "tcp" : "udp",
                      station.tcp ? ports.tcp : ports.udp);
        text += line;
    }
    return text;
}

} // namespace

DriverSession::DriverSession(int levelMask) {
    DriverInfo info{};
    // There is no instance data to pass yet, because the instance is sized by the answer to this
    // call.
    CallBlock block{nullptr, FN_DRIVER_INFO, 0, 0, &info};
    // A size below sizeof(InstanceData) is refused, because the host reads fields such as
    // unitHandle from the block.
    if (KelMain(&block) != RC_OK || info.instanceSize < static_cast<int32_t>(sizeof(InstanceData))) {
        Die("the driver gives no usable instance size");
    }
    // calloc zeroes the block, so every unitHandle starts at 0 before FN_START.
    instance_ = static_cast<InstanceData *>(std::calloc(1, static_cast<size_t>(info.instanceSize)));
    // The sink writes into log_. The destructor removes the sink before log_ is destroyed.
    KelHostSetLogSink(CountText, &log_);
    KelHostSetLogLevels(levelMask);
}

DriverSession::~DriverSession() {
    // Stop runs while the sink and the instance memory still exist.
    Stop();
    KelHostSetLogSink(nullptr, nullptr);
    KelHostSetLogLevels(-1);
    std::free(instance_);
}

void DriverSession::Start(const testsupport::WorkingFolder &folder, const std::vector<Station> &stations, Ports ports) {
    folder.WriteFile("kelOMR01.int", StationFile(stations));
    folder.WriteFile("finsgw.conf", RoutingFile(stations, ports));
    // The last argument 1 overwrites any FINSGW_CONFIG already set, so the variable names this
    // folder's routing file.
    setenv("FINSGW_CONFIG", folder.File("finsgw.conf").c_str(), 1);
    StartOnly();
    for (const Station &station : stations) {
        // A station the driver did not attach keeps the zero that calloc gave it.
        if (instance_->unitHandle[station.number] == 0) {
            Die("station " + std::to_string(station.number) + " got no unit handle");
        }
    }
}

void DriverSession::StartOnly() {
    StartParams params{};
    params.enabled = 1;
    params.timeout = 100; // one second
    Call(FN_START, &params);
    // started_ is set whatever FN_START returned, so the destructor's Stop sends FN_STOP after any
    // start.
    started_ = true;
}

void DriverSession::Stop() {
    // The guard makes a second Stop, or the destructor after an explicit Stop, send nothing.
    if (started_) {
        Call(FN_STOP, nullptr);
        started_ = false;
    }
}

TagAddress DriverSession::Tag(const char *text, int32_t valueType) {
    // The driver fills definition.tag when it accepts the text. The fields passed as 0 or {} start
    // empty.
    TagDefinition definition{text, 0, valueType, 0, {}};
    if (Call(FN_CHECK_TAG, &definition) != RC_OK) {
        Die(std::string("the driver refused tag ") + text);
    }
    return definition.tag;
}

TagAddress DriverSession::BlockTag(const char *text, int32_t count) {
    // A block is always checked as plain words, with count as the number of words.
    TagDefinition definition{text, 0, TYPE_WORD, count, {}};
    if (Call(FN_CHECK_BLOCK, &definition) != RC_OK) {
        Die(std::string("the driver refused block tag ") + text);
    }
    return definition.tag;
}

void DriverSession::Must(int32_t function, IoRequest *request, const char *what) {
    int32_t result = Call(function, request);
    if (result != RC_OK) {
        // The message names the purpose given by the caller, the tag text and the driver's result
        // code.
        Die(std::string(what) + " of " + request->tagText + " failed with result " + std::to_string(result));
    }
}

int32_t DriverSession::Call(int32_t function, void *params) {
    CallBlock block{instance_, function, 1, 0, params};
    return KelMain(&block);
}

IoRequest RequestFor(const char *tagText, const TagAddress &tag, int32_t count, void *values) {
    // Only the tag text, tag, count and value area are set; the other fields are zero.
    return IoRequest{tagText, 0, tag, 0, count, 0, values};
}

} // namespace bench
