// A primary host: births wait for it, its older states are left alone, and
// when it goes offline the node leaves and comes back with the next bdSeq.
#include "tests/sparkplug/session_fixture.h"

namespace sparkplugtest {
namespace {

struct StateStep {
    const char *what;
    const char *topic;
    std::string payload;
    std::vector<std::string> steps;
};

// For example, State(true, 300) gives {"online":true,"timestamp":300}.
std::string State(bool online, uint64_t timestamp) {
    return std::string("{\"online\":") + (online ? "true" : "false") + ",\"timestamp\":" + std::to_string(timestamp) +
           "}";
}

TEST_F(SessionTest, BirthsWaitForThePrimaryHostAndOlderStatesAreLeftAlone) {
    Make([](NodeConfig &config) { config.primaryHost = "scada"; });
    session->DeviceUp("Press", {At("Speed", int64_t{1})});
    // With a primary host there is a fifth subscription, to its STATE, and no births until it
    // reports online.
    EXPECT_EQ(Steps(Connect()),
              (std::vector<std::string>{"subscribe NCMD", "subscribe DCMD/Press", "subscribe DCMD/Oven",
                                        "subscribe NDEATH", "subscribe STATE/scada"}));
    EXPECT_EQ(session->CurrentPhase(), Session::Phase::WAITING_FOR_HOST);
    const std::vector<std::string> births = {"publish NBIRTH", "publish DBIRTH/Press"};
    const std::vector<std::string> none;
    const char *const scada = "spBv1.0/STATE/scada";
    // The steps run in order, and each step sees the state left by the ones before it.
    const StateStep steps[] = {
        {"offline while waiting", scada, State(false, 100), none},
        {"another host online", "spBv1.0/STATE/mes", State(true, 200), none},
        {"the text of Sparkplug 2.2", scada, "ONLINE", none},
        {"online", scada, State(true, 300), births},
        {"an older offline: a late will", scada, State(false, 250), none},
        {"online again", scada, State(true, 300), none},
        {"offline", scada, State(false, 400), {"publish NDEATH", "disconnect"}},
    };
    for (const StateStep &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Steps(Arrive(step.topic, step.payload)), step.steps);
    }
    // Going offline after the births makes the node publish NDEATH and disconnect, which leaves it
    // DISCONNECTED.
    EXPECT_EQ(session->CurrentPhase(), Session::Phase::DISCONNECTED);

    // The broker hands the retained offline state to the next connection.
    EXPECT_EQ(Steps(Connect()).size(), 5u);
    // The next connection moves bdSeq from 0 to 1.
    EXPECT_EQ(session->BdSeq(), 1);
    // The retained offline of timestamp 400 is not newer than the one already seen, so nothing
    // happens.
    EXPECT_TRUE(Steps(Arrive(scada, State(false, 400))).empty());
    const std::vector<Sent> sent = Published(Arrive(scada, State(true, 500)));
    // Only NBIRTH and Press's DBIRTH go out, because Oven was never brought up.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload.metrics[0].value.bits, 1u) << "the births carry the new bdSeq";
}

TEST_F(SessionTest, StatesOfAHostThatIsNotPrimaryChangeNothing) {
    Make();
    Online();
    const Actions actions = Arrive("spBv1.0/STATE/scada", State(false, 1));
    EXPECT_TRUE(Steps(actions).empty());
    EXPECT_TRUE(Logged(actions, "this node has no primary host"));
    // This second Make replaces the session, this time with a primary host.
    Make([](NodeConfig &config) { config.primaryHost = "scada"; });
    Connect();
    // A STATE without a timestamp is logged and leaves the node waiting.
    EXPECT_TRUE(Logged(Arrive("spBv1.0/STATE/scada", std::string("{\"online\":true}")), "no \"timestamp\""));
    EXPECT_EQ(session->CurrentPhase(), Session::Phase::WAITING_FOR_HOST);
}

} // namespace
} // namespace sparkplugtest
