// The C library's err(3) prints and ends the process. The driver's err must
// bind to the host runtime's, even in a process that defines none itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/call_blocks.h"
#include "tests/support/temp_folder.h"

namespace {

using KelMainFunction = int32_t (*)(CallBlock *);
using SetSinkFunction = void (*)(void (*)(void *, int, const char *), void *);

// Fields stay null when KELOMR_DRIVER is unset, dlopen fails or a symbol is missing; callers check
// the pointers before calling them.
struct LoadedDriver {
    void *library = nullptr;
    KelMainFunction kelMain = nullptr;
    SetSinkFunction setSink = nullptr;
};

// Failures are EXPECTs so that this function can still return; tests then ASSERT on the pointers
// they need. RTLD_NOW resolves every undefined symbol at load, so an err the library cannot bind
// makes dlopen fail here.
LoadedDriver Load() {
    const char *path = std::getenv("KELOMR_DRIVER");
    EXPECT_NE(path, nullptr) << "KELOMR_DRIVER names the library to load";
    LoadedDriver driver;
    driver.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(driver.library, nullptr) << dlerror();
    driver.kelMain = reinterpret_cast<KelMainFunction>(dlsym(driver.library, "KelMain"));
    driver.setSink = reinterpret_cast<SetSinkFunction>(dlsym(driver.library, "KelHostSetLogSink"));
    return driver;
}

// A start in a folder without a station file logs the not-found text.
int32_t StartWithoutStationFile(KelMainFunction kelMain) {
    const testsupport::WorkingFolder folder("binding");
    // calloc gives a zeroed instance for the start call, and it is freed once KelMain returns.
    auto *instance = static_cast<InstanceData *>(std::calloc(1, sizeof(InstanceData)));
    StartParams params{};
    params.enabled = 1;
    CallBlock block{instance, FN_START, 1, 0, &params};
    int32_t result = kelMain(&block);
    std::free(instance);
    return result;
}

// Sink callback: context is the vector the test handed to setSink, and each text is copied into a
// std::string because the pointer may not outlive the call.
void Collect(void *context, int level, const char *text) {
    static_cast<std::vector<std::pair<int, std::string>> *>(context)->emplace_back(level, text);
}

TEST(LogBinding, DriverTextReachesTheSinkAndTheProcessLivesOn) {
    LoadedDriver driver = Load();
    ASSERT_NE(driver.kelMain, nullptr);
    ASSERT_NE(driver.setSink, nullptr) << "the host runtime comes with the driver";
    std::vector<std::pair<int, std::string>> texts;
    driver.setSink(Collect, &texts);
    EXPECT_EQ(StartWithoutStationFile(driver.kelMain), RC_OK);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].first, LOG_DRIVER);
    EXPECT_EQ(texts[0].second, "KelOMR: File KelOMRnn.int not found !");
    // The library stays loaded in this process, so the sink is cleared before `texts` goes out of
    // scope.
    driver.setSink(nullptr, nullptr);
}

TEST(LogBinding, WithoutSinkTheTextGoesToStandardErrorAndTheProcessLivesOn) {
    // EXPECT_EXIT runs the block in a child process. Exit code 0 and the pattern together require
    // the driver text on standard error, then the line printed after KelMain returned RC_OK.
    EXPECT_EXIT(
        {
            LoadedDriver driver = Load();
            int32_t result = StartWithoutStationFile(driver.kelMain);
            std::fprintf(stderr, "still alive after result %d\n", result);
            std::exit(result == RC_OK ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "KelOMR: File KelOMRnn.int not found !\n(.|\n)*still alive after result 0");
}

} // namespace
