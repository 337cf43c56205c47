// Every allocation of a gateway operation, and of KelMain's start and reads,
// is made to fail in turn (operator new throwing std::bad_alloc on demand):
// the caller gets the operation's failure result with ENOMEM and a text, or a
// result code from KelMain, and never an exception. The host runtime and
// kelomr's own log sink, called from the driver's C side, throw nothing either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/log_view.h"
#include "host/engine/log_router.h"
#include "host/runtime/kelhost.h"
#include "sim/simulator.h"
#include "tests/e2e/e2e_support.h"
#include "tests/gateway/gateway_fixture.h"
#include "tests/support/allocation_hook.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::HasSubstr;

// More than any one operation makes; a run that still fails its last one
// would be an operation that allocates without end.
constexpr int MOST_ALLOCATIONS = 2000;

thread_local int allocationsLeft = 0; // the allocation that fails is the one that brings it to 0
thread_local bool failureReached = false;

bool FailOnCountdown(size_t) {
    if (allocationsLeft > 0 && --allocationsLeft == 0) {
        failureReached = true;
        return true;
    }
    return false;
}

struct FailingRun {
    bool failureReached;
    int64_t result;
    int error;
};

// Calls call with the n-th allocation of this thread failing.
FailingRun WithAllocationFailing(int n, const std::function<int64_t()> &call) {
    allocationsLeft = n;
    failureReached = false;
    allocation_hook::SetThreadHook(FailOnCountdown);
    int64_t result = call();
    int error = errno;
    allocation_hook::SetThreadHook(nullptr);
    allocationsLeft = 0;
    return {failureReached, result, error};
}

// An operation of the gateway, run again and again with each of its
// allocations failing in turn.
struct Entry {
    const char *name;
    int64_t failure;                      // the operation's failure result
    std::function<void()> prepare;        // before each run, allocating freely
    std::function<int64_t()> call;        // the run
    std::function<void(int64_t)> cleanUp; // after each run, with its result
};

class GatewayEntries : public GatewayTest, public ::testing::WithParamInterface<e2e::Link> {
  protected:
    void SetUp() override {
        GatewayTest::SetUp();
        ASSERT_TRUE(simulator.Start()) << simulator.LastError();
        bool udp = GetParam() == e2e::Link::UDP;
        UseRoutes(udp ? UdpRoute("0.1", simulator.UdpPort()) : TcpRoute("0.1", simulator.TcpPort()));
    }

    // Whatever failed before, the routing file's whole table is in use: this
    // host's node (0.9.0) in the header composed, and the route to 0.1.
    static void ExpectRoutingIntact() {
        uint8_t header[20] = {};
        ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), -1), 0) << GwLastErrorText();
        EXPECT_EQ(header[7], 9) << "the local node from the routing file";
        GwUnitHandle unit = GwOpenUnit("0.1.0");
        EXPECT_NE(unit, 0u) << GwLastErrorText();
        GwCloseUnit(unit);
    }

    // Compose, send and receive, as the driver makes an exchange: the first
    // failing result, or the response's length.
    static int64_t Exchange(GwUnitHandle unit) {
        uint8_t header[20];
        uint8_t response[GW_MAX_MESSAGE];
        if (GwComposeHeader(header, 0, TO_0_1_0.data(), -1) < 0 ||
            GwSend(unit, header, READ_DM100.data(), static_cast<int32_t>(READ_DM100.size())) < 0) {
            return -1;
        }
        return GwReceive(unit, header, response, sizeof response, 2000);
    }

    static void RunEachAllocationFailing(const Entry &entry) {
        SCOPED_TRACE(entry.name);
        for (int n = 1; n <= MOST_ALLOCATIONS; ++n) {
            entry.prepare();
            FailingRun run = WithAllocationFailing(n, entry.call);
            std::string text = GwLastErrorText();
            entry.cleanUp(run.result);
            if (!run.failureReached) {
                EXPECT_NE(run.result, entry.failure) << "with no allocation failing: " << text;
                return;
            }
            SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
            EXPECT_EQ(run.result, entry.failure);
            EXPECT_EQ(run.error, ENOMEM) << text;
            EXPECT_THAT(text, HasSubstr(std::string(entry.name) + ": out of memory"));
        }
        ADD_FAILURE() << "still allocating after " << MOST_ALLOCATIONS << " allocations";
    }

    finsim::Simulator simulator;
};

TEST_P(GatewayEntries, FailingAllocationsBecomeFailuresWithEnomem) {
    GwUnitHandle unit = 0;
    auto openUnit = [&unit] { unit = GwOpenUnit("0.1.0"); };
    auto closeUnit = [&unit](int64_t) { GwCloseUnit(unit); };
    auto nothing = [] {};
    const Entry entries[] = {
        {"GwOpenService", -1, nothing, [] { return GwOpenService(1, 0); }, [](int64_t) { ExpectRoutingIntact(); }},
        {"GwOpenUnit", 0, nothing, [] { return GwOpenUnit("0.1.0"); },
         [](int64_t handle) { GwCloseUnit(static_cast<GwUnitHandle>(handle)); }},
        // A FINS/TCP unit connects at its first send.
        {"GwSend", -1, openUnit, [&unit] { return Exchange(unit); }, closeUnit},
        {"GwUnitCounters", -1, openUnit,
         [&unit] {
             GwCounters counters;
             return GwUnitCounters(unit, &counters);
         },
         closeUnit},
        {"GwCloseUnit", -1, openUnit, [&unit] { return GwCloseUnit(unit); }, [](int64_t) {}},
    };
    GwUnitHandle before = Open("0.1.0");
    ASSERT_NE(before, 0u) << GwLastErrorText();
    GwCloseUnit(before);
    for (const Entry &entry : entries) {
        RunEachAllocationFailing(entry);
    }
    GwUnitHandle after = Open("0.1.0");
    EXPECT_EQ(after & 0xFFFF, before & 0xFFFF) << "no failed open keeps a place in the unit table";
    EXPECT_EQ(Exchange(after), 6) << GwLastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Links, GatewayEntries, ::testing::Values(e2e::Link::UDP, e2e::Link::TCP),
                         [](const ::testing::TestParamInfo<e2e::Link> &param) {
                             return param.param == e2e::Link::UDP ? "Udp" : "Tcp";
                         });

