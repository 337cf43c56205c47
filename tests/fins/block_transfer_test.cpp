/*
 * These tests run the FINS block read and write calls through a fixture whose fake gateway follows
 * a script. Each test queues failed sends, failed receives or responses, then calls the function
 * with an IoRequest. It checks the return code, the log lines, the frames sent and the caller's
 * value area. An attempt that fails to send or receive, or gets back a response too short for its
 * command, is tried again, up to six attempts in all, before RC_LINK_ERROR. A request naming a bad
 * station, area, count or address, or one too large for a frame, is refused with RC_ITEM_ERROR
 * before anything is composed or sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/fins/fins_fixture.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// The record's bytes as they lie in memory, padding included.
Bytes BytesOf(const IoRequest &request) {
    // Copies sizeof request bytes from the record's own address, so padding is compared as well as
    // the fields.
    const auto *first = reinterpret_cast<const uint8_t *>(&request);
    return Bytes(first, first + sizeof request);
}

class TransferTest : public FinsTest {
  protected:
    // Every byte starts as 0x5A, so any write into the area by a failed or refused call shows in
    // ValuesUntouched.
    Bytes values = Bytes(4096, 0x5A);
    // The default request used by most tests: the CLASSIC station, three items and tag text
    // "Level", which is the tag and the blocksize 3 in the log lines.
    IoRequest words = Request(CLASSIC, 1, 100, 3, values.data(), NO_BIT, 16, "Level");

    bool ValuesUntouched() const {
        return std::all_of(values.begin(), values.end(), [](uint8_t byte) { return byte == 0x5A; });
    }
};

// Five sends fail with -3 and 104, then one with -7 and 32. The log gives the second number in
// hex, so 104 shows as 68 and 32 as 20. No receive is tried after a failed send. A read adds its
// opening NON-CS1 line and a closing line with the last rc, -7; a write logs only the six
// failures.
TEST_F(TransferTest, SixFailedSendsThenLinkError) {
    for (int32_t function : {FN_READ_BLOCK, FN_WRITE_BLOCK}) {
        SCOPED_TRACE(function);
        fakeGateway.Reset();
        log.clear();
        for (int i = 0; i < 5; ++i) {
            fakeGateway.FailSend(-3, 104);
        }
        fakeGateway.FailSend(-7, 32);
        // 0xCC fill makes the clearing of the response visible.
        std::memset(instance->response, 0xCC, RESPONSE_SIZE);
        EXPECT_EQ(Call(function, &words), RC_LINK_ERROR);
        EXPECT_THAT(instance->response, Each(0)) << "the last response is cleared";
        Texts expected(5, "KelOMR : Failed to send data(-3,68) to UNIT 1");
        expected.push_back("KelOMR : Failed to send data(-7,20) to UNIT 1");
        if (function == FN_READ_BLOCK) {
            expected.insert(expected.begin(),
                            "KELOMR: BlockRead() Reading from a NON-CS1 PLC. tag 'Level' blocksize: 3");
            expected.push_back("KELOMR: BlockRead() tag 'Level' blocksize: 3 failed. rc = -7");
        }
        EXPECT_THAT(LogTexts(), ElementsAreArray(expected));
        // One frame per attempt, so six sends mean five retries.
        EXPECT_EQ(Sent().size(), 6u);
        EXPECT_TRUE(fakeGateway.CallsOf(GatewayCall::RECEIVE).empty());
        EXPECT_TRUE(ValuesUntouched());
    }
}

// Eight log lines: the read's opening line, six receive failures (110 shown as 6E) and a closing
// line with rc -1. Each receive asks the unit handle of the request's station for up to 2048
// bytes, with the instance's receive timeout.
TEST_F(TransferTest, SixFailedReceivesThenLinkError) {
    for (int i = 0; i < 6; ++i) {
        fakeGateway.FailReceive(-1, 110);
    }
    EXPECT_EQ(Call(FN_READ_BLOCK, &words), RC_LINK_ERROR);
    Texts texts = LogTexts();
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_THAT(Texts(texts.begin() + 1, texts.end() - 1),
                Each(std::string("KelOMR : Failed to recv data(-1,6E) to UNIT 1")));
    EXPECT_EQ(texts.back(), "KELOMR: BlockRead() tag 'Level' blocksize: 3 failed. rc = -1");
    for (const GatewayCall &receive : fakeGateway.CallsOf(GatewayCall::RECEIVE)) {
        EXPECT_THAT(receive.arguments, ElementsAre(instance->unitHandle[CLASSIC], 2048, instance->receiveTimeout));
    }
    EXPECT_EQ(fakeGateway.CallsOf(GatewayCall::COMPOSE_HEADER).size(), 6u) << "composed anew at every attempt";
    EXPECT_TRUE(ValuesUntouched());
}

// One failed receive, then an answer with an end code. End code 0x0000 gives RC_OK and 0x0401
// gives RC_ITEM_ERROR. Both stop after two sends, so an answer with an error end code is not
// retried.
TEST_F(TransferTest, RecoversOnTheSecondAttempt) {
    struct Case {
        uint16_t endCode;
        int32_t result;
    };
    for (const Case &c : {Case{0x0000, RC_OK}, Case{0x0401, RC_ITEM_ERROR}}) {
        SCOPED_TRACE(c.endCode);
        fakeGateway.Reset();
        log.clear();
        fakeGateway.FailReceive(-1, 110);
        // Six data bytes, the three items read back.
        fakeGateway.RespondWith(c.endCode, {0, 1, 0, 2, 0, 3});
        EXPECT_EQ(Call(FN_READ_BLOCK, &words), c.result);
        Texts texts = LogTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "KelOMR : Failed to recv data(-1,6E) to UNIT 1"), 1);
        EXPECT_EQ(Sent().size(), 2u);
    }
}

// A text tag is area flags 0x401 with its length 10 in the top byte of address and word 50 below.
// After a failed send and a failed receive, the third frame is byte for byte the first. Byte 4
// carries 50, and byte 7 carries 10 for a read and 5 for a write. The request's count and address
// read the same after the call.
TEST_F(TransferTest, TextItemIsResentWithTheSameCountAndAddress) {
    for (int32_t function : {FN_READ_BLOCK, FN_WRITE_BLOCK}) {
        SCOPED_TRACE(function);
        fakeGateway.Reset();
        std::memcpy(values.data(), "ABCDEFGHIJ", 10);
        IoRequest text = Request(CS1, 0x401, 50 | 10 << 24, 1, values.data());
        fakeGateway.FailSend();
        fakeGateway.FailReceive();
        fakeGateway.RespondWith(0, Bytes(20, 'x'));
        EXPECT_EQ(Call(function, &text), RC_OK);
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1], sent[0]);
        EXPECT_EQ(sent[2], sent[0]);
        EXPECT_EQ(sent[0][7], function == FN_READ_BLOCK ? 10 : 5);
        EXPECT_EQ(sent[0][4], 50);
        EXPECT_EQ(text.count, 10) << "the text length stays in count";
        EXPECT_EQ(text.tag.address, 50) << "and the word address in address";
    }
}

// A response that cannot be this command's answer is a damaged frame: tried
// again like a lost one, and never handed to the host as readings.
TEST_F(TransferTest, ShortResponsesAreFailedAttempts) {
    // Each case's bytes arrive six times. A read of three words needs 10 bytes, four before the 6
    // of data, and a write needs 4, which is why the closing read line shows rc 2 rather than an
    // end code. The second half sends one short answer and then a whole one: two sends, RC_OK, and
    // for a read the items 1, 2, 3 in the area.
    struct Case {
        const char *name;
        int32_t function;
        Bytes response;
        const char *text;
    };
    const Case cases[] = {
        {"read completion without all its data",
         FN_READ_BLOCK,
         {1, 1, 0, 0, 0x12, 0x34, 0x56, 0x78},
         "KelOMR : Short response (8 of 10 bytes) from UNIT 1"},
        {"read completion flags masked",
         FN_READ_BLOCK,
         {1, 1, 0x80, 0x40},
         "KelOMR : Short response (4 of 10 bytes) from UNIT 1"},
        {"read without an end code", FN_READ_BLOCK, {1, 1, 0}, "KelOMR : Short response (3 of 10 bytes) from UNIT 1"},
        {"write without an end code", FN_WRITE_BLOCK, {1, 2}, "KelOMR : Short response (2 of 4 bytes) from UNIT 1"},
        {"empty", FN_WRITE_BLOCK, {}, "KelOMR : Short response (0 of 4 bytes) from UNIT 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool read = c.function == FN_READ_BLOCK;
        fakeGateway.Reset();
        log.clear();
        for (int i = 0; i < 6; ++i) {
            fakeGateway.Respond(c.response);
        }
        EXPECT_EQ(Call(c.function, &words), RC_LINK_ERROR);
        Texts expected(6, c.text);
        if (read) {
            expected.insert(expected.begin(),
                            "KELOMR: BlockRead() Reading from a NON-CS1 PLC. tag 'Level' blocksize: 3");
            expected.push_back("KELOMR: BlockRead() tag 'Level' blocksize: 3 failed. rc = 2");
        }
        EXPECT_THAT(LogTexts(), ElementsAreArray(expected));
        EXPECT_TRUE(ValuesUntouched());

        fakeGateway.Reset();
        log.clear();
        fakeGateway.Respond(c.response);
        fakeGateway.RespondWith(0, {0, 1, 0, 2, 0, 3}, read ? 1 : 2);
        EXPECT_EQ(Call(c.function, &words), RC_OK) << "a whole answer at the next attempt";
        EXPECT_EQ(Sent().size(), 2u);
        if (read) {
            EXPECT_EQ(Bytes(values.begin(), values.begin() + 6), CellBytes({1, 2, 3}));
            // The read wrote into the area; refilling lets the next case test ValuesUntouched
            // again.
            std::fill(values.begin(), values.end(), 0x5A);
        }
    }
}

// A nonzero end code with no data is a full answer, not a short one: one send and RC_ITEM_ERROR.
TEST_F(TransferTest, ErrorEndCodeNeedsNoData) {
    fakeGateway.RespondWith(0x1103);
    EXPECT_EQ(Call(FN_READ_BLOCK, &words), RC_ITEM_ERROR);
    EXPECT_EQ(Sent().size(), 1u);
}

// change edits a copy of the default request to build the case.
struct RefusalCase {
    const char *name;
    int32_t function;
    std::function<void(IoRequest &)> change;
    const char *reason; // null: accepted
};

// Station must be 1 to 99, and the area index, the low byte of areaFlags (0x1FF gives 255), must
// be 1 to 25. Count must not be negative, and null values are refused unless count is 0. Address
// must fit 16 bits after scaling: a float pair at 32768 reaches 65536, and HR area 4 on the
// classic station turns 64472 into 65536.
TEST_F(TransferTest, RequestsBeyondTheBuffersAreRefusedBeforeSending) {
    // From 2002 bytes, a read keeps 1998 for data and a write 1994. That room gives 999 and 997
    // words, 499 floats read, 498 BCD written (four bytes each), and 1998 and 1994 TS items (one
    // byte each).
    const RefusalCase cases[] = {
        {"station 0", FN_READ_BLOCK, [](IoRequest &r) { r.tag.station = 0; }, "station 0 is not 1 to 99"},
        {"station 100", FN_WRITE_BLOCK, [](IoRequest &r) { r.tag.station = 100; }, "station 100 is not 1 to 99"},
        {"station -1", FN_READ_BLOCK, [](IoRequest &r) { r.tag.station = -1; }, "station -1 is not 1 to 99"},
        {"station far out", FN_READ_BLOCK, [](IoRequest &r) { r.tag.station = INT32_MIN; },
         "station -2147483648 is not 1 to 99"},
        {"area 0", FN_READ_BLOCK, [](IoRequest &r) { r.tag.areaFlags = FMT_FLOAT32; }, "area index 0 is not 1 to 25"},
        {"area 26", FN_WRITE_BLOCK, [](IoRequest &r) { r.tag.areaFlags = 26; }, "area index 26 is not 1 to 25"},
        {"area 255", FN_READ_BLOCK, [](IoRequest &r) { r.tag.areaFlags = 0x1FF; }, "area index 255 is not 1 to 25"},
        {"negative count", FN_READ_BLOCK, [](IoRequest &r) { r.count = -1; }, "count -1 is negative"},
        {"negative write count", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = INT32_MIN; },
         "count -2147483648 is negative"},
        // One FINS frame carries the command or the response: 2002 bytes after
        // its header. A read's response holds 4 bytes and the data, a write's
        // command 8 bytes and the data.
        {"999 words fill a response", FN_READ_BLOCK, [](IoRequest &r) { r.count = 999; }, nullptr},
        {"1000 words do not", FN_READ_BLOCK, [](IoRequest &r) { r.count = 1000; },
         "1000 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"1022 words, room in the buffer only", FN_READ_BLOCK, [](IoRequest &r) { r.count = 1022; },
         "1022 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"huge count", FN_READ_BLOCK, [](IoRequest &r) { r.count = INT32_MAX; },
         "2147483647 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"997 words fill a write command", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 997; }, nullptr},
        {"998 words do not", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 998; },
         "998 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"1020 words, room in the buffer only", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 1020; },
         "1020 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"1021 words", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 1021; },
         "1021 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"499 floats read", FN_READ_BLOCK, [](IoRequest &r) { r.count = 499, r.tag.areaFlags = 0x201; }, nullptr},
        {"500 floats read", FN_READ_BLOCK, [](IoRequest &r) { r.count = 500, r.tag.areaFlags = 0x201; },
         "500 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"498 BCD written", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 498, r.tag.areaFlags = 0x101; }, nullptr},
        {"499 BCD written", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 499, r.tag.areaFlags = 0x101; },
         "499 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"1998 TS read", FN_READ_BLOCK, [](IoRequest &r) { r.count = 1998, r.tag.areaFlags = 7; }, nullptr},
        {"1999 TS read", FN_READ_BLOCK, [](IoRequest &r) { r.count = 1999, r.tag.areaFlags = 7; },
         "1999 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"1994 TS written", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 1994, r.tag.areaFlags = 7; }, nullptr},
        {"1995 TS written", FN_WRITE_BLOCK, [](IoRequest &r) { r.count = 1995, r.tag.areaFlags = 7; },
         "1995 items do not fit one FINS frame; transfer them in smaller blocks"},
        {"no value area", FN_READ_BLOCK, [](IoRequest &r) { r.values = nullptr; }, "no value area (count 3)"},
        {"no value area to write", FN_WRITE_BLOCK, [](IoRequest &r) { r.values = nullptr; }, "no value area (count 3)"},
        {"no value area, no items", FN_READ_BLOCK, [](IoRequest &r) { r.values = nullptr, r.count = 0; }, nullptr},
        // The command carries 16 bits of word address: the high bits are not dropped
        // into another word.
        {"word address 70000", FN_READ_BLOCK, [](IoRequest &r) { r.tag.address = 70000; },
         "word address 70000 is beyond the 16 bits of a FINS address"},
        {"HR 64471 classic reaches 65535", FN_READ_BLOCK,
         [](IoRequest &r) { r.tag.areaFlags = 4, r.tag.address = 64471, r.count = 1; }, nullptr},
        {"HR 64472 classic", FN_WRITE_BLOCK, [](IoRequest &r) { r.tag.areaFlags = 4, r.tag.address = 64472; },
         "word address 65536 is beyond the 16 bits of a FINS address"},
        {"float pair 32768", FN_WRITE_BLOCK,
         [](IoRequest &r) { r.tag.areaFlags = 0x201, r.tag.address = 32768, r.count = 1; },
         "word address 65536 is beyond the 16 bits of a FINS address"},
        {"text at 70000", FN_READ_BLOCK,
         [](IoRequest &r) { r.tag.areaFlags = 0x401, r.tag.address = 70000 | 10 << 24; },
         "word address 70000 is beyond the 16 bits of a FINS address"},
        {"negative address", FN_READ_BLOCK, [](IoRequest &r) { r.tag.address = -2; },
         "word address -2 is beyond the 16 bits of a FINS address"},
        {"text of length 0", FN_READ_BLOCK, [](IoRequest &r) { r.tag.areaFlags = 0x401; }, "text length 0"},
        {"text with its length", FN_WRITE_BLOCK,
         [](IoRequest &r) { r.tag.areaFlags = 0x401, r.tag.address |= 80 << 24; }, nullptr},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakeGateway.Reset();
        log.clear();
        std::memset(instance->command, 0xCC, COMMAND_SIZE);
        std::memset(instance->response, 0xCC, RESPONSE_SIZE);
        IoRequest request = words;
        c.change(request);
        // Its bytes, padding included: a copy of the record may differ there.
        const Bytes given = BytesOf(request);
        // The gateway answers every frame with 2044 data bytes, so each accepted case ends in
        // RC_OK.
        fakeGateway.RespondWith(0, Bytes(2044), c.function == FN_READ_BLOCK ? 1 : 2);
        int32_t result = Call(c.function, &request);
        if (c.reason == nullptr) {
            EXPECT_EQ(result, RC_OK);
            ASSERT_EQ(Sent().size(), 1u);
            // An accepted request's frame must not exceed GW_MAX_MESSAGE.
            EXPECT_LE(Sent()[0].size(), size_t{GW_MAX_MESSAGE});
            // An accepted read may have written to the area, so it is refilled before the next
            // case.
            std::fill(values.begin(), values.end(), 0x5A);
            continue;
        }
        EXPECT_EQ(result, RC_ITEM_ERROR);
        const char *operation = c.function == FN_READ_BLOCK ? "BlockRead" : "BlockWrite";
        // A refusal writes one driver line that names the operation, the tag and the reason.
        EXPECT_THAT(log, ElementsAre(LogEntry{LOG_DRIVER, std::string("KelOMR: ") + operation +
                                                              "() tag 'Level' refused: " + c.reason}));
        EXPECT_TRUE(fakeGateway.calls.empty());
        EXPECT_EQ(instance->command[0], 0xCC) << "nothing composed";
        EXPECT_EQ(instance->response[0], 0xCC);
        EXPECT_EQ(BytesOf(request), given) << "the request as given";
        EXPECT_TRUE(ValuesUntouched());
    }
}

// The BlockRead lines cut the tag text to its first 32 characters, while the gate line gives it
// whole, with end code 0x0401 shown as 401. A null tag text prints as empty, so the gate line
// carries two spaces.
TEST_F(TransferTest, TagTextInTheLog) {
    const std::string longName = "Line 4 / Oven 2 / Zone 3 / Temperature setpoint";
    fakeGateway.RespondWith(0x0401);
    IoRequest request = words;
    request.tagText = longName.c_str();
    EXPECT_EQ(Call(FN_READ_BLOCK, &request), RC_ITEM_ERROR);
    const std::string cut = longName.substr(0, 32);
    EXPECT_THAT(LogTexts(),
                ElementsAre("KELOMR: BlockRead() Reading from a NON-CS1 PLC. tag '" + cut + "' blocksize: 3",
                            "KelOMR: Read/Write gate " + longName + " failed 401",
                            "KELOMR: BlockRead() tag '" + cut + "' blocksize: 3 failed. rc = 1"));

    log.clear();
    fakeGateway.RespondWith(0x0401);
    request.tagText = nullptr;
    EXPECT_EQ(Call(FN_READ_BLOCK, &request), RC_ITEM_ERROR);
    EXPECT_THAT(LogTexts(), ElementsAre("KELOMR: BlockRead() Reading from a NON-CS1 PLC. tag '' blocksize: 3",
                                        "KelOMR: Read/Write gate  failed 401",
                                        "KELOMR: BlockRead() tag '' blocksize: 3 failed. rc = 1"));
}

// A CS1 station sends and receives through unitHandle[CS1], and its send failure names UNIT 2.
// Success is logged at LOG_DETAIL as the last entry.
TEST_F(TransferTest, EachStationThroughItsOwnUnit) {
    fakeGateway.FailSend(-1, 104);
    fakeGateway.RespondWith(0, {0, 1, 0, 2, 0, 3});
    IoRequest request = words;
    request.tag.station = CS1;
    EXPECT_EQ(Call(FN_READ_BLOCK, &request), RC_OK);
    EXPECT_EQ(log[1].text, "KelOMR : Failed to send data(-1,68) to UNIT 2");
    for (const GatewayCall &send : fakeGateway.CallsOf(GatewayCall::SEND)) {
        EXPECT_EQ(send.arguments[0], instance->unitHandle[CS1]);
    }
    EXPECT_EQ(fakeGateway.CallsOf(GatewayCall::RECEIVE)[0].arguments[0], instance->unitHandle[CS1]);
    EXPECT_THAT(log.back(), (LogEntry{LOG_DETAIL, "KELOMR: BlockRead() tag 'Level' blocksize: 3 success !"}));
}

} // namespace
