// kelomr poll over rounds as a user meets it on a plant: a controller that
// is down is set aside instead of waited for, Ctrl-C is answered at once and a
// second one quits a transfer that hangs, the live table fits the terminal,
// and odd texts and BCD words reach CSV and JSON byte for byte.
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/support/silent_peer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testsupport::SilentPeer;

// One data row of poll's six-column CSV without its time stamp; unlike CsvRows in the demo tests,
// the header and field formats are not checked here.
struct Row {
    std::string tag, value, result, latency, error;
};

std::vector<Row> Rows(const std::string &csv) {
    std::vector<Row> rows;
    std::vector<std::vector<std::string>> records = CsvRecords(csv);
    // Record 0 is the header and is skipped; a record of the wrong width is reported and left out.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), 6u);
        if (records[i].size() == 6) {
            rows.push_back({records[i][1], records[i][2], records[i][3], records[i][4], records[i][5]});
        }
    }
    return rows;
}

std::vector<json> JsonLines(const std::string &text) {
    std::vector<json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Parsing with exceptions off gives a discarded value instead of a throw; it is still
        // pushed, so line indexes stay aligned with the output and only the failed expectation
        // reports the line.
        json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
        lines.push_back(parsed);
    }
    return lines;
}

// Poll tests with a SilentPeer, a UDP port that never answers, as a second station beside the
// simulator.
class KelomrRoundTest : public KelomrTest {
  protected:
    // Station 01 on the simulator, station 02 behind a silent port.
    void TwoStations() {
        // Both files are written into the test's folder; stations 01 and 02 are both CS1, and the
        // gateway routes network 1 to the simulator and network 2 to the silent port.
        WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
        WriteFile(folder_ + "/finsgw.conf",
                  "local 0.250.0\nroute 0.1 udp 127.0.0.1:" + std::to_string(simulator_.UdpPort()) +
                      "\nroute 0.2 udp 127.0.0.1:" + std::to_string(silent_.Port()) + "\n");
    }

    SilentPeer silent_;
};

std::vector<Row> RowsOf(const std::vector<Row> &rows, const std::string &tag) {
    std::vector<Row> of;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(of), [&tag](const Row &row) { return row.tag == tag; });
    return of;
}

// The set-aside message gives the time of day the station went down and the wait before its next
// try, in seconds or milliseconds.
const std::regex SET_ASIDE(R"(station 02 down since \d\d:\d\d:\d\d, next try in \d+ m?s)");

