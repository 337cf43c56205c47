// The command line: flags before or after the command, values joined with
// '=' or following, negative numbers as operands, mqtt's settings, and the
// usage errors.
#include <gtest/gtest.h>

#include "host/cli/options.h"

namespace kelomr {
namespace {

// Records a non-fatal failure with the parser's message but still returns the options, so the
// caller's checks also report.
Options Parse(const std::vector<std::string> &arguments) {
    Options options;
    std::string error;
    EXPECT_TRUE(ParseOptions(arguments, &options, &error)) << error;
    return options;
}

TEST(ParseOptions, FlagsMayComeBeforeOrAfterTheCommand) {
    // Mixes the joined form "--timeout=10" and the following-value form "--instance 3" on both
    // sides of the command; the operands keep their order.
    Options options = Parse({"--timeout=10", "read", "01DM00100", "--instance", "3", "-v", "01DM00102F"});
    EXPECT_EQ(options.command, Command::READ);
    EXPECT_EQ(options.timeout, 10);
    EXPECT_EQ(options.instance, 3);
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.operands, (std::vector<std::string>{"01DM00100", "01DM00102F"}));
}

TEST(ParseOptions, NegativeNumbersAreValuesNotFlags) {
    // "-5" and "-0.25" are taken as operands; "--" ends option parsing, so "--odd" becomes an
    // operand and "--" itself is dropped.
    Options options = Parse({"write", "01DM00100", "-5", "-0.25", "--", "--odd"});
    EXPECT_EQ(options.operands, (std::vector<std::string>{"01DM00100", "-5", "-0.25", "--odd"}));
}

TEST(ParseOptions, PollAndDemoSettings) {
    Options poll = Parse({"poll", "--count", "2", "--interval", "100", "--format", "json", "--file", "tags.txt"});
    EXPECT_EQ(poll.count, 2);
    EXPECT_EQ(poll.intervalMs, 100);
    EXPECT_EQ(poll.format, Format::JSON);
    EXPECT_EQ(poll.file, "tags.txt");
    // These are the defaults when neither flag is given: a gap of 16 and reading tags in groups.
    EXPECT_EQ(poll.maxGap, 16);
    EXPECT_FALSE(poll.tagByTag);
    Options read = Parse({"read", "--max-gap", "0", "--tag-by-tag", "01DM00100"});
    EXPECT_EQ(read.maxGap, 0);
    EXPECT_TRUE(read.tagByTag);
    Options demo = Parse({"demo", "--seconds", "20", "--seconds", "3", "--tcp"});
    EXPECT_EQ(demo.seconds, 3); // the last one counts, so a script's default can be overridden
    EXPECT_TRUE(demo.tcp);
}

TEST(ParseOptions, SparkplugTakesTheBrokerOptionsAndItsOwn) {
    // sparkplug accepts the broker settings that mqtt also takes, together with its own group,
    // node and store options, and --count.
    Options options = Parse({"sparkplug", "--tags", "tags.csv", "--group", "Plant", "--node", "Line1", "--broker",
                             "mqtts://broker:8883", "--writable", "01DM002*", "--primary-host", "scada",
                             "--store-minutes", "0", "--state-file", "/var/lib/x.bdseq", "--count", "3"});
    EXPECT_EQ(options.command, Command::SPARKPLUG);
    EXPECT_EQ(options.tagsFile, "tags.csv");
    EXPECT_EQ(options.group, "Plant");
    EXPECT_EQ(options.node, "Line1");
    EXPECT_EQ(options.broker, "mqtts://broker:8883");
    EXPECT_EQ(options.writable, (std::vector<std::string>{"01DM002*"}));
    EXPECT_EQ(options.primaryHost, "scada");
    EXPECT_EQ(options.storeMinutes, 0);
    EXPECT_EQ(options.stateFile, "/var/lib/x.bdseq");
    EXPECT_EQ(options.count, 3);
    // Without --store-minutes the value is 10, while an explicit 0 is accepted above.
    EXPECT_EQ(Parse({"sparkplug"}).storeMinutes, 10);
}

// Each case must fail to parse, and the error must contain the given fragment; only that part of
// the message is checked.
TEST(ParseOptions, UsageErrorsNameTheArgument) {
    struct Case {
        std::vector<std::string> arguments;
        const char *errorPart;
    } cases[] = {
        {{"read", "--bogus"}, "unknown option '--bogus'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"read", "--timeout"}, "--timeout needs a value"},
        {{"read", "--timeout", "ten"}, "--timeout needs a whole number"},
        {{"read", "--timeout", "-1"}, "--timeout needs a whole number"},
        {{"read", "--instance", "1000"}, "0 to 999"},
        {{"read", "--count", "0"}, "--count needs a whole number from 1"},
        {{"read", "--seconds", "3"}, "--seconds does not apply to 'read'"},
        {{"--tcp", "poll"}, "--tcp does not apply to 'poll'"},
        {{"demo", "--dir", "/tmp"}, "--dir does not apply to 'demo'"},
        {{"poll", "--format", "xml"}, "table, csv, json or influx"},
        {{"demo", "--tags", "tags.csv"}, "--tags does not apply to 'demo'"},
        {{"read", "--type", "double"}, "float, long, bit"},
        {{"read", "-v=1"}, "unknown option"},
        {{"read", "--verbose=yes"}, "takes no value"},
        {{"poll", "--max-gap", "501"}, "--max-gap needs a whole number from 0 to 500"},
        {{"write", "--tag-by-tag"}, "--tag-by-tag does not apply to 'write'"},
        {{"sparkplug", "--prefix", "plant"}, "--prefix does not apply to 'sparkplug'"},
        {{"mqtt", "--group", "Plant"}, "--group does not apply to 'mqtt'"},
        {{"sparkplug", "--store-minutes", "-1"}, "--store-minutes needs a whole number from 0 to 10080"},
        {{"sparkplug", "--password", "secret"}, "anyone on this machine can read a command line"},
    };
    for (const Case &c : cases) {
        Options options;
        std::string error;
        // The last argument is printed to show which case failed.
        EXPECT_FALSE(ParseOptions(c.arguments, &options, &error)) << c.arguments.back();
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(ParseOptions, MqttSettingsAndNoPasswordOnTheCommandLine) {
    Options options;
    std::string error;
    // Unlike --seconds, where the last value wins, repeated --writable values accumulate in the
    // order given.
    ASSERT_TRUE(ParseOptions({"mqtt", "--broker", "mqtt://h:1", "--prefix", "p", "--writable", "01DM1*", "--writable",
                              "01HR*", "--republish", "5", "--username", "u", "--password-file", "pw", "01DM00100"},
                             &options, &error))
        << error;
    EXPECT_EQ(options.command, Command::MQTT);
    EXPECT_EQ(options.writable, (std::vector<std::string>{"01DM1*", "01HR*"}));
    EXPECT_EQ(options.republishSeconds, 5);
    EXPECT_EQ(options.passwordFile, "pw");
    // --password is refused for mqtt too; the message points to --password-file and must not echo
    // the value given.
    EXPECT_FALSE(ParseOptions({"mqtt", "--password", "hunter2", "01DM00100"}, &options, &error));
    EXPECT_NE(error.find("--password-file"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    // --writable is not accepted by poll.
    EXPECT_FALSE(ParseOptions({"poll", "--writable", "01DM*", "01DM00100"}, &options, &error));
}

} // namespace
} // namespace kelomr
