// kelomr mqtt's texts without a broker: broker addresses, topics, the write
// guard's patterns, set messages turned into values, and what a tag's and a
// station's messages say.
#include <gtest/gtest.h>
#include <strings.h>

#include "address/area_names.h"

#include "host/engine/result_text.h"
#include "host/mqtt/broker_login.h"
#include "host/mqtt/mqtt_publisher.h"
#include "host/mqtt/mqtt_result_queue.h"
#include "host/mqtt/mqtt_topics.h"
#include "host/mqtt/mqtt_writes.h"
#include "host/mqtt/write_guard.h"

namespace kelomr {
namespace {

using json = nlohmann::json;

// One broker URL and what parsing must give; host, port and tls are checked only when ok is true.
struct UrlCase {
    const char *url;
    bool ok;
    const char *host;
    int port;
    bool tls;
};

// From the cases: the default port is 1883 for mqtt and 8883 for mqtts, a trailing slash is
// accepted but a path is not, and the brackets around an IPv6 host are dropped.
TEST(ParseBrokerUrl, TakesMqttAndMqttsWithHostAndPort) {
    const UrlCase cases[] = {
        {"mqtt://localhost", true, "localhost", 1883, false},
        {"mqtt://127.0.0.1:18830", true, "127.0.0.1", 18830, false},
        {"mqtts://broker.plant:8884/", true, "broker.plant", 8884, true},
        {"mqtts://broker.plant", true, "broker.plant", 8883, true},
        {"mqtt://[::1]:1884", true, "::1", 1884, false},
        {"mqtt://[::1]", true, "::1", 1883, false},
        {"tcp://localhost", false, "", 0, false},
        {"localhost:1883", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://host:", false, "", 0, false},
        {"mqtt://host:0", false, "", 0, false},
        {"mqtt://host:65536", false, "", 0, false},
        {"mqtt://host:12a", false, "", 0, false},
        {"mqtt://user:pw@host", false, "", 0, false},
        {"mqtt://host/path", false, "", 0, false},
        {"mqtt://[::1", false, "", 0, false},
    };
    for (const UrlCase &c : cases) {
        BrokerAddress address;
        std::string why;
        EXPECT_EQ(ParseBrokerUrl(c.url, &address, &why), c.ok) << c.url << ": " << why;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host) << c.url;
            EXPECT_EQ(address.port, c.port) << c.url;
            EXPECT_EQ(address.tls, c.tls) << c.url;
        } else {
            // Every refusal's reason shows the accepted form, whatever the fault.
            EXPECT_NE(why.find("mqtt://HOST[:PORT]"), std::string::npos) << why;
        }
    }
}

TEST(Topics, NameEachTopicAndFindTheTagOfASet) {
    // The prefix's trailing slash is not doubled in the topics built from it.
    Topics topics("plant/line1/");
    EXPECT_EQ(topics.Value("01DM00100"), "plant/line1/01DM00100");
    EXPECT_EQ(topics.SetResult("01DM00100"), "plant/line1/01DM00100/set/result");
    EXPECT_EQ(topics.Station(1), "plant/line1/station/01");
    EXPECT_EQ(topics.SetFilters(), std::vector<std::string>{"plant/line1/+/set"});
    EXPECT_EQ(topics.TagOfSet("plant/line1/01DM00200:4/set"), "01DM00200:4");
    // An empty tag level gives an empty string, not nullopt, so such a set still gets a result.
    EXPECT_EQ(topics.TagOfSet("plant/line1//set"), ""); // answered, not ignored
    // Each of these gives nullopt: more than one level, another prefix, a result topic, or no tag
    // level at all.
    for (const char *other : {"plant/line1/01DM00200", "plant/line1/a/b/set", "plant/line2/01DM00200/set",
                              "plant/line1/01DM00200/set/result", "plant/line1/set"}) {
        EXPECT_FALSE(topics.TagOfSet(other)) << other;
    }
    // A tag file's names of up to three levels: a filter for each depth.
    Topics named("plant", 3);
    EXPECT_EQ(named.SetFilters(), (std::vector<std::string>{"plant/+/set", "plant/+/+/set", "plant/+/+/+/set"}));
    EXPECT_EQ(named.TagOfSet("plant/line1/oven/setpoint/set"), "line1/oven/setpoint");
    // Five levels lie beyond the depth of three, so the topic holds no tag.
    EXPECT_FALSE(named.TagOfSet("plant/a/b/c/d/set"));
    EXPECT_FALSE(named.TagOfSet("plant/line1/oven/set/result"));
    std::string why;
    EXPECT_TRUE(UsablePrefix("plant", &why));
    EXPECT_FALSE(UsablePrefix("/", &why));
    EXPECT_FALSE(UsablePrefix("plant/#", &why));
    EXPECT_FALSE(UsableTopicLevel("01DM+0100", &why));
    EXPECT_FALSE(UsableTopicLevel("a/b", &why));
    EXPECT_TRUE(UsableTopicLevel("01DM00200:4", &why));
}

// A word tag as the driver's check gives it, from a text such as 01DM00100.
Tag WordTag(const std::string &text, int count = 0) {
    Tag tag;
    tag.text = text;
    tag.block = count > 0;
    tag.count = count > 0 ? count : 1;
    tag.kind = Kind::WORD;
    tag.address.station = std::stoi(text.substr(0, 2));
    for (int area = AREA_FIRST; area <= AREA_LAST; ++area) {
        // Area letters are matched without regard to case. If nothing matches, areaFlags keeps its
        // default.
        if (strncasecmp(AREA_NAMES[area], text.c_str() + 2, 2) == 0) {
            tag.address.areaFlags = area;
        }
    }
    tag.address.address = std::stoi(text.substr(4, 5));
    tag.address.bit = NO_BIT;
    tag.address.width = 16;
    return tag;
}

TEST(WriteGuard, AllowsOnlyTagsWhoseEveryItemMatchesAPattern) {
    WriteGuard guard({"01DM002*", "01HR0001?"});
    struct Case {
        const char *name;
        Tag tag;
        bool allowed;
    };
    const Case cases[] = {
        {"01DM00200", WordTag("01DM00200"), true},
        {"01dm00299", WordTag("01dm00299"), true}, // letters in any case, as the driver reads them
        {"01HR00015", WordTag("01HR00015"), true},
        {"01DM00300", WordTag("01DM00300"), false},
        {"01HR00100", WordTag("01HR00100"), false},
        {"01DM00290:10", WordTag("01DM00290", 10), true},
        {"01DM00295:10", WordTag("01DM00295", 10), false}, // runs on to DM 300
        {"01HR00018:3", WordTag("01HR00018", 3), false},
    };
    // A tag is allowed only when it passes both checks: the name alone and the name with its Tag.
    // 01DM00290:10 covers DM 290 to 299, all within 01DM002*, while 01DM00295:10 reaches DM 304
    // and 01HR00018:3 reaches HR 20, outside 01HR0001?.
    for (const Case &c : cases) {
        EXPECT_EQ(!guard.Refusal(c.name, nullptr).has_value() && !guard.Refusal(c.name, &c.tag).has_value(), c.allowed)
            << c.name;
    }
    // With no patterns every write is refused, and the reason points to the --writable option.
    auto refusal = WriteGuard({}).Refusal("01DM00200", nullptr);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("--writable"), std::string::npos) << *refusal;
}