TEST_F(KelomrRoundTest, ADeadStationIsSetAsideAndItsTagsToldWithoutATransfer) {
    TwoStations();
    Preset(CS_DM, 100, {42});
    std::string stats = folder_ + "/stats.json";
    // Four tags over two rounds give eight rows; the three station 02 tags show how one dead
    // station is handled.
    RunOutcome run = Kelomr({"poll", "-q", "--count", "2", "--interval", "10", "--timeout", "10", "--stats", stats,
                             "02DM00100", "02DM00101", "02DM00102", "01DM00100"});
    // Exit code 2 is the link error, the worst result of the run.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    std::vector<Row> rows = Rows(run.out);
    ASSERT_EQ(rows.size(), 8u) << run.out;
    // Its first tag is tried and fails; from then on its tags are set aside
    // until the back-off ends: RC_LINK_ERROR, no transfer, since when and
    // when the next try comes.
    std::vector<Row> first = RowsOf(rows, "02DM00100");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].result, "RC_LINK_ERROR");
    EXPECT_FALSE(first[0].latency.empty()) << "tried";
    for (const char *tag : {"02DM00101", "02DM00102"}) {
        ASSERT_EQ(RowsOf(rows, tag).size(), 2u) << tag;
        for (const Row &row : RowsOf(rows, tag)) {
            EXPECT_EQ(row.result, "RC_LINK_ERROR") << tag;
            EXPECT_EQ(row.value, "");
            EXPECT_EQ(row.latency, "") << "no transfer";
            EXPECT_TRUE(std::regex_search(row.error, SET_ASIDE)) << row.error;
        }
    }
    for (const Row &row : RowsOf(rows, "01DM00100")) {
        EXPECT_EQ(row.result, "RC_OK") << "the other station is read as ever";
        EXPECT_EQ(row.value, "42");
    }

    json summary = json::parse(ReadFile(stats), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << ReadFile(stats);
    // The statistics file lists tags in command-line order, so index 0 is 02DM00100, the tag that
    // was tried, index 1 is one of the set-aside tags and index 3 is the station 01 tag.
    EXPECT_EQ(summary["rounds"], 2);
    EXPECT_EQ(summary["ending"], "--count");
    EXPECT_GE(summary["tags"][0]["link_error"], 1);
    EXPECT_EQ(summary["tags"][1]["skipped"], 2);
    EXPECT_EQ(summary["tags"][1]["reads"], 0);
    EXPECT_EQ(summary["tags"][3]["ok"], 2);
    EXPECT_TRUE(summary["tags"][3]["latency_ms"]["median"].is_number());
    ASSERT_EQ(summary["stations"].size(), 2u);
    // Stations are listed in order of their number, so index 1 is the silent station 02.
    const json &dead = summary["stations"][1];
    EXPECT_EQ(dead["station"], 2);
    EXPECT_EQ(dead["received"], 0);
    EXPECT_EQ(dead["sent"], dead["timeouts"]);
    EXPECT_GT(dead["set_aside_s"].get<double>(), 0);
    // One transfer of at most six attempts until the back-off ends, not one
    // for each tag.
    int requests = silent_.Received();
    EXPECT_EQ(dead["sent"], requests);
    EXPECT_GE(requests, 1);
    // Twelve leaves room for a second transfer of six attempts, should the back-off end before the
    // second round.
    EXPECT_LE(requests, 12);
    const json &alive = summary["stations"][0];
    EXPECT_GE(alive["received"].get<int>(), 2);
    EXPECT_EQ(alive["rounds"], 2);
    EXPECT_TRUE(alive["round_ms"]["max"].is_number());
    EXPECT_EQ(alive["set_aside_s"], 0);
}

// Two stations answer, a third is silent, with the default time-out (six
// attempts of a second each): the healthy stations' lines keep coming while
// the silent one's transfer waits, and its tags then say when it went down
// and when it is tried next.
TEST_F(KelomrRoundTest, HealthyStationsKeepTheirIntervalWhileAnotherIsSilent) {
    // A second simulator serves station 0.2.0 so that two stations answer while the third, on the
    // silent port, does not.
    finsim::Simulator second({{0, 2, finsim::Series::CS}});
    second.SetTransports(true, false);
    ASSERT_TRUE(second.Start()) << second.LastError();
    const uint16_t word = 22;
    // Station 02 is given its own value in DM 100, separate from station 01's.
    ASSERT_TRUE(second.WriteWords(0, 2, CS_DM, 100, &word, 1));
    Preset(CS_DM, 100, {11});
    WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n03=0.3.0\n03=CS1\n");
    WriteFile(folder_ + "/finsgw.conf",
              "local 0.250.0\nroute 0.1 udp 127.0.0.1:" + std::to_string(simulator_.UdpPort()) +
                  "\nroute 0.2 udp 127.0.0.1:" + std::to_string(second.UdpPort()) +
                  "\nroute 0.3 udp 127.0.0.1:" + std::to_string(silent_.Port()) + "\n");
    ChildRun poll(
        KelomrCommand({"poll", "-q", "--interval", "200", "--format", "csv", "01DM00100", "02DM00100", "03DM00100"}),
        {});
    // Up to 60 s is allowed because, with the default time-out, the silent station's first
    // transfer takes about six seconds before any "down since" text can appear.
    ASSERT_TRUE(poll.WaitForOutput("down since", 60s)) << poll.OutputSoFar();
    poll.Signal(SIGINT);
    RunOutcome run = poll.Finish(30s);
    // The second simulator is stopped only after poll has ended, so station 02 keeps answering for
    // the whole run.
    second.Stop();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<Row> rows = Rows(run.out);
    // Station 03's first row appears only once its transfer has given up, so every row before it
    // was written while that transfer was still waiting.
    auto silentFirst = std::find_if(rows.begin(), rows.end(), [](const Row &row) { return row.tag == "03DM00100"; });
    ASSERT_NE(silentFirst, rows.end()) << run.out;
    std::vector<Row> before(rows.begin(), silentFirst);
    // At 200 ms a round, a wait of about six seconds leaves time for far more than ten rows of
    // each healthy station; fewer would mean their rounds waited for the silent one.
    EXPECT_GE(RowsOf(before, "01DM00100").size(), 10u) << "read while station 03's transfer waited";
    EXPECT_GE(RowsOf(before, "02DM00100").size(), 10u);
    for (const Row &row : before) {
        EXPECT_EQ(row.result, "RC_OK") << row.tag;
    }
    EXPECT_EQ(silentFirst->result, "RC_LINK_ERROR");
    EXPECT_FALSE(silentFirst->latency.empty()) << "the first read is a transfer";
    std::vector<Row> silent = RowsOf(rows, "03DM00100");
    ASSERT_GE(silent.size(), 2u) << run.out;
    EXPECT_EQ(silent[1].result, "RC_LINK_ERROR");
    EXPECT_EQ(silent[1].latency, "") << "set aside: no transfer";
    EXPECT_TRUE(
        std::regex_search(silent[1].error, std::regex(R"(station 03 down since \d\d:\d\d:\d\d, next try in \d+ m?s)")))
        << silent[1].error;
}

