// The commands and their end codes, through the socket-free frame handler.
#include <gtest/gtest.h>

#include <string>

#include "sim/simulator.h"
#include "tests/sim/fins_test_client.h"

namespace {

using fins_test::Address;
using fins_test::AnswerData;
using fins_test::AreaParams;
using fins_test::Bytes;
using fins_test::Command;
using fins_test::Concat;
using fins_test::EndCode;
using fins_test::Words;
using finsim::Series;

// Addresses are network, node and unit. Unit 0 is the CPU, the only unit the routing test sees
// answered. These two constants match the fixture's two simulated nodes.
constexpr Address CS_NODE = {0, 1, 0};
constexpr Address CLASSIC_NODE = {0, 2, 0};

class CommandTest : public ::testing::Test {
  protected:
    // Two nodes on network 0, each with its own memory: node 1 of the CS series and node 2
    // classic. The presets give the cases known values. CIO word 10 holds 0x8001, so its bits 15
    // and 0 read as 1 and bit 14 as 0. Completion flag 8 and classic flag 3 are 1, and counter PV
    // 0x8000 is 77.
    CommandTest() : simulator({{0, 1, Series::CS}, {0, 2, Series::CLASSIC}}) {
        Preset(CS_NODE, 0x82, 100, {0x1234, 0x5678});
        Preset(CS_NODE, 0xB0, 10, {0x8001});
        Preset(CS_NODE, 0x09, 8, {1});
        Preset(CS_NODE, 0x89, 0x8000, {77});
        Preset(CLASSIC_NODE, 0x82, 100, {0x4321});
        Preset(CLASSIC_NODE, 0x01, 3, {1});
    }
    // Writes straight into a node's memory without a frame. ASSERT_TRUE returns only from this
    // helper, so a refused preset marks the test failed while the test still runs.
    void Preset(Address node, uint8_t area, uint32_t address, const std::vector<uint16_t> &words) {
        ASSERT_TRUE(simulator.WriteWords(node.network, node.node, area, address, words.data(), words.size()));
    }
    // Reads one word host-side. If the read fails, 0xFFFF stays in place, and none of the checks
    // expects that value.
    uint16_t Word(Address node, uint8_t area, uint32_t address) {
        uint16_t value = 0xFFFF;
        EXPECT_TRUE(simulator.ReadWords(node.network, node.node, area, address, &value, 1));
        return value;
    }
    // Runs one frame through the handler into a buffer of the given size, then trims the buffer to
    // the returned length. A frame that gets no answer therefore yields an empty vector.
    Bytes Handle(const Bytes &frame, size_t capacity = 4096) {
        Bytes answer(capacity);
        answer.resize(simulator.HandleFrame(frame.data(), frame.size(), answer.data(), answer.size()));
        return answer;
    }
    finsim::Simulator simulator;
};

// Builds a memory area read, command 0x01 0x01. The bit stays 0 for word areas; for bit views such
// as 0x30 and 0x02 it picks the first bit.
Bytes Read(Address to, uint8_t area, uint16_t address, uint16_t count, uint8_t bit = 0) {
    return Command(0x01, 0x01, AreaParams(area, address, bit, count), to);
}

// One frame, the end code it must get and, on success, the answer data expected after the end
// code.
struct Case {
    const char *name;
    Bytes frame;
    uint16_t endCode;
    Bytes data; // expected answer data when the end code is 0
};

// The range cases separate two end codes. A start beyond the area gives 0x1103, while a start
// inside it whose count runs past the end gives 0x1104. CS DM ends at 32767, so a read of 2 words
// at 32767 gives 0x1104 and a read of 1 word at 32768 gives 0x1103. Likewise, the multiple read of
// AR at 0x03C0 (960) gives 0x1103 because AR ends at 959.
TEST_F(CommandTest, EndCodesAndData) {
    // 168 items of four bytes each (area code, two address bytes, bit number), with every byte
    // 0x82. The handler refuses this many items as too long, with 0x1001.
    const Bytes manyItems(168 * 4, 0x82);
    // Word reads answer two bytes per word, high byte first, so DM 100 holding 0x1234 gives 0x12
    // 0x34. Flag and bit reads answer one byte per item. In a multiple read, each item's data
    // follows its echoed area code: 0x82 with two bytes, then 0x09 and 0x30 with one byte each.
    const std::vector<Case> cases = {
        {"read DM words", Read(CS_NODE, 0x82, 100, 2), 0x0000, {0x12, 0x34, 0x56, 0x78}},
        {"read of zero words", Read(CS_NODE, 0x82, 100, 0), 0x0000, {}},
        {"read the last DM word", Read(CS_NODE, 0x82, 32767, 1), 0x0000, {0, 0}},
        {"read past the end of DM", Read(CS_NODE, 0x82, 32767, 2), 0x1104, {}},
        {"read beyond DM", Read(CS_NODE, 0x82, 32768, 1), 0x1103, {}},
        {"read with a bit number on a word area", Read(CS_NODE, 0x82, 100, 1, 3), 0x1103, {}},
        {"read of 1000 words", Read(CS_NODE, 0x82, 0, 1000), 0x110B, {}},
        {"read unknown area", Read(CS_NODE, 0x99, 0, 1), 0x1101, {}},
        {"read classic CIO code on CS", Read(CS_NODE, 0x80, 0, 1), 0x1101, {}},
        {"read EM bank D on CS", Read(CS_NODE, 0xAD, 0, 1), 0x1101, {}},
        {"read CS CIO end", Read(CS_NODE, 0xB0, 6143, 1), 0x0000, {0, 0}},
        {"read beyond CS CIO", Read(CS_NODE, 0xB0, 6144, 1), 0x1103, {}},
        {"read WR end", Read(CS_NODE, 0xB1, 511, 1), 0x0000, {0, 0}},
        {"read LR at 1000 as WR on CS", Read(CS_NODE, 0xB1, 1005, 1), 0x1103, {}},
        {"read beyond HR", Read(CS_NODE, 0xB2, 512, 1), 0x1103, {}},
        {"read AR end", Read(CS_NODE, 0xB3, 959, 1), 0x0000, {0, 0}},
        {"read beyond AR", Read(CS_NODE, 0xB3, 960, 1), 0x1103, {}},
        {"read timer PV end", Read(CS_NODE, 0x89, 4095, 1), 0x0000, {0, 0}},
        {"read timer PV across the timers' end", Read(CS_NODE, 0x89, 4095, 2), 0x1104, {}},
        {"read between timers and counters", Read(CS_NODE, 0x89, 4096, 1), 0x1103, {}},
        {"read counter PV", Read(CS_NODE, 0x89, 0x8000, 1), 0x0000, {0, 77}},
        {"read completion flags, a byte each", Read(CS_NODE, 0x09, 7, 3), 0x0000, {0, 1, 0}},
        {"read CIO bits", Read(CS_NODE, 0x30, 10, 3, 14), 0x0000, {0, 1, 0}},
        {"read CIO bits across a word", Read(CS_NODE, 0x30, 10, 2, 15), 0x0000, {1, 0}},
        {"read bit number 16", Read(CS_NODE, 0x30, 10, 1, 16), 0x1103, {}},
        {"read DM bit", Read(CS_NODE, 0x02, 100, 1, 2), 0x0000, {1}},
        {"read parameters short", Command(0x01, 0x01, {0x82, 0, 100, 0, 0}, CS_NODE), 0x1002, {}},
        {"read parameters long", Command(0x01, 0x01, Concat(AreaParams(0x82, 1, 0, 1), {0}), CS_NODE), 0x1001, {}},
        {"read classic CIO end", Read(CLASSIC_NODE, 0x80, 2555, 1), 0x0000, {0, 0}},
        {"read beyond classic CIO", Read(CLASSIC_NODE, 0x80, 2556, 1), 0x1103, {}},
        {"read CS CIO code on classic", Read(CLASSIC_NODE, 0xB0, 0, 1), 0x1101, {}},
        {"read classic DM", Read(CLASSIC_NODE, 0x82, 100, 1), 0x0000, {0x43, 0x21}},
        {"read classic timer PV end", Read(CLASSIC_NODE, 0x81, 2047, 1), 0x0000, {0, 0}},
        {"read beyond classic timer PV", Read(CLASSIC_NODE, 0x81, 2048, 1), 0x1103, {}},
        {"read classic completion flag", Read(CLASSIC_NODE, 0x01, 3, 1), 0x0000, {1}},
        {"read classic EM bank 7", Read(CLASSIC_NODE, 0x97, 32767, 1), 0x0000, {0, 0}},
        {"read classic EM bank 8 code", Read(CLASSIC_NODE, 0xE8, 0, 1), 0x1101, {}},
        {"read CS EM bank code on classic", Read(CLASSIC_NODE, 0xA0, 0, 1), 0x1101, {}},
        {"write data short of the count",
         Command(0x01, 0x02, Concat(AreaParams(0x82, 200, 0, 2), {1, 2, 3}), CS_NODE),
         0x1003,
         {}},
        {"write data beyond the count",
         Command(0x01, 0x02, Concat(AreaParams(0x82, 200, 0, 1), Words({1, 2})), CS_NODE),
         0x1003,
         {}},
        {"write parameters short", Command(0x01, 0x02, {0x82, 0, 200, 0, 0}, CS_NODE), 0x1002, {}},
        {"write past the end",
         Command(0x01, 0x02, Concat(AreaParams(0x82, 32767, 0, 2), Words({1, 2})), CS_NODE),
         0x1104,
         {}},
        {"write flag other than 0 or 1",
         Command(0x01, 0x02, Concat(AreaParams(0x09, 1, 0, 1), {2}), CS_NODE),
         0x110C,
         {}},
        {"write frame over 2012 bytes",
         Command(0x01, 0x02, Concat(AreaParams(0x82, 0, 0, 998), Bytes(1996, 0)), CS_NODE),
         0x1001,
         {}},
        {"fill parameters short", Command(0x01, 0x03, Concat(AreaParams(0x82, 0, 0, 1), {0}), CS_NODE), 0x1002, {}},
        {"fill parameters long",
         Command(0x01, 0x03, Concat(AreaParams(0x82, 0, 0, 1), {0, 0, 0}), CS_NODE),
         0x1001,
         {}},
        {"fill completion flags",
         Command(0x01, 0x03, Concat(AreaParams(0x09, 0, 0, 1), Words({1})), CS_NODE),
         0x1101,
         {}},
        {"fill past the end",
         Command(0x01, 0x03, Concat(AreaParams(0xB1, 500, 0, 20), Words({1})), CS_NODE),
         0x1104,
         {}},
        {"multiple read",
         Command(0x01, 0x04, {0x82, 0, 100, 0, 0x09, 0, 8, 0, 0x30, 0, 10, 15}, CS_NODE),
         0x0000,
         {0x82, 0x12, 0x34, 0x09, 0x01, 0x30, 0x01}},
        {"multiple read of nothing", Command(0x01, 0x04, {}, CS_NODE), 0x1002, {}},
        {"multiple read of a partial item", Command(0x01, 0x04, {0x82, 0, 100, 0, 0x82, 0}, CS_NODE), 0x1002, {}},
        {"multiple read of 168 items", Command(0x01, 0x04, manyItems, CS_NODE), 0x1001, {}},
        {"multiple read with an unknown area",
         Command(0x01, 0x04, {0x82, 0, 100, 0, 0x99, 0, 0, 0}, CS_NODE),
         0x1101,
         {}},
        {"multiple read out of range", Command(0x01, 0x04, {0xB3, 0x03, 0xC0, 0}, CS_NODE), 0x1103, {}},
        {"controller data read, bad part", Command(0x05, 0x01, {0x02}, CS_NODE), 0x110C, {}},
        {"controller data read, parameters long", Command(0x05, 0x01, {0x00, 0x00}, CS_NODE), 0x1001, {}},
        {"controller status read, parameters long", Command(0x06, 0x01, {0x00}, CS_NODE), 0x1001, {}},
        {"undefined command", Command(0x07, 0x01, {}, CS_NODE), 0x0401, {}},
        {"undefined sub-command", Command(0x01, 0x05, {}, CS_NODE), 0x0401, {}},
    };
    // Every write and fill case in the list expects a refusal. Each case therefore sees the memory
    // the fixture preset.
    for (const Case &c : cases) {
        const Bytes answer = Handle(c.frame);
        EXPECT_EQ(EndCode(answer), c.endCode) << c.name;
        if (c.endCode == 0) {
            EXPECT_EQ(AnswerData(answer), c.data) << c.name;
        } else {
            // A refused command answers with the 10-byte header, the two command bytes and the two
            // end-code bytes: 14 bytes in all.
            EXPECT_EQ(answer.size(), 14u) << c.name << ": an error answer carries no data";
        }
    }
}

// 999 words are 1998 data bytes; adding 14 bytes of header, command and end code gives 2012, the
// largest answer. A read of 1000 words is refused with 0x110B. The write over 2012 bytes in the
// case list works the same way: 998 words make a frame of 10 + 2 + 6 + 1996 = 2014 bytes.
TEST_F(CommandTest, LargestReadFillsTheFrame) {
    const Bytes answer = Handle(Read(CS_NODE, 0x82, 0, 999));
    EXPECT_EQ(EndCode(answer), 0x0000);
    EXPECT_EQ(answer.size(), 2012u);
}

// Memory is checked through the host-side read, which may use a different area code than the frame
// did. The CIO bit view 0x30 is checked as the word area 0xB0, and the current EM bank code 0x98
// as bank 0 at 0xA0.
TEST_F(CommandTest, WritesLandInMemory) {
    struct WriteCase {
        const char *name;
        Bytes frame;
        Address node;
        uint8_t area;
        uint32_t address;
        std::vector<uint16_t> expected;
    };
    // The CIO bit case writes 0 and 1 to bits 0 and 1 of word 10. The preset 0x8001 loses bit 0
    // and gains bit 1, giving 0x8002. The fill case reads from 299 to 303, so the neighbours on
    // each side of the three filled words must still be 0.
    const std::vector<WriteCase> cases = {
        {"DM words",
         Command(0x01, 0x02, Concat(AreaParams(0x82, 200, 0, 2), Words({0xAAAA, 0x0102})), CS_NODE),
         CS_NODE,
         0x82,
         200,
         {0xAAAA, 0x0102}},
        {"flags", Command(0x01, 0x02, Concat(AreaParams(0x09, 20, 0, 2), {1, 1}), CS_NODE), CS_NODE, 0x09, 20, {1, 1}},
        {"bits of a CIO word",
         Command(0x01, 0x02, Concat(AreaParams(0x30, 10, 0, 2), {0, 1}), CS_NODE),
         CS_NODE,
         0xB0,
         10,
         {0x8002}},
        {"fill",
         Command(0x01, 0x03, Concat(AreaParams(0x82, 300, 0, 3), Words({0xBEEF})), CS_NODE),
         CS_NODE,
         0x82,
         299,
         {0, 0xBEEF, 0xBEEF, 0xBEEF, 0}},
        {"EM bank 3 only",
         Command(0x01, 0x02, Concat(AreaParams(0xA3, 5, 0, 1), Words({7})), CS_NODE),
         CS_NODE,
         0xA3,
         5,
         {7}},
        {"current EM bank is bank 0",
         Command(0x01, 0x02, Concat(AreaParams(0x98, 6, 0, 1), Words({9})), CS_NODE),
         CS_NODE,
         0xA0,
         6,
         {9}},
        {"classic CIO holding HR",
         Command(0x01, 0x02, Concat(AreaParams(0x80, 1074, 0, 1), Words({5})), CLASSIC_NODE),
         CLASSIC_NODE,
         0x80,
         1074,
         {5}},
        {"classic EM bank 7",
         Command(0x01, 0x02, Concat(AreaParams(0x97, 1, 0, 1), Words({3})), CLASSIC_NODE),
         CLASSIC_NODE,
         0x97,
         1,
         {3}},
    };
    for (const WriteCase &c : cases) {
        EXPECT_EQ(EndCode(Handle(c.frame)), 0x0000) << c.name;
        std::vector<uint16_t> memory(c.expected.size());
        ASSERT_TRUE(simulator.ReadWords(c.node.network, c.node.node, c.area, c.address, memory.data(), memory.size()));
        EXPECT_EQ(memory, c.expected) << c.name;
    }
    // The write went to address 5 of bank 3; the same address in the neighbouring banks must stay
    // 0.
    EXPECT_EQ(Word(CS_NODE, 0xA2, 5), 0) << "banks are separate";
    EXPECT_EQ(Word(CS_NODE, 0xA4, 5), 0) << "banks are separate";
    // DM 200 was written on the CS node only.
    EXPECT_EQ(Word(CLASSIC_NODE, 0x82, 200), 0) << "nodes are separate";
}

// The three frames are refused for three reasons: data short of the count, a run past the end of
// DM, and a second flag value of 2. The third frame's first item, 0 for flag 8, is valid on its
// own. Flag 8 still keeps its preset 1, so a write is judged as a whole before any item lands.
TEST_F(CommandTest, RefusedWritesChangeNothing) {
    for (const Bytes &frame : {Command(0x01, 0x02, Concat(AreaParams(0x82, 100, 0, 2), {9, 9, 9}), CS_NODE),
                               Command(0x01, 0x02, Concat(AreaParams(0x82, 32767, 0, 2), Words({9, 9})), CS_NODE),
                               Command(0x01, 0x02, Concat(AreaParams(0x09, 8, 0, 2), {0, 2}), CS_NODE)}) {
        EXPECT_NE(EndCode(Handle(frame)), 0x0000);
    }
    EXPECT_EQ(Word(CS_NODE, 0x82, 100), 0x1234);
    EXPECT_EQ(Word(CS_NODE, 0x82, 32767), 0);
    EXPECT_EQ(Word(CS_NODE, 0x09, 8), 1);
}

// A controller data read with no parameter answers both parts: 80 plus 78 bytes, 158 in all.
// Parameter 0x00 asks for the first part only and 0x01 for the second. The model name fills 20
// bytes padded with spaces, and the version that follows starts with 'V'.
TEST_F(CommandTest, ControllerDataAndStatus) {
    const Bytes all = Handle(Command(0x05, 0x01, {}, CS_NODE));
    ASSERT_EQ(EndCode(all), 0x0000);
    const Bytes data = AnswerData(all);
    ASSERT_EQ(data.size(), 158u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 20), "CS1H-CPU67H         ");
    EXPECT_EQ(data[20], 'V');
    EXPECT_EQ(data[80 + 6], 13) << "EM banks of a CS node";
    EXPECT_EQ(AnswerData(Handle(Command(0x05, 0x01, {0x00}, CS_NODE))).size(), 80u);
    EXPECT_EQ(AnswerData(Handle(Command(0x05, 0x01, {0x01}, CS_NODE))).size(), 78u);
    const Bytes classic = AnswerData(Handle(Command(0x05, 0x01, {0x00}, CLASSIC_NODE)));
    EXPECT_EQ(std::string(classic.begin(), classic.begin() + 6), "CV1000");

