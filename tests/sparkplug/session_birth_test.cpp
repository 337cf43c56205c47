// Births, data and deaths of a session that nothing disturbs: the order of
// the first publications, one seq over all of them, data only for news.
#include "tests/sparkplug/session_fixture.h"

namespace sparkplugtest {
namespace {

using Field = WireValue::Field;

// Returns the first property with that key, or nullopt, so that EXPECT_FALSE(Property(...)) checks
// that a property is absent.
std::optional<WireValue> Property(const ReceivedMetric &metric, const std::string &key) {
    for (const auto &[name, value] : metric.properties) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

// The NDEATH subscription comes before any birth, and every DCMD subscription comes before NBIRTH.
TEST_F(SessionTest, SubscriptionsFirstThenTheNodeBirthThenEachDeviceBirth) {
    Make();
    const Actions actions = Online();
    EXPECT_EQ(Steps(actions), (std::vector<std::string>{"subscribe NCMD", "subscribe DCMD/Press", "subscribe DCMD/Oven",
                                                        "subscribe NDEATH", "publish NBIRTH", "publish DBIRTH/Press",
                                                        "publish DBIRTH/Oven"}));
    for (const Action &action : actions) {
        if (const auto *subscribe = std::get_if<Subscribe>(&action)) {
            EXPECT_EQ(subscribe->qos, 1) << subscribe->topic;
        }
    }
    // Only the three births are publications; the four subscriptions are dropped here.
    const std::vector<Sent> sent = Published(actions);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].qos, 0);
        EXPECT_FALSE(sent[i].retain);
        // One seq runs over the NBIRTH and both DBIRTHs: 0, 1, 2.
        EXPECT_EQ(sent[i].payload.seq, i) << sent[i].what;
        EXPECT_EQ(sent[i].payload.timestamp, static_cast<uint64_t>(clock.utc));
    }
    EXPECT_EQ(sent[0].topic, "spBv1.0/Plant/NBIRTH/Line1");
    const ReceivedPayload &node = sent[0].payload;
    ASSERT_EQ(node.metrics.size(), 2u);
    EXPECT_EQ(node.metrics[0].name, "bdSeq");
    EXPECT_EQ(node.metrics[0].datatype, 4u);
    EXPECT_EQ(node.metrics[0].value.field, Field::LONG);
    // A fresh temp folder has no earlier bdseq file state, and the first connection's bdSeq is 0.
    EXPECT_EQ(node.metrics[0].value.bits, 0u);
    EXPECT_EQ(node.metrics[1].name, "Node Control/Rebirth");
    EXPECT_EQ(node.metrics[1].datatype, 11u);
    // Node Control/Rebirth gets no alias even though aliases are on.
    EXPECT_FALSE(node.metrics[1].alias);
    EXPECT_EQ(node.metrics[1].value.field, Field::BOOLEAN);
    EXPECT_FALSE(node.metrics[1].value.boolean);

    const ReceivedPayload &press = sent[1].payload;
    ASSERT_EQ(press.metrics.size(), 4u);
    const ReceivedMetric &speed = press.metrics[0];
    EXPECT_EQ(speed.name, "Speed");
    EXPECT_EQ(speed.alias, 1u);
    EXPECT_EQ(speed.datatype, 2u);
    EXPECT_EQ(speed.timestamp, static_cast<uint64_t>(clock.utc));
    // Int16 -5 is carried in 32 bits, sign-extended: 2^32 - 5 = 0xFFFFFFFB.
    EXPECT_EQ(speed.value.bits, 0xFFFFFFFBu);
    EXPECT_EQ(Property(speed, "unit")->text, "rpm");
    // Speed's description in PlantConfig is empty, so no description property is sent.
    EXPECT_FALSE(Property(speed, "description"));
    // A reading made with At's default Quality::GOOD shows up as Quality 192 in the birth.
    EXPECT_EQ(Property(speed, "Quality")->bits, 192u);
    const ReceivedMetric &oil = press.metrics[1];
    EXPECT_EQ(oil.name, "Oil/Temperature");
    EXPECT_EQ(oil.alias, 2u);
    EXPECT_EQ(Property(oil, "description")->text, "Öltemperatur");
    // Press takes aliases 1 to 4, so Oven's first metric, Level, gets 5.
    EXPECT_EQ(sent[2].payload.metrics[0].alias, 5u) << "aliases are unique across the node's devices";
    // Level is a UInt32 in PlantConfig.
    EXPECT_EQ(sent[2].payload.metrics[0].datatype, 7u);
    EXPECT_EQ(sent[2].payload.metrics[0].value.field, Field::LONG) << "UInt32 goes in long_value";
    EXPECT_EQ(session->CurrentPhase(), Session::Phase::ONLINE);
}