TEST_F(KelomrRoundTest, TheSummaryTellsEachTagAndStationOnStandardError) {
    TwoStations();
    // The DX tag is refused by the check, station 02 does not answer, and the worst result gives
    // exit code 2.
    RunOutcome run = Kelomr({"poll", "--count", "1", "--timeout", "10", "01DM00100", "02DM00100", "01DX00100"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(LinesWith(run.err, "poll ended (--count) after 1 round").size(), 1u) << run.err;
    EXPECT_EQ(LinesWith(run.err, "refused by the check, never read").size(), 1u) << run.err;
    // The two spaces after the address select the station table's row rather than other lines that
    // mention 0.2.0; the last match is taken as the table row.
    std::vector<std::string> stations = LinesWith(run.err, "0.2.0  ");
    ASSERT_FALSE(stations.empty()) << run.err;
    EXPECT_TRUE(std::regex_search(stations.back(), std::regex(R"(^02 +0\.2\.0 +\d+ +0 +\d+ +0$)"))) << stations.back();

    // The statistics path lies in a folder that does not exist; poll must fail with 73 before its
    // first round, so nothing is written to standard output.
    RunOutcome unwritable = Kelomr({"poll", "--count", "1", "--stats", folder_ + "/no/such/folder.json", "01DM00100"});
    EXPECT_EQ(unwritable.exitCode, 73);
    EXPECT_NE(unwritable.err.find("cannot write the statistics file"), std::string::npos) << unwritable.err;
    EXPECT_EQ(unwritable.out, "") << "nothing polled";
}

TEST_F(KelomrRoundTest, CtrlCIsToldAtOnceAndASecondOneQuitsAHangingTransfer) {
    // Every request goes to the silent port, so the first transfer hangs.
    RouteTo("udp", silent_.Port());
    // One second a receive, six attempts: a transfer that hangs for long.
    ChildRun poll(KelomrCommand({"poll", "--timeout", "100", "01DM00100"}), {});
    // The CSV header appears first, and a request arriving at the silent port shows that the
    // transfer has started before the first signal is sent.
    ASSERT_TRUE(poll.WaitForOutput("time,tag", 20s)) << poll.OutputSoFar();
    ASSERT_GE(silent_.Received(20s), 1) << "the first request is on its way";
    poll.Signal(SIGINT);
    // The first Ctrl-C must be acknowledged at once, while the transfer is still waiting.
    EXPECT_TRUE(poll.WaitForErrorOutput("stopping after this item; Ctrl-C again to quit now", 20s));
    poll.Signal(SIGINT);
    RunOutcome run = poll.Finish(30s);
    EXPECT_FALSE(run.timedOut);
    // Exit code 130 and the quit message show that the second Ctrl-C ended the run inside the
    // transfer.
    EXPECT_EQ(run.exitCode, 130) << "quit inside the transfer, not after its six attempts\n" << run.err;
    EXPECT_NE(run.err.find("quit at the second Ctrl-C"), std::string::npos) << run.err;
}

// What ended the run is told in the statistics by its name, and a second
// SIGTERM (a service manager that asks again) is no second Ctrl-C: the
// transfer in hand ends by itself and the instance is stopped in order.
TEST_F(KelomrRoundTest, ASigtermIsToldAsSuchAndASecondOneDoesNotQuitNow) {
    // One signal sequence; heard is the text expected on standard error and ending the name
    // expected in the statistics file.
    struct Case {
        int first;
        int second; // 0: none
        const char *heard;
        const char *ending;
    };
    const Case cases[] = {
        {SIGTERM, SIGTERM, "SIGTERM: stopping after this item", "SIGTERM"},
        {SIGINT, 0, "stopping after this item; Ctrl-C again to quit now", "Ctrl-C"},
    };
    RouteTo("udp", silent_.Port());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ending);
        // Both cases write to the same path, so each case reads the file its own run wrote.
        std::string stats = folder_ + "/stats.json";
        // 300 ms a receive, six attempts: the transfer in hand hangs, but
        // ends by itself within about two seconds.
        ChildRun poll(KelomrCommand({"poll", "--timeout", "30", "--stats", stats, "01DM00100"}), {});
        ASSERT_TRUE(poll.WaitForOutput("time,tag", 20s)) << poll.OutputSoFar();
        ASSERT_GE(silent_.Received(20s), 1) << "the first request is on its way";
        poll.Signal(c.first);
        EXPECT_TRUE(poll.WaitForErrorOutput("stopping after this item", 20s));
        if (c.second != 0) {
            poll.Signal(c.second);
        }
        RunOutcome run = poll.Finish(30s);
        EXPECT_NE(run.err.find(c.heard), std::string::npos) << run.err;
        // Exit code 0 and no quit message: even after two SIGTERMs, the transfer ran to its own
        // end and poll stopped normally.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("quit at the second Ctrl-C"), std::string::npos) << run.err;
        json summary = json::parse(ReadFile(stats), nullptr, false);
        ASSERT_TRUE(summary.is_object()) << ReadFile(stats);
        EXPECT_EQ(summary["ending"], c.ending);
        silent_.Received();
    }
}