    // A controller status read answers 26 bytes. The first byte is the run status and the second
    // the mode, which stays monitor (0x02) until SetControllerState changes it.
    const Bytes status = Handle(Command(0x06, 0x01, {}, CS_NODE));
    ASSERT_EQ(EndCode(status), 0x0000);
    ASSERT_EQ(AnswerData(status).size(), 26u);
    EXPECT_EQ(AnswerData(status)[0], 0x01) << "running";
    EXPECT_EQ(AnswerData(status)[1], 0x02) << "monitor mode unless set";
}

TEST_F(CommandTest, StatusTellsTheModeAndErrorsSetForTheNode) {
    struct StatusCase {
        finsim::ControllerState state;
        Bytes head; // status, mode, fatal and non-fatal error data
    };
    // Each state is a mode, a fatal error word and a non-fatal error word. The answer starts with
    // status and mode, then the two error words high byte first, so non-fatal 0x0040 reads 0x00
    // 0x40. Status is 1 in run and monitor; program mode or a fatal error makes it 0.
    const StatusCase cases[] = {
        {{finsim::Mode::RUN, 0, 0}, {0x01, 0x04, 0, 0, 0, 0}},
        {{finsim::Mode::MONITOR, 0, 0x0040}, {0x01, 0x02, 0, 0, 0x00, 0x40}},
        {{finsim::Mode::PROGRAM, 0, 0}, {0x00, 0x00, 0, 0, 0, 0}},
        {{finsim::Mode::RUN, 0x8000, 0}, {0x00, 0x04, 0x80, 0x00, 0, 0}}, // a fatal error stops it
    };
    for (const StatusCase &c : cases) {
        // Node 2 on network 0 is CLASSIC_NODE; setting its state must not change what node 1
        // reports.
        ASSERT_TRUE(simulator.SetControllerState(0, 2, c.state));
        const Bytes data = AnswerData(Handle(Command(0x06, 0x01, {}, CLASSIC_NODE)));
        ASSERT_EQ(data.size(), 26u);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), c.head);
        EXPECT_EQ(AnswerData(Handle(Command(0x06, 0x01, {}, CS_NODE)))[1], 0x02) << "the other node keeps its own";
    }
    // Node 9 is not simulated, so setting its state fails.
    EXPECT_FALSE(simulator.SetControllerState(0, 9, {}));
}

