// Eclipse Tahu's npm package sparkplug-payload against this node's
// payloads: it reads what the node encodes as the node meant it, and the
// node reads the commands it encodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/sparkplug/command_value.h"
#include "tests/sparkplug/session_fixture.h"
#include "tests/sparkplug/tahu_script.h"

namespace sparkplugtest {
namespace {

using nlohmann::json;

// Every test is skipped when TahuScript::Missing names a reason, such as the package not being
// installed.
class TahuCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = TahuScript::Missing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }

    std::vector<std::string> Run(const std::string &mode, const std::vector<std::string> &lines) {
        return tahu.Run(mode, lines);
    }
    std::vector<json> Decode(const std::vector<std::vector<uint8_t>> &payloads) { return tahu.Decode(payloads); }

    // A scratch folder, used by the session test for its bdseq file.
    testsupport::TempFolder folder{"tahu"};
    TahuScript tahu;
};

struct BirthCase {
    DataType type;
    Value value;
    // What decodePayload gives; null where it is not checked.
    json decoded;
    // The raw field and what is in it.
    const char *field;
    json raw;
};

// The raw column shows the wire form. Negative Int8 to Int32 values sit in intValue as 32-bit
// two's complement (-1 gives 4294967295, -128 gives 4294967168). Int64 sits in longValue as the
// unsigned 64-bit string (-5 gives "18446744073709551611"). Decoded 64-bit values arrive as
// strings, and NaN as "NaN". For UInt32, only the raw field is checked.
TEST_F(TahuCheck, BirthsOfEveryDataTypeReadAsMeant) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    const int64_t least = std::numeric_limits<int64_t>::min();
    const BirthCase cases[] = {
        {DataType::INT8, int64_t{-1}, -1, "intValue", 4294967295u},
        {DataType::INT8, int64_t{-128}, -128, "intValue", 4294967168u},
        {DataType::INT16, int64_t{-2}, -2, "intValue", 4294967294u},
        {DataType::INT32, int64_t{-2147483647 - 1}, -2147483648LL, "intValue", 2147483648u},
        {DataType::INT64, int64_t{-5}, "-5", "longValue", "18446744073709551611"},
        {DataType::INT64, least, "-9223372036854775808", "longValue", "9223372036854775808"},
        {DataType::UINT8, uint64_t{255}, 255, "intValue", 255},
        {DataType::UINT16, uint64_t{65535}, 65535, "intValue", 65535},
        // The package reads UInt32 from long_value only, and as signed.
        {DataType::UINT32, uint64_t{4000000000}, nullptr, "longValue", "4000000000"},
        {DataType::UINT64, (uint64_t{1} << 63) + 1, "9223372036854775809", "longValue", "9223372036854775809"},
        {DataType::UINT64, most, "18446744073709551615", "longValue", "18446744073709551615"},
        {DataType::DATETIME, uint64_t{1700000000123}, "1700000000123", "longValue", "1700000000123"},
        {DataType::FLOAT, -1.5f, -1.5, "floatValue", -1.5},
        {DataType::DOUBLE, 1e300, 1e300, "doubleValue", 1e300},
        {DataType::DOUBLE, std::nan(""), "NaN", "doubleValue", "NaN"},
        {DataType::BOOLEAN, true, true, "booleanValue", true},
        {DataType::BOOLEAN, false, false, "booleanValue", false},
        {DataType::STRING, std::string("Grüße ✓ 日本 😀"), "Grüße ✓ 日本 😀", "stringValue", "Grüße ✓ 日本 😀"},
        {DataType::TEXT, std::string("Zeile"), "Zeile", "stringValue", "Zeile"},
        {DataType::UUID, std::string("123e4567-e89b-12d3-a456-426614174000"), "123e4567-e89b-12d3-a456-426614174000",
         "stringValue", "123e4567-e89b-12d3-a456-426614174000"},
        {DataType::INT16, Value(), nullptr, "isNull", true},
    };
    // One payload holds one metric per case, named m<i> with alias i+1 and timestamp base+i, so
    // each decoded metric is matched by position.
    OutgoingPayload birth;
    birth.timestamp = 1700000000000;
    birth.seq = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        OutgoingMetric metric;
        metric.name = "m" + std::to_string(i);
        metric.alias = i + 1;
        metric.timestamp = 1700000000000 + i;
        metric.type = cases[i].type;
        metric.value = cases[i].value;
        birth.metrics.push_back(metric);
    }
    // Only metrics 0 and 1 get properties or the historical flag, so metric 2 can show that
    // isHistorical is absent by default.
    birth.metrics[0].unit = "°C";
    birth.metrics[0].description = "Öl / Temperatur";
    birth.metrics[0].quality = Quality::STALE;
    birth.metrics[1].historical = true;

    const std::vector<json> decoded = Decode({EncodePayload(birth)});
    const json &payload = decoded[0]["decoded"];
    const json &raw = decoded[0]["raw"];
    EXPECT_EQ(payload["seq"], "1");
    EXPECT_EQ(payload["timestamp"], "1700000000000");
    ASSERT_EQ(payload["metrics"].size(), std::size(cases)) << decoded[0].dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BirthCase &c = cases[i];
        SCOPED_TRACE(std::string(DataTypeName(c.type)) + " " + ValueText(c.value));
        const json &metric = payload["metrics"][i];
        EXPECT_EQ(metric["name"], "m" + std::to_string(i));
        EXPECT_EQ(metric["type"], DataTypeName(c.type));
        EXPECT_EQ(metric["alias"], std::to_string(i + 1));
        EXPECT_EQ(metric["timestamp"], std::to_string(1700000000000 + i));
        // The decoded value is checked where the case gives one. For the null case, c.decoded is
        // null, so the check also requires a null value.
        if (!c.decoded.is_null() || std::holds_alternative<std::monostate>(c.value)) {
            EXPECT_EQ(metric["value"], c.decoded);
        }
        EXPECT_EQ(raw["metrics"][i][c.field], c.raw);
    }
    const json &properties = payload["metrics"][0]["properties"];
    EXPECT_EQ(properties["unit"], (json{{"type", "String"}, {"value", "°C"}}));
    EXPECT_EQ(properties["description"], (json{{"type", "String"}, {"value", "Öl / Temperatur"}}));
    EXPECT_EQ(properties["Quality"], (json{{"type", "Int32"}, {"value", 500}}));
    EXPECT_EQ(payload["metrics"][1]["isHistorical"], true);
    EXPECT_FALSE(payload["metrics"][2].contains("isHistorical"));
}