// Frames of the table as the terminal shows them: escape sequences gone,
// one text a line.
std::vector<std::vector<std::string>> Frames(const std::string &screen) {
    std::vector<std::vector<std::string>> frames;
    static const std::regex ESCAPE("\x1b\\[[0-9;?]*[A-Za-z]");
    // Each frame starts at a cursor-home sequence, three bytes long, hence the +3; any text before
    // the first one is not part of a frame.
    size_t start = screen.find("\x1b[H");
    while (start != std::string::npos) {
        size_t end = screen.find("\x1b[H", start + 3);
        // The last frame runs to the end of the text, since no further cursor-home follows it.
        std::string frame = screen.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
        // CSI sequences such as colours and cursor moves are removed, leaving only the visible
        // text.
        frame = std::regex_replace(frame, ESCAPE, "");
        std::vector<std::string> lines;
        std::istringstream stream(frame);
        for (std::string line; std::getline(stream, line);) {
            // Carriage returns are dropped so that they do not count as columns.
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            lines.push_back(line);
        }
        frames.push_back(lines);
        start = end;
    }
    return frames;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "µs" is three bytes, but two
// columns.
size_t Columns(const std::string &utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST_F(KelomrRoundTest, TheLiveTableFitsTheTerminalAndTellsWhatIsOffScreen) {
    Preset(CS_DM, 130, {1, 2, 3, 4, 5, 6, 7, 8});
    // Despite its name, this vector holds the whole command: fourteen tags, more than a twelve-row
    // terminal can show.
    std::vector<std::string> tags = {"poll", "-q", "--interval", "100", "01DX00100", "01DM00130:8"};
    for (int address = 100; address < 112; ++address) {
        tags.push_back("01DM00" + std::to_string(address));
    }
    constexpr unsigned short ROWS = 12;
    for (unsigned short columns : {80, 100, 120}) {
        SCOPED_TRACE(columns);
        RunSettings terminal;
        terminal.terminal = true;
        terminal.columns = columns;
        terminal.rows = ROWS;
        ChildRun poll(KelomrCommand(tags), terminal);
        ASSERT_TRUE(poll.WaitForOutput("round 3", 20s)) << poll.OutputSoFar();
        poll.Signal(SIGINT);
        EXPECT_TRUE(poll.WaitForOutput("stopping after this item; Ctrl-C again to quit now", 20s));
        RunOutcome run = poll.Finish(20s);
        EXPECT_EQ(run.exitCode, 0);
        // The text is cut at the last cursor-show sequence, so whatever poll prints after the
        // table is not taken as a frame.
        std::string table = run.out.substr(0, run.out.rfind("\x1b[?25h"));
        std::vector<std::vector<std::string>> frames = Frames(table);
        ASSERT_GT(frames.size(), 3u);
        size_t widest = 0;
        for (const std::vector<std::string> &frame : frames) {
            EXPECT_LE(frame.size(), ROWS);
            for (const std::string &line : frame) {
                EXPECT_LE(Columns(line), columns) << line;
                widest = std::max(widest, Columns(line));
            }
        }
        // At least one line must fill the width exactly: the table is laid out to the terminal's
        // columns, not to a fixed width.
        EXPECT_EQ(widest, columns) << "the table uses the whole width";
        EXPECT_NE(table.find("more tags off screen"), std::string::npos);
        EXPECT_NE(table.find("pending"), std::string::npos) << "rows not yet read in a round";
        // No "0.000 ms": a latency under a millisecond must be shown in microseconds instead.
        EXPECT_EQ(table.find("0.000 ms"), std::string::npos);
        EXPECT_TRUE(std::regex_search(table, std::regex(R"(\d (µs|ms))"))) << "latency in its unit";
        EXPECT_NE(table.find("unknown area 'DX'"), std::string::npos) << "texts still shown below the rows";
    }
}

TEST_F(KelomrRoundTest, TextsAndBcdWordsReachCsvAndJsonByteForByte) {
    // The string is built from the bytes preset below: two characters a word, the high byte first.
    const std::string quoted = "a\"b,\xE9Z";              // a quote, a comma, a byte that is not UTF-8
    const std::string utf8 = "caf\xC3\xA9!";              // café! in UTF-8
    Preset(CS_DM, 110, {0x6122, 0x622C, 0xE95A});         // the bytes of `quoted`, two a word
    Preset(CS_DM, 113, {0x6361, 0x66C3, 0xA921});         // those of `utf8`
    Preset(CS_DM, 120, {0xAB34, 0x0012, 0x5678, 0x1234}); // a word with A and B as digits, then 12345678
    std::vector<std::string> tags = {"01DM00110S6", "01DM00113S6", "01DM00120B", "01DM00122B"};

    std::vector<std::string> csv = {"poll", "-q", "--count", "1"};
    csv.insert(csv.end(), tags.begin(), tags.end());
    RunOutcome csvRun = Kelomr(csv);
    ASSERT_EQ(csvRun.exitCode, 0) << csvRun.err;
    // CSV quotes are doubled, never escaped with a backslash, so a parser reads back the exact
    // bytes.
    EXPECT_EQ(csvRun.out.find("\\\""), std::string::npos) << "no C escapes";
    std::vector<Row> rows = Rows(csvRun.out);
    ASSERT_EQ(rows.size(), 4u) << csvRun.out;
    EXPECT_EQ(rows[0].value, quoted);
    EXPECT_EQ(rows[1].value, utf8);
    // A word with hex digits above 9 is reported in the error, but the value the driver decoded
    // still fills the value field.
    EXPECT_EQ(rows[2].value, "12") << "the driver's value stays";
    EXPECT_NE(rows[2].error.find("not BCD: the words AB34 0012"), std::string::npos) << rows[2].error;
    EXPECT_EQ(rows[3].value, "12345678");
    EXPECT_EQ(rows[3].error, "");

    std::vector<std::string> jsonCommand = {"poll", "-q", "--count", "1", "--format", "json"};
    jsonCommand.insert(jsonCommand.end(), tags.begin(), tags.end());
    RunOutcome jsonRun = Kelomr(jsonCommand);
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    std::vector<json> lines = JsonLines(jsonRun.out);
    ASSERT_EQ(lines.size(), 4u) << jsonRun.out;
    // In JSON the byte E9 becomes U+00E9, written as its UTF-8 bytes C3 A9, while value_hex keeps
    // the bytes as read.
    EXPECT_EQ(lines[0]["value"], "a\"b,\xC3\xA9Z") << "each byte that is not UTF-8 as U+00XX";
    EXPECT_EQ(lines[0]["value_hex"], "6122622CE95A");
    EXPECT_EQ(lines[1]["value"], utf8) << "UTF-8 stays what it says";
    EXPECT_EQ(lines[1]["value_hex"], "636166C3A921");
    EXPECT_EQ(lines[2]["value"], 12);
    EXPECT_NE(lines[2]["error"].get<std::string>().find("AB34 0012"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3]["value"], 12345678);
    // A tag without an error has no error key at all, rather than an empty one.
    EXPECT_FALSE(lines[3].contains("error"));
    for (const json &line : lines) {
        EXPECT_EQ(line["round"], 1);
        EXPECT_EQ(line["result"], "RC_OK");
        EXPECT_TRUE(line["latency_ms"].is_number());
    }
}

// A controller pads a text with NUL bytes to the tag's length: every output
// shows the text without them (NULs inside stay), and value_hex keeps all.
TEST_F(KelomrRoundTest, APaddedTextHasTheSameValueInEveryOutput) {
    // Both tags are four bytes long: the first is "OK" padded with NULs, the second holds a NUL
    // between two characters and one after.
    Preset(CS_DM, 140, {0x4F4B, 0x0000, 0x4100, 0x4200}); // "OK" padded, then "A", NUL, "B", NUL
    const std::vector<std::string> tags = {"01DM00140S4", "01DM00142S4"};

    RunOutcome read = Kelomr({"read", "-q", tags[0], tags[1]});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // read shows texts in C style: trailing NULs are dropped, and a NUL inside the text is written
    // as \0.
    EXPECT_EQ(read.out, "01DM00140S4   \"OK\"\n01DM00142S4   \"A\\0B\"\n");

    RunOutcome csv = Kelomr({"poll", "-q", "--count", "1", tags[0], tags[1]});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<Row> rows = Rows(csv.out);
    ASSERT_EQ(rows.size(), 2u) << csv.out;
    EXPECT_EQ(rows[0].value, "OK");
    // CSV carries the inner NUL as a raw byte; only the padding at the end is gone.
    EXPECT_EQ(rows[1].value, std::string("A\0B", 3));

    RunOutcome jsonRun = Kelomr({"poll", "-q", "--count", "1", "--format", "json", tags[0], tags[1]});
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    std::vector<json> lines = JsonLines(jsonRun.out);
    ASSERT_EQ(lines.size(), 2u) << jsonRun.out;
    EXPECT_EQ(lines[0]["value"], "OK");
    EXPECT_EQ(lines[0]["value_hex"], "4F4B0000");
    EXPECT_EQ(lines[1]["value"], std::string("A\0B", 3));
    EXPECT_EQ(lines[1]["value_hex"], "41004200");

    RunSettings terminal;
    terminal.terminal = true;
    terminal.columns = 100;
    // With --count 1 poll ends by itself, so the table is finished without a signal.
    ChildRun poll(KelomrCommand({"poll", "-q", "--count", "1", tags[0], tags[1]}), terminal);
    RunOutcome table = poll.Finish(20s);
    EXPECT_EQ(table.exitCode, 0) << table.out;
    EXPECT_NE(table.out.find("\"OK\""), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\"A\\0B\""), std::string::npos) << table.out;
}

} // namespace