TEST_F(CommandTest, AnswerHeaderSwapsAddresses) {
    // The request header bytes at offsets 0 to 9 are ICF, RSV, GCT, DNA, DA1, DA2, SNA, SA1, SA2
    // and SID.
    Bytes request = Read({0, 1, 0}, 0x82, 100, 1);
    request[2] = 0x07; // GCT
    request[6] = 3;    // SNA
    request[7] = 0x21; // SA1
    request[8] = 0x05; // SA2
    request[9] = 0xEE; // SID
    const Bytes answer = Handle(request);
    // The answer sets ICF to 0xC0 and copies GCT. It is addressed to the request's source (3,
    // 0x21, 0x05) and gives the controller's 0, 1, 0 as its source. It then echoes the SID and
    // repeats the command code.
    ASSERT_GE(answer.size(), 14u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 12),
              (Bytes{0xC0, 0x00, 0x07, 3, 0x21, 0x05, 0, 1, 0, 0xEE, 0x01, 0x01}));
}

TEST(FrameRouting, WhichFramesGetAnAnswer) {
    // Node 1 is on network 0 and node 5 on network 1. The cases show that a frame is answered when
    // it is a command asking for an answer, reaches unit 0 of a node simulated on that network,
    // and carries both command bytes. If any of these fails, the frame is dropped.
    finsim::Simulator simulator({{0, 1, Series::CS}, {1, 5, Series::CS}});
    const auto answered = [&](Bytes frame) {
        uint8_t answer[2048];
        return simulator.HandleFrame(frame.data(), frame.size(), answer, sizeof answer) > 0;
    };
    struct RouteCase {
        const char *name;
        Bytes frame;
        bool answered;
    };
    // ICF 0xC0 marks a response, and 0x81 a command that asks for none; both frames are otherwise
    // a valid read.
    Bytes response = Read({0, 1, 0}, 0x82, 0, 1);
    response[0] = 0xC0;
    Bytes noResponse = Read({0, 1, 0}, 0x82, 0, 1);
    noResponse[0] = 0x81;
    const std::vector<RouteCase> cases = {
        {"local network, simulated node", Read({0, 1, 0}, 0x82, 0, 1), true},
        {"node 0 means the first node", Read({0, 0, 0}, 0x82, 0, 1), true},
        {"second node on network 1", Read({1, 5, 0}, 0x82, 0, 1), true},
        {"node 5 is not on the local network", Read({0, 5, 0}, 0x82, 0, 1), false},
        {"node not simulated", Read({0, 9, 0}, 0x82, 0, 1), false},
        {"network not simulated", Read({2, 1, 0}, 0x82, 0, 1), false},
        {"unit other than the CPU", Read({0, 1, 0x10}, 0x82, 0, 1), false},
        {"a response frame", response, false},
        {"no response asked", noResponse, false},
        {"header only", Bytes(10, 0x80), false},
        {"header and MRC", Bytes{0x80, 0, 2, 0, 1, 0, 0, 100, 0, 1, 0x01}, false},
        {"empty", Bytes{}, false},
    };
    for (const RouteCase &c : cases) {
        EXPECT_EQ(answered(c.frame), c.answered) << c.name;
    }
    // A 13-byte buffer cannot hold the 14-byte shortest answer, so the handler returns 0.
    uint8_t small[13];
    const Bytes frame = Read({0, 1, 0}, 0x82, 0, 1);
    EXPECT_EQ(simulator.HandleFrame(frame.data(), frame.size(), small, sizeof small), 0u) << "no room for an end code";
}