// The device comes up before connecting, so its birth is among Connected's publications. The
// expected device, metric names and unit come from PlantConfig. The six payloads are, in order:
// the will, NBIRTH, DBIRTH, DDATA, DDEATH, and the NDEATH from Stop.
TEST_F(TahuCheck, ASessionsPublicationsReadAsMeant) {
    FakeClock clock;
    std::string why;
    auto session = Session::Create(PlantConfig(folder.File("bdseq")), clock, &why);
    ASSERT_TRUE(session) << why;
    session->DeviceUp("Press", {Reading{"Speed", int64_t{3}, Quality::GOOD, clock.utc}});
    const Will will = session->AboutToConnect().will;
    std::vector<std::vector<uint8_t>> payloads{will.payload};
    std::vector<std::string> topics{will.topic};
    // Keeps only the Publish actions, in order, with their topics.
    const auto keep = [&](const Actions &actions) {
        for (const Action &action : actions) {
            if (const auto *publish = std::get_if<Publish>(&action)) {
                payloads.push_back(publish->payload);
                topics.push_back(publish->topic);
            }
        }
    };
    keep(session->Connected());
    keep(session->Readings("Press", {Reading{"Speed", int64_t{-5}, Quality::GOOD, clock.utc + 1}}));
    keep(session->DeviceDown("Press", "no answer"));
    keep(session->Stop());
    ASSERT_EQ(payloads.size(), 6u);
    const std::vector<json> decoded = Decode(payloads);

    EXPECT_FALSE(decoded[0]["decoded"].contains("seq")) << "the will";
    // The will carries no seq and bdSeq 0, the same value the NBIRTH and the final NDEATH must
    // carry.
    EXPECT_EQ(decoded[0]["decoded"]["metrics"][0],
              (json{{"name", "bdSeq"}, {"type", "Int64"}, {"value", "0"}, {"timestamp", std::to_string(clock.utc)}}));
    const json &node = decoded[1]["decoded"];
    EXPECT_EQ(topics[1], "spBv1.0/Plant/NBIRTH/Line1");
    EXPECT_EQ(node["seq"], "0");
    EXPECT_EQ(node["metrics"][0]["value"], "0");
    EXPECT_EQ(node["metrics"][1], (json{{"name", "Node Control/Rebirth"},
                                        {"type", "Boolean"},
                                        {"value", false},
                                        {"timestamp", std::to_string(clock.utc)}}));
    const json &birth = decoded[2]["decoded"];
    EXPECT_EQ(birth["seq"], "1");
    EXPECT_EQ(birth["metrics"][0]["name"], "Speed");
    EXPECT_EQ(birth["metrics"][0]["alias"], "1");
    EXPECT_EQ(birth["metrics"][0]["type"], "Int16");
    EXPECT_EQ(birth["metrics"][0]["value"], 3);
    EXPECT_EQ(birth["metrics"][0]["properties"]["unit"]["value"], "rpm");
    // Metric index 3 of the birth is a metric that was never read, so the birth still lists it
    // with a null value.
    EXPECT_EQ(birth["metrics"][3]["value"], nullptr) << "Running was never read";

    // Data carries neither name nor datatype: the birth's Int16 of alias 1
    // reads the raw field.
    const json &data = decoded[3]["raw"];
    EXPECT_EQ(data["seq"], "2");
    ASSERT_EQ(data["metrics"].size(), 1u);
    EXPECT_EQ(data["metrics"][0],
              (json{{"alias", "1"}, {"timestamp", std::to_string(clock.utc + 1)}, {"intValue", 4294967291u}}));
    // -5 as Int16 travels as intValue 4294967291 and only regains its sign through the birth's
    // type.
    EXPECT_EQ(static_cast<int16_t>(data["metrics"][0]["intValue"].get<uint32_t>()), -5);

    EXPECT_EQ(topics[4], "spBv1.0/Plant/DDEATH/Line1/Press");
    EXPECT_EQ(decoded[4]["decoded"]["seq"], "3");
    // The device death must carry no metrics, either as no list or as an empty one.
    EXPECT_FALSE(decoded[4]["decoded"].contains("metrics") && !decoded[4]["decoded"]["metrics"].empty());
    EXPECT_EQ(topics[5], "spBv1.0/Plant/NDEATH/Line1");
    EXPECT_FALSE(decoded[5]["decoded"].contains("seq"));
    EXPECT_EQ(decoded[5]["decoded"]["metrics"][0]["value"], "0");
}

