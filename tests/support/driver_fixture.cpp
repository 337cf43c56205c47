/*
 * Gives each test a zeroed InstanceData, a reset fake gateway, an empty pause record, and a host
 * log routed into the fixture's log vector. TearDown detaches the sink before freeing the
 * instance. Calls reach the driver only through KelMain, with a CallBlock built around the
 * instance.
 */
#include "tests/support/driver_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/runtime/kelhost.h"

namespace {

// The context is the fixture's log vector, as passed in SetUp.
void CaptureLog(void *context, int level, const char *text) {
    static_cast<std::vector<LogEntry> *>(context)->push_back({level, text});
}

} // namespace

void PrintTo(const LogEntry &entry, std::ostream *out) {
    *out << "{" << entry.level << ", \"" << entry.text << "\"}";
}

void DriverTest::SetUp() {
    // calloc leaves every byte zero, and TearDown releases the block with free.
    instance = static_cast<InstanceData *>(std::calloc(1, sizeof(InstanceData)));
    fakeGateway.Reset();
    pausesTaken.clear();
    KelHostSetLogSink(CaptureLog, &log);
    KelHostSetLogLevels(-1);
}

void DriverTest::TearDown() {
    // The sink is detached first so nothing logs into the vector after the test ends.
    KelHostSetLogSink(nullptr, nullptr);
    std::free(instance);
}

void DriverTest::WriteStationFile(const std::string &contents, int instanceNumber) {
    char name[32];
    // %.2d pads to two digits: instance 1 gives kelOMR01.int, written in the fixture's working
    // folder.
    std::snprintf(name, sizeof name, "kelOMR%.2d.int", instanceNumber);
    std::ofstream(name, std::ios::binary) << contents;
}

int32_t DriverTest::Call(int32_t function, void *params, int instanceNumber) {
    CallBlock block{instance, function, instanceNumber, 0, params};
    return KelMain(&block);
}

int32_t DriverTest::Start(int32_t timeout, int instanceNumber) {
    StartParams params{};
    params.enabled = 1;
    params.timeout = timeout;
    return Call(FN_START, &params, instanceNumber);
}

void DriverTest::StartWith(const std::string &stationFile, int32_t timeout) {
    WriteStationFile(stationFile);
    // The ASSERT returns from StartWith only, so the calling test carries on after a failed start
    // unless it checks HasFatalFailure.
    ASSERT_EQ(Start(timeout), RC_OK);
    log.clear();
    fakeGateway.calls.clear();
}

std::vector<std::string> DriverTest::LogTexts() const {
    std::vector<std::string> texts;
    for (const LogEntry &entry : log) {
        texts.push_back(entry.text);
    }
    return texts;
}