// The default simulator has node 1 on network 0, as the read-back shows, and Command without an
// address reaches it. ICF 0x81 asks for no answer, so HandleFrame returns 0, yet the write of 42
// to DM 1 still takes place.
TEST(FrameRouting, CommandWithoutResponseIsExecuted) {
    finsim::Simulator simulator;
    Bytes frame = Command(0x01, 0x02, Concat(AreaParams(0x82, 1, 0, 1), Words({42})));
    frame[0] = 0x81;
    uint8_t answer[64];
    EXPECT_EQ(simulator.HandleFrame(frame.data(), frame.size(), answer, sizeof answer), 0u);
    uint16_t value = 0;
    ASSERT_TRUE(simulator.ReadWords(0, 1, 0x82, 1, &value, 1));
    EXPECT_EQ(value, 42);
}

// Host-side writes keep the frame rules. They enforce the DM range (two words fit at 32766 but not
// at 32767) and the series-specific area codes. They also refuse bit views and any flag value
// other than 0 or 1. The refused writes leave DM 32766 and 32767 at 1 and 2, which the final read
// checks.
TEST(MemoryAccess, HostSideChecks) {
    finsim::Simulator simulator;
    uint16_t words[2] = {1, 2};
    EXPECT_TRUE(simulator.WriteWords(0, 1, 0x82, 32766, words, 2));
    EXPECT_FALSE(simulator.WriteWords(0, 1, 0x82, 32767, words, 2)) << "past the end";
    EXPECT_FALSE(simulator.WriteWords(0, 2, 0x82, 0, words, 1)) << "node not simulated";
    EXPECT_FALSE(simulator.WriteWords(0, 1, 0x80, 0, words, 1)) << "classic code on a CS node";
    EXPECT_FALSE(simulator.WriteWords(0, 1, 0x30, 0, words, 1)) << "bit view";
    words[0] = 2;
    EXPECT_FALSE(simulator.WriteWords(0, 1, 0x09, 0, words, 1)) << "flag must be 0 or 1";
    EXPECT_FALSE(simulator.ReadWords(0, 1, 0x82, 0, nullptr, 1));
    EXPECT_TRUE(simulator.ReadWords(0, 1, 0x82, 32766, words, 2));
    EXPECT_EQ(words[1], 2);
}

} // namespace