// A command case: its title, the script's request line, the type ValueAs reads it as, and the
// expected value. An empty value means the read must fail.
struct CommandCase {
    const char *what;
    std::string request;
    DataType type;
    Value expected;
};

// The value is spliced in as raw JSON, so 64-bit values must be passed already quoted, as the
// Int64 and UInt64 cases do.
std::string Encoded(const std::string &type, const std::string &value) {
    return R"({"payload":{"timestamp":1700000000000,"metrics":[{"name":"m","type":")" + type + R"(","value":)" + value +
           "}]}}";
}

// raw:true has the script encode the given fields verbatim, with no name or datatype added unless
// they are listed.
std::string RawMetric(const std::string &fields) {
    return R"({"raw":true,"payload":{"timestamp":"1700000000000","metrics":[{)" + fields + "}]}}";
}

// The script returns one hex line per request, in request order. The node decodes each with
// DecodePayload and reads it with ValueAs for the case's type. The raw cases cover an Int16 by
// alias alone (4294967294 gives -2), a UInt32 in intValue, and a Float sent as doubleValue. An
// Int16 of 300 read as INT8 must fail.
TEST_F(TahuCheck, CommandsItEncodesReadAsMeant) {
    const CommandCase cases[] = {
        {"Int8", Encoded("Int8", "-1"), DataType::INT8, int64_t{-1}},
        {"Int16", Encoded("Int16", "-2"), DataType::INT16, int64_t{-2}},
        {"Int32", Encoded("Int32", "-2147483648"), DataType::INT32, int64_t{-2147483647 - 1}},
        {"Int64", Encoded("Int64", R"("-9223372036854775808")"), DataType::INT64, std::numeric_limits<int64_t>::min()},
        {"UInt8", Encoded("UInt8", "200"), DataType::UINT8, uint64_t{200}},
        {"UInt32 above 2^31", Encoded("UInt32", "4000000000"), DataType::UINT32, uint64_t{4000000000}},
        {"UInt64", Encoded("UInt64", R"("18446744073709551615")"), DataType::UINT64,
         std::numeric_limits<uint64_t>::max()},
        {"DateTime", Encoded("DateTime", R"("1700000000123")"), DataType::DATETIME, uint64_t{1700000000123}},
        {"Float", Encoded("Float", "1.5"), DataType::FLOAT, 1.5f},
        {"Double", Encoded("Double", "-2.25"), DataType::DOUBLE, -2.25},
        {"Boolean", Encoded("Boolean", "true"), DataType::BOOLEAN, true},
        {"String", Encoded("String", R"("Grüße ✓")"), DataType::STRING, std::string("Grüße ✓")},
        {"an Int16 by alias without datatype", RawMetric(R"("alias":"3","intValue":4294967294)"), DataType::INT16,
         int64_t{-2}},
        {"a UInt32 in int_value", RawMetric(R"("name":"m","intValue":4000000000)"), DataType::UINT32,
         uint64_t{4000000000}},
        {"a Float as double", RawMetric(R"("name":"m","doubleValue":0.5)"), DataType::FLOAT, 0.5f},
        {"Int8 too large", Encoded("Int16", "300"), DataType::INT8, Value()},
    };
    std::vector<std::string> requests;
    for (const CommandCase &c : cases) {
        requests.push_back(c.request);
    }
    const std::vector<std::string> hex = Run("encode", requests);
    ASSERT_EQ(hex.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CommandCase &c = cases[i];
        SCOPED_TRACE(std::string(c.what) + ": " + hex[i]);
        const std::vector<uint8_t> bytes = FromHex(hex[i]);
        ReceivedPayload payload;
        std::string why;
        ASSERT_TRUE(DecodePayload(bytes.data(), bytes.size(), &payload, &why)) << why;
        ASSERT_EQ(payload.metrics.size(), 1u);
        EXPECT_EQ(payload.timestamp, 1700000000000u);
        Value value;
        // ValueAs must succeed exactly when the case expects a value. On failure, the value stays
        // empty.
        EXPECT_EQ(ValueAs(c.type, payload.metrics[0], &value, &why),
                  !std::holds_alternative<std::monostate>(c.expected))
            << why;
        EXPECT_EQ(value, c.expected);
    }
}

} // namespace
} // namespace sparkplugtest
