/*
 * Drives FN_START and FN_STOP through the driver fixture and a fake gateway that records each
 * call. A start reads the station file written by WriteStationFile and logs each station's
 * address. It then opens the gateway service and one unit per station, storing each handle; a stop
 * closes each nonzero handle and zeroes it. The tests hold the order of gateway calls and log
 * lines, the time-out taken from the start parameter, and what a disabled start, a missing file, a
 * repeated stop or a second start may touch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/driver_fixture.h"

namespace {

using ::testing::ElementsAre;

class StartStopTest : public DriverTest {};

// Even with a station file present, a disabled start only clears active. The time-out and row 5's
// address and handle keep their values, and no gateway call or log line is made.
TEST_F(StartStopTest, DisabledStartChangesNothingButActive) {
    WriteStationFile("01=0.1.0\n");
    instance->receiveTimeout = 4321;
    instance->active = 1;
    std::strcpy(instance->stationAddress[5], "9.9.9");
    instance->unitHandle[5] = 77;
    StartParams params{};
    params.enabled = 0;
    params.timeout = 50;
    EXPECT_EQ(Call(FN_START, &params), RC_OK);
    EXPECT_EQ(instance->active, 0u);
    EXPECT_EQ(instance->receiveTimeout, 4321);
    EXPECT_STREQ(instance->stationAddress[5], "9.9.9");
    EXPECT_EQ(instance->unitHandle[5], 77u);
    EXPECT_TRUE(fakeGateway.calls.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(StartStopTest, ReceiveTimeoutFromStartParameter) {
    struct Case {
        int32_t timeout;
        int32_t milliseconds;
    };
    // Above 9 the parameter is multiplied by ten, so 50 gives 500 ms; anything below 10, including
    // 0 and negatives, gives 1000 ms. 214748364 * 10 = 2147483640 still fits, while 214748365 * 10
    // = 2147483650 exceeds 2147483647 and is held there.
    const Case cases[] = {
        {10, 100},
        {9, 1000},
        {0, 1000},
        {-5, 1000},
        {50, 500},
        {INT32_MIN, 1000},
        // A tenfold beyond 32 bits holds at the largest time-out instead of wrapping.
        {INT32_MAX, INT32_MAX},
        {214748365, INT32_MAX},
        {214748364, 2147483640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        EXPECT_EQ(Start(c.timeout), RC_OK);
        EXPECT_EQ(instance->receiveTimeout, c.milliseconds);
        EXPECT_EQ(instance->active, 1u);
    }
}

TEST_F(StartStopTest, OnlyStationsThatOpenGetHandles) {
    fakeGateway.unopenable = {"0.3.0"};
    WriteStationFile("03=0.3.0\n07=0.7.0\n");
    EXPECT_EQ(Start(), RC_OK);
    EXPECT_EQ(instance->unitHandle[3], 0u);
    EXPECT_NE(instance->unitHandle[7], 0u);
    EXPECT_STREQ(instance->stationAddress[3], "0.3.0") << "the text stays, so addresses are still accepted";
    // Both stations are logged while the file is read, before any unit is opened. The failed open
    // of 0.3.0 leaves handle 0 and does not stop station 7 from opening.
    EXPECT_THAT(
        log,
        ElementsAre(LogEntry{LOG_DRIVER, "KELOMR: ReadIntFile() Station #3 Network/Node/Unit Address is ' 0.3.0 '"},
                    LogEntry{LOG_DRIVER, "KELOMR: ReadIntFile() Station #7 Network/Node/Unit Address is ' 0.7.0 '"},
                    LogEntry{LOG_DRIVER, "KelOMR; Create handle to Unit 0.3.0 fails"},
                    LogEntry{LOG_DRIVER, "KelOMR: Connect to Unit 7 (0.7.0) success !!!"}));
    // There is one service open with arguments 1 and 0, then one unit open per station in file
    // order, each given its address text.
    ASSERT_EQ(fakeGateway.calls.size(), 3u);
    EXPECT_EQ(fakeGateway.calls[0].kind, GatewayCall::OPEN_SERVICE);
    EXPECT_EQ(fakeGateway.calls[0].arguments, (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(fakeGateway.calls[1].text, "0.3.0");
    EXPECT_EQ(fakeGateway.calls[2].text, "0.7.0");
}

// Without a station file the service is still opened but no unit is, and the log names the file
// pattern rather than a station.
TEST_F(StartStopTest, MissingFileStillStartsTheService) {
    EXPECT_EQ(Start(), RC_OK);
    EXPECT_THAT(LogTexts(), ElementsAre("KelOMR: File KelOMRnn.int not found !"));
    ASSERT_EQ(fakeGateway.calls.size(), 1u);
    EXPECT_EQ(fakeGateway.calls[0].kind, GatewayCall::OPEN_SERVICE);
}

TEST_F(StartStopTest, StopClosesEachOpenHandleOnce) {
    StartWith("03=0.3.0\n07=0.7.0\n");
    uint32_t handle3 = instance->unitHandle[3], handle7 = instance->unitHandle[7];
    EXPECT_EQ(Call(FN_STOP, nullptr), RC_OK);
    // Closes come in table order, 3 before 7, each with the handle the start stored.
    auto closes = fakeGateway.CallsOf(GatewayCall::CLOSE_UNIT);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].arguments[0], handle3);
    EXPECT_EQ(closes[1].arguments[0], handle7);
    EXPECT_EQ(instance->unitHandle[3], 0u);
    EXPECT_STREQ(instance->stationAddress[3], "0.3.0");
    fakeGateway.calls.clear();
    // The first stop zeroed the handles, so a repeated stop finds nothing to close and logs
    // nothing.
    EXPECT_EQ(Call(FN_STOP, nullptr), RC_OK);
    EXPECT_TRUE(fakeGateway.calls.empty()) << "a second stop closes nothing twice";
    EXPECT_TRUE(log.empty());
}

TEST_F(StartStopTest, StopAfterNothingOpenedClosesNothing) {
    Start();
    fakeGateway.calls.clear();
    EXPECT_EQ(Call(FN_STOP, nullptr), RC_OK);
    EXPECT_TRUE(fakeGateway.calls.empty());
}

// A start that finds units of an earlier start still open closes them, in
// table order, before the table is cleared and the file read again.
TEST_F(StartStopTest, SecondStartClosesTheFirstStartsUnitsThenRebuilds) {
    // The file lists 07 before 03, so closes that come as 3 then 7 follow the table, not the file.
    // 01=CS1 gives station 1 a text that is not an address.
    WriteStationFile("07=0.7.0\n03=0.3.0\n01=CS1\n");
    Start();
    uint32_t handle3 = instance->unitHandle[3], handle7 = instance->unitHandle[7];
    instance->unitHandle[100] = 555;
    std::strcpy(instance->stationAddress[101], "keep");
    WriteStationFile("04=0.4.0\n");
    fakeGateway.calls.clear();
    Start();
    ASSERT_GE(fakeGateway.calls.size(), 4u);
    // Both closes come before the service is opened again, and the new file's only station is
    // opened after that.
    EXPECT_EQ(fakeGateway.calls[0].kind, GatewayCall::CLOSE_UNIT);
    EXPECT_EQ(fakeGateway.calls[0].arguments[0], handle3);
    EXPECT_EQ(fakeGateway.calls[1].kind, GatewayCall::CLOSE_UNIT);
    EXPECT_EQ(fakeGateway.calls[1].arguments[0], handle7);
    EXPECT_EQ(fakeGateway.calls[2].kind, GatewayCall::OPEN_SERVICE);
    EXPECT_EQ(fakeGateway.calls[3].text, "0.4.0");
    EXPECT_EQ(fakeGateway.CallsOf(GatewayCall::CLOSE_UNIT).size(), 2u) << "row 100 is no station's";
    EXPECT_EQ(instance->unitHandle[3], 0u);
    EXPECT_STREQ(instance->stationAddress[3], "");
    EXPECT_EQ(instance->isCs1[1], 0);
    EXPECT_NE(instance->unitHandle[4], 0u);
    // Rows 100 and 101 lie past every two-digit station number, so the planted handle 555 is
    // neither closed nor cleared.
    EXPECT_EQ(instance->unitHandle[100], 555u) << "rows 100 and 101 are never touched";
    EXPECT_STREQ(instance->stationAddress[101], "keep");
}

// After a stop nothing is left to close: the next start closes nothing twice.
TEST_F(StartStopTest, StartAfterStopClosesNothingAgain) {
    // The stop has already zeroed the handle of station 3, so the next start finds no unit to
    // close.
    StartWith("03=0.3.0\n");
    Call(FN_STOP, nullptr);
    fakeGateway.calls.clear();
    Start();
    EXPECT_TRUE(fakeGateway.CallsOf(GatewayCall::CLOSE_UNIT).empty());
}

} // namespace