namespace {

// Hostile frames: every command code the simulator knows, random parameter
// bytes of any length. The sanitizer build turns a stray read into a failure.
TEST(HostileFrames, AnswersStayInsideTheirBuffer) {
    // A fixed seed and a linear congruential step, keeping the top byte, make every run send the
    // same frames. Sub-command 0x09 is undefined, so those rounds take the 0x0401 path.
    finsim::Simulator simulator({{0, 1, Series::CS}, {0, 2, Series::CLASSIC}});
    const uint8_t commands[][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {5, 1}, {6, 1}, {1, 9}};
    uint32_t state = 2024;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    };
    for (int round = 0; round < 20000; ++round) {
        const uint8_t *code = commands[round % 7];
        // Most rounds carry 0 to 31 parameter bytes; every 50th round adds 2100 more to push the
        // frame past the size limit.
        Bytes params(next() % 32 + (round % 50 == 0 ? 2100 : 0));
        for (uint8_t &b : params) {
            b = next();
        }
        if (params.size() >= 6 && round % 2 == 0) {
            params[0] = round % 4 == 0 ? 0x82 : 0x30; // reach the range checks more often
        }
        // Rounds alternate between the CS node 1 and the classic node 2.
        const Bytes frame = Command(code[0], code[1], params, Address{0, static_cast<uint8_t>(1 + round % 2), 0});
        // Every third round answers into a buffer of only 14 to 53 bytes, so answers that would be
        // larger must still fit within it.
        const size_t capacity = round % 3 == 0 ? 14 + next() % 40 : 2048;
        std::vector<uint8_t> answer(capacity);
        const size_t length = simulator.HandleFrame(frame.data(), frame.size(), answer.data(), answer.size());
        // Every frame is a command to a simulated CPU that asks for an answer. Even the smallest
        // 14-byte buffer therefore gets at least the header, command and end code.
        ASSERT_GE(length, 14u);
        ASSERT_LE(length, capacity);
    }
}

} // namespace
