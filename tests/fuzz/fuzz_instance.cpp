/*
 * Starts the shared fuzz instance: it writes the station file as kelOMR01.int into a working
 * folder, sends an enabled start call through KelMain, and returns that instance.
 */
#include "tests/fuzz/fuzz_instance.h"

#include "host/runtime/kelhost.h"
#include "tests/support/temp_folder.h"

namespace {

InstanceData fuzzInstance;

} // namespace

InstanceData *StartFuzzInstance(const char *stationFile) {
    KelHostSetLogLevels(0);
    const testsupport::WorkingFolder folder("fuzz");
    folder.WriteFile("kelOMR01.int", stationFile);
    StartParams params{};
    params.enabled = 1;
    params.timeout = 10;
    CallBlock block{&fuzzInstance, FN_START, 1, 0, &params};
    KelMain(&block);
    return &fuzzInstance;
}
