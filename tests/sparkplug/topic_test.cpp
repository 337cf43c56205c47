// Topics made and read, ids checked, and the primary host's STATE read
// strictly.
#include <gtest/gtest.h>

#include "host/sparkplug/host_state.h"
#include "host/sparkplug/topic.h"

namespace sparkplugtest {
namespace {

using namespace kelomr::sparkplug;

// The device id keeps its space and non-ASCII letter unescaped in the topic, and a STATE topic has
// no group level.
TEST(Topics, MadeForNodeDeviceAndHost) {
    EXPECT_EQ(NodeTopic("Plant", MessageType::NBIRTH, "Line1"), "spBv1.0/Plant/NBIRTH/Line1");
    EXPECT_EQ(DeviceTopic("Plant", MessageType::DCMD, "Line1", "Presse Ä"), "spBv1.0/Plant/DCMD/Line1/Presse Ä");
    EXPECT_EQ(StateTopic("scada"), "spBv1.0/STATE/scada");
}

// One row per topic. When parsed is false, the remaining fields are never compared.
struct ParseCase {
    const char *topic;
    bool parsed;
    MessageType type;
    const char *group;
    const char *node;
    const char *device;
    const char *host;
};

TEST(Topics, ParsedOnlyWhenTheirTypeFitsTheirLevels) {
    // Each type must come with its exact level count: DCMD needs a device level and NCMD must not
    // have one. An empty node level, an unknown type such as REBIRTH, another prefix or no prefix
    // are refused, and STATE takes exactly one host level.
    const ParseCase cases[] = {
        {"spBv1.0/Plant/NCMD/Line1", true, MessageType::NCMD, "Plant", "Line1", "", ""},
        {"spBv1.0/Plant/DCMD/Line1/Press", true, MessageType::DCMD, "Plant", "Line1", "Press", ""},
        {"spBv1.0/Plant/NDEATH/Line1", true, MessageType::NDEATH, "Plant", "Line1", "", ""},
        {"spBv1.0/STATE/scada", true, MessageType::STATE, "", "", "", "scada"},
        // A group may be called STATE: its messages have four levels.
        {"spBv1.0/STATE/NCMD/Line1", true, MessageType::NCMD, "STATE", "Line1", "", ""},
        {"spBv1.0/Plant/DCMD/Line1", false, MessageType::STATE, "", "", "", ""},
        {"spBv1.0/Plant/NCMD/Line1/Press", false, MessageType::STATE, "", "", "", ""},
        {"spBv1.0/Plant/NCMD/", false, MessageType::STATE, "", "", "", ""},
        {"spBv1.0/Plant/REBIRTH/Line1", false, MessageType::STATE, "", "", "", ""},
        {"spAv1.0/Plant/NCMD/Line1", false, MessageType::STATE, "", "", "", ""},
        {"STATE/scada", false, MessageType::STATE, "", "", "", ""},
        {"spBv1.0/STATE/scada/x", false, MessageType::STATE, "", "", "", ""},
        {"", false, MessageType::STATE, "", "", "", ""},
    };
    for (const ParseCase &c : cases) {
        // All cases share one test, so the trace names the topic that failed.
        SCOPED_TRACE(c.topic);
        const std::optional<Topic> topic = ParseTopic(c.topic);
        // Ends the test at the first case parsed wrongly, instead of comparing fields for it.
        ASSERT_EQ(topic.has_value(), c.parsed);
        if (topic) {
            EXPECT_EQ(topic->type, c.type);
            EXPECT_EQ(topic->group, c.group);
            EXPECT_EQ(topic->node, c.node);
            EXPECT_EQ(topic->device, c.device);
            EXPECT_EQ(topic->host, c.host);
        }
    }
}

TEST(Topics, IdsAreUtf8WithoutWildcardsOrSeparators) {
    // An id must be non-empty, valid UTF-8, and free of '/', '+', '#' and NUL. The reason text
    // must name the rule broken and the label passed in. "\xC3" is a lead byte cut off before its
    // continuation byte.
    const std::pair<std::string, const char *> cases[] = {
        {"Line 1", nullptr},
        {"Linie-Ä_日本", nullptr},
        {"", "empty"},
        {"a/b", "'/'"},
        {"a+", "'+'"},
        {"#", "'#'"},
        {"\xC3", "not UTF-8"},
        {"\xC0\xAF", "not UTF-8"},
        {std::string("a\0b", 3), "NUL"},
    };
    for (const auto &[id, reason] : cases) {
        SCOPED_TRACE(id);
        std::string why;
        EXPECT_EQ(UsableId(id, "device id", &why), reason == nullptr) << why;
        if (reason != nullptr) {
            EXPECT_NE(why.find(reason), std::string::npos) << why;
            EXPECT_NE(why.find("device id"), std::string::npos) << why;
        }
    }
}

TEST(HostStates, OnlyTheJsonOfSparkplug3IsRead) {
    HostState state;
    std::string why;
    // Key order does not matter, whitespace around the object and extra keys are accepted, and a
    // timestamp of 0 is allowed.
    ASSERT_TRUE(ParseHostState(R"({"online":true,"timestamp":1700000000000})", &state, &why)) << why;
    EXPECT_TRUE(state.online);
    EXPECT_EQ(state.timestamp, 1700000000000u);
    ASSERT_TRUE(ParseHostState(R"( {"timestamp":0,"online":false,"extra":[1]} )", &state, &why)) << why;
    EXPECT_FALSE(state.online);
    EXPECT_EQ(state.timestamp, 0u);

    // Refused: the bare words ONLINE and OFFLINE, an empty text, a non-object, a missing key,
    // online that is not a JSON boolean, a timestamp that is negative, fractional or quoted,
    // truncated JSON, and a string holding a byte invalid in UTF-8.
    const char *refused[] = {
        "ONLINE",
        "OFFLINE",
        "",
        "[]",
        R"({"online":true})",
        R"({"timestamp":1})",
        R"({"online":"true","timestamp":1})",
        R"({"online":1,"timestamp":1})",
        R"({"online":true,"timestamp":-1})",
        R"({"online":true,"timestamp":1.5})",
        R"({"online":true,"timestamp":"1"})",
        R"({"online":true,"timestamp":1)",
        "{\"online\":true,\"timestamp\":1,\"x\":\"\xFF\"}",
    };
    for (const char *payload : refused) {
        SCOPED_TRACE(payload);
        // Presets a recognisable timestamp to check that a refused payload leaves the output
        // untouched; only the timestamp is compared.
        state = HostState{true, 77};
        EXPECT_FALSE(ParseHostState(payload, &state, &why));
        // Every refusal reason must mention STATE.
        EXPECT_NE(why.find("STATE"), std::string::npos) << why;
        EXPECT_EQ(state.timestamp, 77u);
    }
    // Valid JSON behind 5000 leading spaces must still be refused, which checks a bound on the
    // payload's whole length.
    EXPECT_FALSE(ParseHostState(std::string(5000, ' ') + R"({"online":true,"timestamp":1})", &state, &why));
}

} // namespace
} // namespace sparkplugtest