TEST(WriteGuard, NamesNoWordPastTheLastAndWarnsOfPatternsThatAllowNothing) {
    WriteGuard everything({"*"});
    // Two words from 99999 would need word 100000, so even "*" refuses it.
    Tag last = WordTag("01DM99999", 2);
    auto past = everything.Refusal("01DM99999:2", &last);
    ASSERT_TRUE(past);
    EXPECT_NE(past->find("past 99999"), std::string::npos) << *past;
    // A bit's own text is its first eleven characters, whatever follows.
    EXPECT_FALSE(WriteGuard({"01DM0010015"}).Refusal("01DM00100159", nullptr));

    // Exactly two of the five patterns are warned about, in pattern order.
    std::vector<std::string> warnings =
        WriteGuard({"01DM00104F", "01DM002*", "01DM00104", "01DM0010403", "01DM00110S4"}).Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("'01DM00104F' names no word or bit"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("'01DM00110S4'"), std::string::npos) << warnings[1];

    // With a tag file a pattern may name rows: one that matches a row's name
    // allows its writes, one that matches nothing is told with a row's name.
    const std::vector<std::string> rows = {"line1/oven/setpoint", "line1/press/count"};
    // The warning for a pattern that matches no row suggests a row name, here the one differing by
    // a single letter.
    warnings = WriteGuard({"line1/oven/setpoint", "line1/ovn/setpoint"}).Warnings(rows);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("'line1/ovn/setpoint' names no word or bit or row"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("such as line1/oven/setpoint"), std::string::npos) << warnings[0];
}

