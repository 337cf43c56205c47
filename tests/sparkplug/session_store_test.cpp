// Readings no host could see: kept within their limits, sent as history
// after the next births and before any live data, losses told.
#include "tests/sparkplug/session_fixture.h"

namespace sparkplugtest {
namespace {

// One historical metric as the tests compare it; a missing alias or timestamp reads as 0, so a
// check on it fails instead of throwing.
struct HistoryEntry {
    uint64_t alias;
    uint64_t timestamp;
    bool isNull;
};

// Goes through the messages in the order they were published and through each message's metrics in
// order, so the result keeps the order of sending. Only metrics flagged historical in messages
// whose `what` matches, such as "DDATA/Press", are kept; live metrics in the same message are
// skipped.
std::vector<HistoryEntry> History(const std::vector<Sent> &sent, const std::string &what) {
    std::vector<HistoryEntry> entries;
    for (const Sent &one : sent) {
        for (const ReceivedMetric &metric : one.payload.metrics) {
            if (one.what == what && metric.historical) {
                entries.push_back(HistoryEntry{metric.alias.value_or(0), metric.timestamp.value_or(0), metric.isNull});
            }
        }
    }
    return entries;
}

// Keeps only the timestamps, so one EXPECT_EQ can check both the count and the oldest-first order.
std::vector<uint64_t> Times(const std::vector<HistoryEntry> &entries) {
    std::vector<uint64_t> times;
    for (const HistoryEntry &entry : entries) {
        times.push_back(entry.timestamp);
    }
    return times;
}

TEST_F(SessionTest, ReadingsWhileAwayFollowTheBirthsAsHistoryOldestFirst) {
    Make();
    Online();
    // From here on, readings cannot be published, so they go to the store.
    session->ConnectionLost("keep-alive time-out");
    // Taken before the first Advance, so reading k (counting from 1) is stamped start + 1000 * k.
    const uint64_t start = static_cast<uint64_t>(clock.utc);
    // Each reading also carries an oil temperature of 20 + speed. The third reading repeats the
    // second in both metrics, so it adds nothing to the store.
    for (int64_t speed : {1, 2, 2, 3}) {
        clock.Advance(1000);
        session->Readings("Press", {At("Speed", speed), At("Oil/Temperature", 20.0f + static_cast<float>(speed))});
    }
    const Actions actions = Connect();
    EXPECT_EQ(Steps(actions), (std::vector<std::string>{"subscribe NCMD", "subscribe DCMD/Press", "subscribe DCMD/Oven",
                                                        "subscribe NDEATH", "publish NBIRTH", "publish DBIRTH/Press",
                                                        "publish DBIRTH/Oven", "publish DDATA/Press"}));
    const std::vector<Sent> sent = Published(actions);
    // Seq counts across topics: NBIRTH 0, DBIRTH/Press 1, DBIRTH/Oven 2, and the history DDATA 3.
    EXPECT_EQ(sent[3].payload.seq, 3u);
    // sent[1] is DBIRTH/Press. It carries the fourth reading, stamped start + 4000.
    const ReceivedMetric *speed = FindMetric(sent[1].payload, "Speed");
    EXPECT_EQ(speed->value.bits, 3u);
    EXPECT_EQ(speed->timestamp, start + 4000);
    // Speed 2 came twice: stored once. The last readings are in the birth.
    const std::vector<HistoryEntry> history = History(sent, "DDATA/Press");
    // Two metrics at +1000 and two at +2000. The repeat at +3000 was not stored, and +4000 went
    // into the birth.
    EXPECT_EQ(Times(history), (std::vector<uint64_t>{start + 1000, start + 1000, start + 2000, start + 2000}));
    EXPECT_EQ(history[0].alias, 1u);
    // Data after a birth is read by the birth's types, so no stored metric repeats its datatype.
    for (const ReceivedMetric &metric : sent[3].payload.metrics) {
        EXPECT_TRUE(metric.historical);
        EXPECT_FALSE(metric.datatype);
    }
    EXPECT_TRUE(Logged(actions, "then 4 stored readings as history"));
    // Sending the history empties the store.
    EXPECT_EQ(session->Store().Entries(), 0u);

    // A live reading after the history is not flagged historical and carries the next seq after
    // the history's 3.
    const std::vector<Sent> live = Published(session->Readings("Press", {At("Speed", int64_t{4})}));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FALSE(live[0].payload.metrics[0].historical);
    EXPECT_EQ(live[0].payload.seq, 4u);
}

TEST_F(SessionTest, StoredReadingsAreBoundedByAgeAndRoomWithTheLossTold) {
    // The store keeps one minute of readings and at most 3 of them.
    Make([](NodeConfig &config) {
        config.storeMinutes = 1;
        config.storeMaxEntries = 3;
    });
    Online();
    session->ConnectionLost("broker gone");
    const uint64_t start = static_cast<uint64_t>(clock.utc);
    // Only the drops caused by the loop below are counted, measured against this baseline.
    const uint64_t dropped = session->Store().DroppedFull();
    // Six readings at start + 20000 through start + 120000. The last three fill the room, and the
    // first three are dropped for lack of room.
    for (int64_t speed = 1; speed <= 6; ++speed) {
        clock.Advance(20000);
        session->Readings("Press", {At("Speed", speed)});
    }
    ASSERT_EQ(session->Store().DroppedFull() - dropped, 3u);
    // Tick reports the room losses once.
    Actions actions = session->Tick();
    EXPECT_TRUE(Logged(actions, "3 stored readings were dropped before a host saw them: 0 older than 1 minutes, "
                                "3 for lack of room (the store keeps 3 readings"));
    // The clock now stands at start + 150000. The reading at +80000 is more than a minute old and
    // is dropped.
    clock.Advance(30000);
    actions = session->Tick();
    EXPECT_EQ(session->Store().DroppedOld(), 1u);
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logs(actions).empty()) << "told at most once a minute";

