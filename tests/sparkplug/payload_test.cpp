// Payloads encoded and decoded: each data type in the field other Sparkplug
// peers read it from, and any bytes refused with a reason rather than read
// half or crashing the node.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/sparkplug/payload_decoder.h"
#include "host/sparkplug/payload_encoder.h"
#include "tests/sparkplug/wire_bytes.h"

namespace sparkplugtest {
namespace {

using namespace kelomr::sparkplug;
using Field = WireValue::Field;

// Encodes and decodes in one step; a decode failure is reported, and whatever was filled is still
// returned so the caller's own checks fail visibly.
ReceivedPayload RoundTrip(const OutgoingPayload &payload) {
    const std::vector<uint8_t> bytes = EncodePayload(payload);
    ReceivedPayload decoded;
    std::string why;
    EXPECT_TRUE(DecodePayload(bytes.data(), bytes.size(), &decoded, &why)) << why;
    return decoded;
}

// If the decode brought back no metric, an empty metric is returned so the checks that follow fail
// rather than index an empty vector.
ReceivedMetric RoundTrip(const OutgoingMetric &metric) {
    OutgoingPayload payload;
    payload.metrics = {metric};
    ReceivedPayload decoded = RoundTrip(payload);
    EXPECT_EQ(decoded.metrics.size(), 1u);
    return decoded.metrics.empty() ? ReceivedMetric() : decoded.metrics[0];
}

struct FieldCase {
    DataType type;
    Value value;
    Field field;
    uint64_t bits;
    double number;
    std::string text;
};

// Signed types up to 32 bits go in int_value sign-extended to 32 bits (Int8 -1 as 0xFFFFFFFF);
// Int64 goes in long_value as two's complement (-5 as 2^64 - 5). UInt32 goes in long_value, so
// 4000000000 keeps its value, and the decoded datatype equals the DataType's number.
TEST(PayloadEncoding, EachDataTypeGoesInItsFieldSignedOnesSignExtended) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    const FieldCase cases[] = {
        {DataType::INT8, int64_t{-1}, Field::INT, 0xFFFFFFFF, 0, ""},
        {DataType::INT8, int64_t{127}, Field::INT, 127, 0, ""},
        {DataType::INT16, int64_t{-32768}, Field::INT, 0xFFFF8000, 0, ""},
        {DataType::INT32, int64_t{-2147483647 - 1}, Field::INT, 0x80000000, 0, ""},
        {DataType::INT64, int64_t{-5}, Field::LONG, most - 4, 0, ""},
        {DataType::INT64, std::numeric_limits<int64_t>::min(), Field::LONG, uint64_t{1} << 63, 0, ""},
        {DataType::UINT8, uint64_t{255}, Field::INT, 255, 0, ""},
        {DataType::UINT16, uint64_t{65535}, Field::INT, 65535, 0, ""},
        {DataType::UINT32, uint64_t{4000000000}, Field::LONG, 4000000000, 0, ""},
        {DataType::UINT64, most, Field::LONG, most, 0, ""},
        {DataType::DATETIME, uint64_t{1700000000123}, Field::LONG, 1700000000123, 0, ""},
        {DataType::FLOAT, -1.5f, Field::FLOAT, 0, -1.5, ""},
        {DataType::DOUBLE, 1e300, Field::DOUBLE, 0, 1e300, ""},
        {DataType::STRING, std::string("Grüße ✓ 日本"), Field::STRING, 0, 0, "Grüße ✓ 日本"},
        {DataType::TEXT, std::string(""), Field::STRING, 0, 0, ""},
        {DataType::UUID, std::string("3f0c"), Field::STRING, 0, 0, "3f0c"},
    };
    for (const FieldCase &c : cases) {
        OutgoingMetric metric;
        metric.name = "m";
        metric.type = c.type;
        metric.value = c.value;
        const ReceivedMetric decoded = RoundTrip(metric);
        SCOPED_TRACE(std::string(DataTypeName(c.type)) + " " + ValueText(c.value));
        EXPECT_EQ(decoded.datatype, static_cast<uint32_t>(c.type));
        EXPECT_FALSE(decoded.isNull);
        EXPECT_EQ(decoded.value.field, c.field);
        EXPECT_EQ(decoded.value.bits, c.bits);
        // Compared exactly; for the integer and string rows the number stays 0.
        EXPECT_EQ(decoded.value.number, c.number);
        EXPECT_EQ(decoded.value.text, c.text);
    }
    OutgoingMetric flag;
    flag.type = DataType::BOOLEAN;
    flag.value = true;
    EXPECT_EQ(RoundTrip(flag).value.field, Field::BOOLEAN);
    EXPECT_TRUE(RoundTrip(flag).value.boolean);
    OutgoingMetric nan;
    nan.type = DataType::DOUBLE;
    // NaN never compares equal to itself, hence isnan instead of EXPECT_EQ.
    nan.value = std::nan("");
    EXPECT_TRUE(std::isnan(RoundTrip(nan).value.number));
}

TEST(PayloadEncoding, NullsPropertiesHistoryAndDataByAlias) {
    // A metric with no value and BAD quality decodes as null, yet still carries its properties in
    // this order: unit, description, then Quality as an int with bits 0.
    OutgoingMetric failed;
    failed.name = "Speed";
    failed.type = DataType::INT16;
    failed.quality = Quality::BAD;
    failed.unit = "°C";
    failed.description = "Öl";
    ReceivedMetric decoded = RoundTrip(failed);
    EXPECT_TRUE(decoded.isNull);
    EXPECT_EQ(decoded.value.field, Field::NONE);
    ASSERT_EQ(decoded.properties.size(), 3u);
    EXPECT_EQ(decoded.properties[0].first, "unit");
    EXPECT_EQ(decoded.properties[0].second.text, "°C");
    EXPECT_EQ(decoded.properties[1].first, "description");
    EXPECT_EQ(decoded.properties[1].second.text, "Öl");
    EXPECT_EQ(decoded.properties[2].first, "Quality");
    EXPECT_EQ(decoded.properties[2].second.field, Field::INT);
    EXPECT_EQ(decoded.properties[2].second.bits, 0u);

    // A value of another alternative than its type's never goes out as a
    // number read some other way.
    OutgoingMetric mismatched;
    // A double on an Int8, then an int64_t of 300, beyond Int8's range: both go out as null rather
    // than converted or truncated.
    mismatched.type = DataType::INT8;
    mismatched.value = 1.5;
    EXPECT_TRUE(RoundTrip(mismatched).isNull);
    mismatched.value = int64_t{300};
    EXPECT_TRUE(RoundTrip(mismatched).isNull);

    // A data message by alias: no name and, with sendDatatype false, no datatype on the wire; the
    // historical flag and timestamp survive, and no properties are sent.
    OutgoingMetric data;
    data.alias = 7;
    data.type = DataType::UINT32;
    data.sendDatatype = false;
    data.historical = true;
    data.timestamp = 1700000000000;
    data.value = uint64_t{9};
    decoded = RoundTrip(data);
    EXPECT_FALSE(decoded.name);
    EXPECT_EQ(decoded.alias, 7u);
    EXPECT_FALSE(decoded.datatype);
    EXPECT_TRUE(decoded.historical);
    EXPECT_EQ(decoded.timestamp, 1700000000000u);
    EXPECT_TRUE(decoded.properties.empty());
}

// seq is absent unless set, and 0 is sent as an explicit 0, distinct from no seq at all.
TEST(PayloadEncoding, SeqOnlyWhenGiven) {
    OutgoingPayload payload;
    payload.timestamp = 1700000000000;
    EXPECT_FALSE(RoundTrip(payload).seq);
    payload.seq = 0;
    EXPECT_EQ(RoundTrip(payload).seq, 0u);
    EXPECT_EQ(RoundTrip(payload).timestamp, 1700000000000u);
}

// Metric -> PropertySet -> PropertyValue -> PropertySet ... `levels` deep.
std::string DeepProperties(int levels) {
    // Built from the inside out in a loop, so 20000 levels need no recursion in the test itself;
    // field numbers 2 and 9 alternate, one pair per level, and the final pair wraps it all in a
    // metric.
    std::string set;
    for (int i = 0; i < levels; ++i) {
        set = Nested(2, Nested(9, set));
    }
    return Nested(2, Nested(9, set));
}

struct HostileCase {
    const char *what;
    std::string bytes;
    const char *reason;
};

// seq is preset to 99 so the checks show that a refused decode leaves no seq and no metrics
// behind, rather than a partly read payload.
TEST(PayloadDecoding, HostileBytesAreRefusedWithTheReason) {
    const HostileCase cases[] = {
        {"a number cut short", Key(1, 0) + "\x80", "runs past the end"},
        {"a length past the end", Key(2, 2) + "\x05" + Key(1, 0), "runs past the end"},
        {"a key cut short", "\x80", "key runs past the end"},
        {"field number 0", std::string("\x00\x01", 2), "number 0"},
        {"a group", Key(1, 3), "wire type 3"},
        {"a name with NUL", Nested(2, Nested(1, std::string("a\0b", 3))), "NUL"},
        {"a name not UTF-8", Nested(2, Nested(1, "\xC3\x28")), "not UTF-8"},
        {"a property key not UTF-8", Nested(2, Nested(9, Nested(1, "\xED\xA0\x80"))), "not UTF-8"},
        {"a message where a number belongs", Number(2, 1), "not Sparkplug B protobuf"},
        // protobuf-c decodes nested messages by recursion: this would
        // exhaust the stack.
        {"property sets nested 20000 deep", DeepProperties(20000), "nest more than"},
        {"more bytes than a command has", std::string(MOST_RECEIVED_BYTES + 1, '\0'), "more than the"},
        {"a quarter megabyte of empty metrics",
         [] {
             // Empty metrics of 2 bytes each, up to the byte limit: the size is allowed, but
             // decoding that many metrics needs more memory than the decoder grants.
             std::string many;
             while (many.size() + 2 <= MOST_RECEIVED_BYTES) {
                 many += Nested(2, "");
             }
             return many;
         }(),
         "bytes of memory"},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedPayload payload;
        payload.seq = 99;
        std::string why;
        const std::vector<uint8_t> bytes = Bytes(c.bytes);
        EXPECT_FALSE(DecodePayload(bytes.data(), bytes.size(), &payload, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_FALSE(payload.seq);
        EXPECT_TRUE(payload.metrics.empty());
    }
}

// Unknown fields 99, 200 and 77 are skipped rather than refused, a data set is accepted as a
// value, and properties nested 10 deep stay within the nesting limit.
TEST(PayloadDecoding, UnknownFieldsDataSetsAndSoundNestingAreRead) {
    const std::string metric = Nested(1, "Speed") + Number(4, 2) + Number(10, 7) + Number(99, 5) +
                               Nested(17, Number(1, 3) + Nested(200, "rows"));
    const std::string bytes = Number(1, 1700000000000) + Nested(2, metric) + Number(3, 4) + Nested(5, "body") +
                              Number(77, 1) + DeepProperties(10);
    ReceivedPayload payload;
    std::string why;
    ASSERT_TRUE(DecodePayload(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &payload, &why)) << why;
    EXPECT_EQ(payload.timestamp, 1700000000000u);
    EXPECT_EQ(payload.seq, 4u);
    ASSERT_EQ(payload.metrics.size(), 2u);
    EXPECT_EQ(payload.metrics[0].name, "Speed");
    // The data set came after the int_value: the last of a oneof counts.
    EXPECT_EQ(payload.metrics[0].value.field, Field::OTHER);
    EXPECT_EQ(payload.metrics[1].properties.size(), 0u);
    // A null pointer with length 0 is an empty payload and is accepted.
    EXPECT_TRUE(DecodePayload(nullptr, 0, &payload, &why)) << why;
}

} // namespace
} // namespace sparkplugtest