TEST(ResultQueue, ARefusalNeverTakesThePlaceKeptForAWriteCarriedOut) {
    // Trace with room 3: two reserves leave one free place, which "a" takes. "b" finds no place
    // and counts as one lost, and a third reserve fails too. "c" and "d" go into the reserved
    // places without adding a loss.
    ResultQueue queue(3);
    ASSERT_TRUE(queue.Reserve()); // two writes taken in
    ASSERT_TRUE(queue.Reserve());
    EXPECT_TRUE(queue.Put({"a", "refused"}));
    EXPECT_FALSE(queue.Put({"b", "refused"})) << "no place left but the kept ones";
    EXPECT_FALSE(queue.Reserve());
    EXPECT_EQ(queue.Lost(), 1u);
    queue.PutReserved({"c", "RC_OK"});
    queue.PutReserved({"d", "RC_OK"});
    EXPECT_EQ(queue.Lost(), 1u) << "the results of writes carried out always find their place";

    std::optional<SetResult> first = queue.Take();
    ASSERT_TRUE(first);
    // GiveBack puts the result in front again, so the order taken is a, c, d.
    queue.GiveBack(*first); // could not be sent: first again
    std::string order;
    while (std::optional<SetResult> result = queue.Take()) {
        order += result->tag;
    }
    EXPECT_EQ(order, "acd");
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(queue.Put({"e", "refused"})) << "room again once sent";
    ASSERT_TRUE(queue.Reserve());
    // At the end the unsent "e" and the unused reservation are both counted, giving 1 + 2 = 3
    // lost.
    queue.Abandon();
    EXPECT_EQ(queue.Lost(), 3u) << "what could not be sent at the end is counted";
    EXPECT_TRUE(queue.Empty());
}

TEST(ParseSetValues, TakesTheWriteSyntaxAndJson) {
    struct Case {
        Tag tag;
        const char *payload;
        std::vector<uint32_t> bits; // empty: refused
        const char *reasonPart;
    };
    // WordTag reads only the first nine characters, so the bit tag gets address 100 and only its
    // kind is set by hand.
    Tag bit = WordTag("01DM0010003");
    bit.kind = Kind::BIT;
    Tag real = WordTag("01DM00104F");
    real.kind = Kind::FLOAT;
    // Worked values: "-1" in a word becomes 0xFFFF, "true" becomes 1, and 2.5 as a float32 has the
    // bits 0x40200000. 65536 does not fit in a word, and 1e39 is outside float32's range.
    const Case cases[] = {
        {WordTag("01DM00100"), "1234", {1234}, ""},
        {WordTag("01DM00100"), "0xBEEF\n", {0xBEEF}, ""},
        {WordTag("01DM00100"), "\"0x10\"", {0x10}, ""},
        {WordTag("01DM00100"), "true", {1}, ""},
        {WordTag("01DM00100", 3), "1 2 3", {1, 2, 3}, ""},
        {WordTag("01DM00100", 3), "[1, -1, \"7\"]", {1, 0xFFFF, 7}, ""},
        {bit, "on", {1}, ""},
        {bit, "false", {0}, ""},
        {real, "2.5", {0x40200000}, ""},
        {WordTag("01DM00100"), "1.5", {}, "not a whole number"},
        {WordTag("01DM00100"), "65536", {}, "a word holds"},
        {WordTag("01DM00100"), "1 2", {}, "takes 1 value, the message holds 2 values"},
        {WordTag("01DM00100", 2), "[1]", {}, "takes 2 values"},
        {WordTag("01DM00100"), "null", {}, "a JSON value here"},
        {WordTag("01DM00100", 2), "[1, [2]]", {}, "a JSON value here"},
        {real, "1e39", {}, "outside the range"},
        {bit, "2", {}, "a bit is 0 or 1"},
    };
    for (const Case &c : cases) {
        std::vector<Value> values;
        std::string why;
        bool ok = ParseSetValues(c.tag, c.payload, &values, &why);
        EXPECT_EQ(ok, !c.bits.empty()) << c.tag.text << " <- " << c.payload << ": " << why;
        if (ok) {
            std::vector<uint32_t> bits;
            for (const Value &value : values) {
                bits.push_back(value.bits);
            }
            EXPECT_EQ(bits, c.bits) << c.payload;
        } else {
            EXPECT_NE(why.find(c.reasonPart), std::string::npos) << c.payload << ": " << why;
        }
    }
}

// A tag of `station` whose last reading gave `values`, or failed with
// `result` for the reason of a controller that does not answer.
PublishedTag ReadTag(const std::string &name, int station, std::vector<Value> values, int result = RC_OK) {
    // Successful readings carry values and no explanation; failed ones carry one explanation and
    // no values. Both count as read and transferred.
    PublishedTag tag;
    tag.name = name;
    tag.station = station;
    tag.read = true;
    tag.last.result = result;
    tag.last.transferred = true;
    if (result == RC_OK) {
        tag.last.values = std::move(values);
    } else {
        tag.last.explanation = {"gateway: timed out"};
    }
    return tag;
}