// The will has to carry the same bdSeq as the births, so that a host can match the death to them.
// It has no seq because it is published outside this session's sequence.
TEST_F(SessionTest, TheWillAndTheCleanStopCarryTheBirthsBdSeqWithoutSeq) {
    Make();
    Online();
    EXPECT_EQ(will.topic, "spBv1.0/Plant/NDEATH/Line1");
    EXPECT_EQ(will.qos, 1);
    EXPECT_FALSE(will.retain);
    ReceivedPayload death;
    std::string why;
    ASSERT_TRUE(DecodePayload(will.payload.data(), will.payload.size(), &death, &why)) << why;
    EXPECT_FALSE(death.seq);
    ASSERT_EQ(death.metrics.size(), 1u);
    EXPECT_EQ(death.metrics[0].name, "bdSeq");
    EXPECT_EQ(death.metrics[0].datatype, 4u);
    EXPECT_EQ(death.metrics[0].value.bits, 0u);

    const Actions stop = session->Stop();
    EXPECT_EQ(Steps(stop), (std::vector<std::string>{"publish NDEATH", "disconnect"}));
    const std::vector<Sent> sent = Published(stop);
    // The clean stop's NDEATH repeats bdSeq 0 and has no seq, like the will.
    EXPECT_EQ(sent[0].payload.metrics[0].value.bits, 0u);
    EXPECT_FALSE(sent[0].payload.seq);
    EXPECT_EQ(session->CurrentPhase(), Session::Phase::STOPPED);
    // A second Stop returns no actions.
    EXPECT_TRUE(session->Stop().empty());
}

TEST_F(SessionTest, DataCarriesOnlyNewsByAliasWithoutDatatype) {
    Make();
    Online();
    // Unchanged, within the deadband, unchanged, changed.
    Actions actions = session->Readings("Press", {At("Speed", int64_t{-5}), At("Oil/Temperature", 20.4f),
                                                  At("Label", std::string("A")), At("Running", false)});
    // From 20.0, 20.4 is within the 0.5 deadband, while Running changes from true to false, so
    // only Running is news.
    std::vector<Sent> sent = Published(actions);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "DDATA/Press");
    // The births took seq 0 to 2, so the first data message gets 3.
    EXPECT_EQ(sent[0].payload.seq, 3u);
    ASSERT_EQ(sent[0].payload.metrics.size(), 1u);
    const ReceivedMetric &running = sent[0].payload.metrics[0];
    EXPECT_EQ(running.alias, 4u);
    // Data names a metric only by its alias and leaves out the datatype that the birth already
    // gave.
    EXPECT_FALSE(running.name);
    EXPECT_FALSE(running.datatype);
    EXPECT_EQ(running.value.field, Field::BOOLEAN);
    EXPECT_TRUE(running.properties.empty()) << "a good value keeps its quality unsaid";

    // The deadband counts from the value last published, not the last read.
    sent = Published(session->Readings("Press", {At("Oil/Temperature", 20.6f)}));
    // 20.6 - 20.0 = 0.6, which is past the 0.5 deadband, although it is only 0.2 above the last
    // reading of 20.4.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.metrics[0].alias, 2u);

    clock.Advance(1000);
    // An empty Value with Quality::BAD is a failed reading: it goes out as null with Quality 0,
    // stamped with the advanced clock.
    sent = Published(session->Readings("Press", {At("Speed", Value(), Quality::BAD)}));
    ASSERT_EQ(sent.size(), 1u);
    const ReceivedMetric &failed = sent[0].payload.metrics[0];
    EXPECT_TRUE(failed.isNull);
    EXPECT_EQ(failed.timestamp, static_cast<uint64_t>(clock.utc));
    EXPECT_EQ(Property(failed, "Quality")->bits, 0u);

    // -5 is again the value sent in the birth, but the last publication was the null, so it counts
    // as news.
    sent = Published(session->Readings("Press", {At("Speed", int64_t{-5})}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.metrics[0].value.bits, 0xFFFFFFFBu);
    EXPECT_EQ(Property(sent[0].payload.metrics[0], "Quality")->bits, 192u) << "good again is news";
    sent = Published(session->Readings("Press", {At("Speed", int64_t{-5}, Quality::STALE)}));
    ASSERT_EQ(sent.size(), 1u) << "a change of quality alone is news";
    // The same value with the same STALE quality a second time is not news.
    EXPECT_TRUE(Published(session->Readings("Press", {At("Speed", int64_t{-5}, Quality::STALE)})).empty());
}