// The shipped driver, loaded as a host loads it, with station 01 over UDP and
// station 02 over TCP.
class KelMainUnderFailingAllocations : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = dlopen(DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto entry = reinterpret_cast<e2e::EntryPoint>(dlsym(library_, "KelMain"));
        ASSERT_NE(entry, nullptr) << dlerror();
        overTcp.SetTransports(false, true);
        ASSERT_TRUE(overUdp.Start()) << overUdp.LastError();
        ASSERT_TRUE(overTcp.Start()) << overTcp.LastError();
        folder.WriteFile("kelOMR01.int", e2e::StationLines(1, 0, 1, true) + e2e::StationLines(2, 0, 2, true));
        folder.WriteFile("finsgw.conf", e2e::RoutingText({e2e::RouteLine(0, 1, e2e::Link::UDP, overUdp.UdpPort()),
                                                          e2e::RouteLine(0, 2, e2e::Link::TCP, overTcp.TcpPort())}));
        driver = std::make_unique<e2e::DriverInstance>(entry);
    }

    void TearDown() override {
        driver.reset();
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }

    // Starts with nothing failing and checks station's tag.
    TagAddress StartedTag(const std::string &text) {
        EXPECT_EQ(driver->Start(e2e::PATIENT_TIMEOUT), RC_OK);
        TagAddress tag{};
        EXPECT_EQ(driver->CheckTag(text, 1, &tag), RC_OK) << text;
        return tag;
    }

    testsupport::WorkingFolder folder{"allocation"};
    e2e::LogCapture log; // its sink allocates, so it is made to fail too
    finsim::Simulator overUdp;
    finsim::Simulator overTcp{{{0, 2, finsim::Series::CS}}};
    std::unique_ptr<e2e::DriverInstance> driver;

  private:
    void *library_ = nullptr;
};

TEST_F(KelMainUnderFailingAllocations, StartAlwaysSucceedsAndUnopenedStationsGiveLinkErrors) {
    const std::string tags[] = {"01DM00100", "02DM00100"};
    for (int n = 1; n <= MOST_ALLOCATIONS; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        FailingRun run = WithAllocationFailing(n, [this] { return driver->Start(e2e::PATIENT_TIMEOUT); });
        EXPECT_EQ(run.result, RC_OK);
        for (int station = 1; station <= 2; ++station) {
            TagAddress tag{};
            ASSERT_EQ(driver->CheckTag(tags[station - 1], 1, &tag), RC_OK);
            uint16_t cells[2] = {};
            bool open = driver->Data()->unitHandle[station] != 0;
            EXPECT_TRUE(open || run.failureReached) << "station " << station;
            EXPECT_EQ(driver->Transfer(FN_READ_TAG, tags[station - 1], tag, 1, cells), open ? RC_OK : RC_LINK_ERROR)
                << "station " << station << "\n"
                << log.Dump();
        }
        if (!run.failureReached) {
            return;
        }
    }
    ADD_FAILURE() << "still allocating after " << MOST_ALLOCATIONS << " allocations";
}

// Each read is the first of freshly opened units, so the FINS/TCP one
// connects within it. The log is off during the read, so that every failing
// allocation is the driver's or the gateway's.
TEST_F(KelMainUnderFailingAllocations, ReadsGiveAResultCode) {
    for (const std::string text : {"01DM00100", "02DM00100"}) {
        for (int n = 1; n <= MOST_ALLOCATIONS; ++n) {
            SCOPED_TRACE(text + ", allocation " + std::to_string(n) + " failing");
            TagAddress tag = StartedTag(text);
            uint16_t cells[2] = {};
            KelHostSetLogLevels(0);
            FailingRun run =
                WithAllocationFailing(n, [&] { return driver->Transfer(FN_READ_TAG, text, tag, 1, cells); });
            KelHostSetLogLevels(-1);
            EXPECT_EQ(run.result, run.failureReached ? RC_LINK_ERROR : RC_OK) << log.Dump();
            if (!run.failureReached) {
                break;
            }
        }
    }
}

// err() is called from the driver: a sink that throws loses nothing but its
// own delivery, and the text goes to standard error instead.
TEST(HostCallbacks, ErrSurvivesASinkThatThrows) {
    KelHostSetLogSink([](void *, int, const char *) { throw std::runtime_error("sink broke"); }, nullptr);
    KelHostSetLogLevels(-1);
    int length = -1;
    EXPECT_NO_THROW(length = err(LOG_DRIVER, "KelOMR: text %d", 7));
    EXPECT_EQ(length, 14);
    KelHostSetLogSink(nullptr, nullptr);
}

TEST(HostCallbacks, KelomrLogSinkOutOfMemoryThrowsNothing) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    kelomr::LogView view(true, false, out);
    kelomr::LogRouter router(&view);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        EXPECT_NO_THROW(WithAllocationFailing(n, [&router] {
            kelomr::LogRouter::Sink(&router, LOG_DRIVER, "KelOMR: Connect to Unit 1 (0.1.0) success !!!");
            return 0;
        }));
    }
    std::fclose(out);
}

} // namespace