Value Item(Kind kind, uint32_t bits, std::string text = "") {
    Value value;
    value.kind = kind;
    value.bits = bits;
    value.text = std::move(text);
    return value;
}

TEST(TagState, TypesTheValueAndGivesAFailureItsReason) {
    EXPECT_EQ(TagState(ReadTag("b", 1, {Item(Kind::BIT, 1)}))["value"], true);
    EXPECT_EQ(TagState(ReadTag("t", 1, {Item(Kind::TS_STATUS, 0)}))["value"], false);
    // A text value loses its trailing NUL bytes.
    EXPECT_EQ(TagState(ReadTag("s", 1, {Item(Kind::TEXT, 0, std::string("AB\0\0", 4))}))["value"], "AB");
    PublishedTag block = ReadTag("w:2", 1, {Item(Kind::WORD, 7), Item(Kind::WORD, 65535)});
    block.block = true;
    EXPECT_EQ(TagState(block)["value"].dump(), "[7,65535]");
    nlohmann::ordered_json failed = TagState(ReadTag("w", 1, {}, RC_LINK_ERROR));
    EXPECT_TRUE(failed["value"].is_null());
    EXPECT_EQ(failed["result"], "RC_LINK_ERROR");
    // The failure reason is the tag name, the result name with its meaning in brackets, then the
    // explanations, joined by "; ".
    EXPECT_EQ(failed["reason"], "w: RC_LINK_ERROR (" + ResultMeaning(RC_LINK_ERROR) + "); gateway: timed out");

    PublishedTag refused;
    refused.name = "01XX00100";
    refused.checkResult = RC_ITEM_ERROR;
    refused.refusal = "XX is no memory area";
    nlohmann::ordered_json said = TagState(refused);
    EXPECT_TRUE(said["value"].is_null());
    EXPECT_EQ(said["result"], "RC_ITEM_ERROR");
    EXPECT_NE(said["reason"].get<std::string>().find("XX is no memory area"), std::string::npos) << said.dump();
}

// A reading of a station set aside tells how long until its next try; the
// steady state leaves that out, and the station's state says why it is down.
TEST(TagState, ASetAsideStationsCountdownIsNotPartOfWhatTheTagSays) {
    // A set-aside station's reading has no transfer, and its first explanation is the countdown
    // line, which changes every second.
    PublishedTag aside = ReadTag("02DM00100", 2, {}, RC_LINK_ERROR);
    aside.last.transferred = false;
    aside.last.explanation = {"station 02 down since 12:01:07, next try in 4 s", "gateway: timed out"};
    PublishedTag later = aside;
    later.last.explanation[0] = "station 02 down since 12:01:07, next try in 3 s";
    ASSERT_NE(TagState(aside).dump(), TagState(later).dump()) << "the full reason does tell the countdown";
    // With true the countdown line is left out, so the tag says only the failed transfer's reason,
    // the same as a tag whose own transfer failed.
    EXPECT_EQ(TagState(aside, true).dump(), TagState(later, true).dump());
    EXPECT_EQ(TagState(aside, true).dump(), TagState(ReadTag("02DM00100", 2, {}, RC_LINK_ERROR), true).dump())
        << "set aside, the tag says what its failed transfer said";
    EXPECT_EQ(StationState({aside}, 2), StationState({later}, 2));
}

TEST(StationState, DownWhenATagOfItFailedOnTheLinkOkWhenItAnswered) {
    std::vector<PublishedTag> tags = {
        ReadTag("a", 1, {Item(Kind::WORD, 1)}), ReadTag("b", 2, {}, RC_LINK_ERROR), ReadTag("c", 2, {}, RC_LINK_ERROR),
        ReadTag("d", 3, {Item(Kind::WORD, 1)}), ReadTag("e", 4, {}, RC_ITEM_ERROR),
    };
    // Station 2 then has one tag that failed on the link and one that was only set aside.
    tags[2].last.transferred = false; // its station set aside: no transfer
    tags[3].read = false;
    EXPECT_EQ(StationState(tags, 1), "ok");
    // The station's reason starts with its first tag that failed on the link.
    EXPECT_EQ(StationState(tags, 2).rfind("down: b: RC_LINK_ERROR", 0), 0u) << StationState(tags, 2);
    EXPECT_EQ(StationState(tags, 3), ""); // none of its tags read yet: nothing to say
    // An item error still means the controller answered, so station 4 is ok.
    EXPECT_EQ(StationState(tags, 4), "ok") << "a refused item is the controller's answer";
}

} // namespace
} // namespace kelomr