TEST_F(SessionTest, OneSeqOverAllPublicationsFromZeroWrappingAfter255) {
    Make();
    std::vector<Sent> sent = Published(Online());
    // Every 50 loops the Oven goes down at i%50==7 and comes back at i%50==8. The other loops
    // change Press Speed (even i) or Oven Setpoint (odd i). Every step publishes something, and
    // DDEATH and DBIRTH use seq too.
    for (int i = 0; i < 300; ++i) {
        const Actions actions = i % 50 == 7   ? session->DeviceDown("Oven", "no answer")
                                : i % 50 == 8 ? session->DeviceUp("Oven", {At("Level", uint64_t{1})})
                                : i % 2 == 0  ? session->Readings("Press", {At("Speed", int64_t{i})})
                                              : session->Readings("Oven", {At("Setpoint", double(i))});
        for (Sent &one : Published(actions)) {
            sent.push_back(std::move(one));
        }
    }
    // More than 256 publications are needed so that seq really wraps from 255 back to 0.
    ASSERT_GT(sent.size(), 256u);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Index i is also the expected seq before the wrap, so publication 256 must carry 0.
        ASSERT_EQ(sent[i].payload.seq, i % 256) << i << " " << sent[i].what;
    }
}

TEST_F(SessionTest, ADeviceDownIsADeathAndBackABirthShowingNoOldValues) {
    Make();
    Online();
    clock.Advance(1000);
    Actions actions = session->DeviceDown("Oven", "no answer from 0.2.0");
    EXPECT_EQ(Steps(actions), std::vector<std::string>{"publish DDEATH/Oven"});
    std::vector<Sent> sent = Published(actions);
    // After births 0 to 2, the DDEATH takes seq 3 and carries no metrics.
    EXPECT_EQ(sent[0].payload.seq, 3u);
    EXPECT_EQ(sent[0].payload.timestamp, static_cast<uint64_t>(clock.utc));
    EXPECT_TRUE(sent[0].payload.metrics.empty());
    EXPECT_TRUE(Logged(actions, "no answer from 0.2.0"));
    // A device that is already down yields no actions at all, not even a second DDEATH.
    EXPECT_TRUE(session->DeviceDown("Oven", "again").empty());

    actions = session->Readings("Oven", {At("Level", uint64_t{8})});
    EXPECT_TRUE(Steps(actions).empty());
    // A reading for a device that is down publishes nothing and is only logged.
    EXPECT_TRUE(Logged(actions, "which is down"));

    clock.Advance(1000);
    actions = session->DeviceUp("Oven", {At("Level", uint64_t{9})});
    sent = Published(actions);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "DBIRTH/Oven");
    // The DBIRTH goes on from seq 3 to 4; it does not restart the way NBIRTH does.
    EXPECT_EQ(sent[0].payload.seq, 4u);
    const ReceivedMetric *level = FindMetric(sent[0].payload, "Level");
    EXPECT_EQ(level->value.bits, 9u);
    EXPECT_EQ(level->timestamp, static_cast<uint64_t>(clock.utc));
    const ReceivedMetric *setpoint = FindMetric(sent[0].payload, "Setpoint");
    // DeviceUp gave only Level, and the old Setpoint reading is not carried over, so Setpoint is
    // born null with Quality 0.
    EXPECT_TRUE(setpoint->isNull) << "180 was read before the device went down";
    EXPECT_EQ(Property(*setpoint, "Quality")->bits, 0u);
}

TEST_F(SessionTest, AReadingThatDoesNotFitItsTypeIsAFailedReading) {
    Make();
    Online();
    // 40000 is above Int16's 32767. Nothing is not a Press metric.
    Actions actions = session->Readings("Press", {At("Speed", int64_t{40000}), At("Nothing", true)});
    const std::vector<Sent> sent = Published(actions);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.metrics.size(), 1u);
    // The reading that does not fit goes out as a null Speed, while the unknown metric is dropped
    // and only logged.
    EXPECT_TRUE(sent[0].payload.metrics[0].isNull);
    EXPECT_TRUE(Logged(actions, "Int16 holds -32768 to 32767, not 40000"));
    EXPECT_TRUE(Logged(actions, "a reading of Nothing, which device Press does not publish"));
    // An unknown device is logged even when it has no readings.
    EXPECT_TRUE(Logged(session->Readings("Mill", {}), "device Mill, which this node does not publish"));
}

TEST_F(SessionTest, WithoutAliasesDataGoesByName) {
    // With aliases off, births carry no alias and data names each metric.
    Make([](NodeConfig &config) { config.aliases = false; });
    const std::vector<Sent> births = Published(Online());
    EXPECT_FALSE(births[1].payload.metrics[0].alias);
    const std::vector<Sent> sent = Published(session->Readings("Press", {At("Speed", int64_t{1})}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.metrics[0].name, "Speed");
    EXPECT_FALSE(sent[0].payload.metrics[0].alias);
}

} // namespace
} // namespace sparkplugtest