    actions = Connect();
    EXPECT_TRUE(Logged(actions, "1 stored readings were dropped"));
    // Only the +100000 reading stays history; +120000 is the latest, so it goes into the birth.
    EXPECT_EQ(Times(History(Published(actions), "DDATA/Press")), std::vector<uint64_t>{start + 100000});
}

TEST_F(SessionTest, ADeviceDownWhileAwayLeavesAGapAndKeepsItsHistoryUntilItsBirth) {
    Make();
    Online();
    session->ConnectionLost("broker gone");
    clock.Advance(1000);
    // Oven's reading is stored while the connection is away.
    session->Readings("Oven", {At("Level", uint64_t{8})});
    clock.Advance(1000);
    session->DeviceDown("Oven", "no answer");
    // The time of DeviceDown, which the null history entry below must carry.
    const uint64_t down = static_cast<uint64_t>(clock.utc);

    Actions actions = Connect();
    EXPECT_EQ(Steps(actions).back(), "publish DBIRTH/Press") << "no birth, no history of a device that is down";
    clock.Advance(1000);
    // Oven comes back one second after the connection, and its stored reading is sent right after
    // its own birth.
    actions = session->DeviceUp("Oven", {At("Level", uint64_t{9}), At("Setpoint", 1.0)});
    EXPECT_EQ(Steps(actions), (std::vector<std::string>{"publish DBIRTH/Oven", "publish DDATA/Oven"}));
    const std::vector<HistoryEntry> history = History(Published(actions), "DDATA/Oven");
    // The stored reading, then nulls stamped when the device went down.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].alias, 5u);
    EXPECT_FALSE(history[0].isNull);
    EXPECT_EQ(history[1].timestamp, down);
    EXPECT_TRUE(history[1].isNull) << "the history does not show 8 through the time the Oven was down";
    EXPECT_TRUE(history[2].isNull);
}

TEST_F(SessionTest, ReadingsWhileThePrimaryHostIsAwayAreHistoryToo) {
    Make([](NodeConfig &config) { config.primaryHost = "scada"; });
    // The device is up before the connection, but with a primary host set, the births wait for the
    // host's STATE.
    session->DeviceUp("Press", {At("Speed", int64_t{1})});
    Connect();
    clock.Advance(1000);
    session->Readings("Press", {At("Speed", int64_t{2})});
    clock.Advance(1000);
    session->Readings("Press", {At("Speed", int64_t{3})});
    // The host's online STATE releases the births, followed by the readings kept while the host
    // was away.
    const std::vector<Sent> sent =
        Published(Arrive("spBv1.0/STATE/scada", std::string(R"({"online":true,"timestamp":1})")));
    EXPECT_EQ(History(sent, "DDATA/Press").size(), 2u);
}

TEST_F(SessionTest, WithoutStoreMinutesNothingIsKeptAndAStopTellsWhatIsLost) {
    // A storeMinutes of 0 turns the store off, so nothing lost while away is sent later.
    Make([](NodeConfig &config) { config.storeMinutes = 0; });
    Online();
    session->ConnectionLost("broker gone");
    session->Readings("Press", {At("Speed", int64_t{2})});
    EXPECT_EQ(session->Store().Entries(), 0u);
    // The births end with Oven, and no history DDATA follows them.
    EXPECT_EQ(Steps(Connect()).back(), "publish DBIRTH/Oven");

    // A fresh session with the default store, to show what Stop reports.
    Make();
    Online();
    session->ConnectionLost("broker gone");
    session->Readings("Press", {At("Speed", int64_t{2})});
    // Stop publishes nothing while disconnected; it only logs how many stored readings are lost.
    const Actions actions = session->Stop();
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logged(actions, "stopping with 1 stored readings that no host has seen"));
}

} // namespace
} // namespace sparkplugtest
