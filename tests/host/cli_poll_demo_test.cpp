// kelomr poll and kelomr demo as a user meets them: CSV and JSON lines with
// time stamps, the live table on a terminal, Ctrl-C, and the demo's
// simulator and folder cleaned up after it.
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/host/cli_fixture.h"

namespace {

using namespace std::chrono_literals;

// Time stamps must carry milliseconds and a numeric UTC offset, so a row stamped without its
// offset or with whole seconds fails the match.
const std::regex ISO_TIME(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");
// A result is either an RC_ code name or the word "skipped"; an empty or free-text result fails.
const std::regex RESULT(R"(^(RC_\w+|skipped)$)");
// Latency is empty, for a row without a transfer, or a decimal with exactly three places such as
// "1.250".
const std::regex LATENCY(R"(^(\d+\.\d{3})?$)");

// One data row of poll's CSV without its time stamp, which CsvRows checks but does not keep.
struct CsvRow {
    std::string tag, value, result, latency, error;
    std::string name, unit; // rows of a tag file only
};

// The rows of poll's CSV as a CSV parser reads them: the header, then six
// fields a row in the header's order; eight, with a tag file's name and
// unit last.
std::vector<CsvRow> CsvRows(const std::string &out) {
    // Every check below is a non-fatal EXPECT, so a malformed output still returns the rows that
    // did parse and the caller's size assertion reports the rest.
    std::vector<CsvRow> rows;
    std::vector<std::vector<std::string>> records = CsvRecords(out);
    EXPECT_FALSE(records.empty());
    if (records.empty()) {
        return rows;
    }
    std::vector<std::string> header = {"time", "tag", "value", "result", "latency_ms", "error"};
    // The header's width is taken from the first record: eight fields means a tag file with name
    // and unit columns, and anything else is compared against the six-field header.
    if (records[0].size() == 8) {
        header.insert(header.end(), {"name", "unit"});
    }
    EXPECT_EQ(records[0], header);
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string> &fields = records[i];
        // A row of the wrong width is reported and skipped, so the fixed indexes below never run
        // past the end of the record.
        EXPECT_EQ(fields.size(), header.size()) << out;
        if (fields.size() != header.size()) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(fields[0], ISO_TIME)) << fields[0];
        EXPECT_TRUE(std::regex_match(fields[3], RESULT)) << fields[3];
        EXPECT_TRUE(std::regex_match(fields[4], LATENCY)) << fields[4];
        // Name and unit stay empty unless the header has eight fields, which lets callers compare
        // them without checking the format.
        rows.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], "", ""});
        if (header.size() == 8) {
            rows.back().name = fields[6];
            rows.back().unit = fields[7];
        }
    }
    return rows;
}

// The two rounds come out one after the other, each in command-line order, so with three tags row
// 3 * round + i is tag i of that round; the float tag is expected to read as "10" from its two
// preset words.
TEST_F(KelomrTest, PollWritesCsvRowsForEachRound) {
    Preset(CS_DM, 100, {1234});
    Preset(CS_DM, 104, {0x0000, 0x4120});
    Preset(CS_DM, 120, {7, 8, 9});
    RunOutcome run =
        Kelomr({"poll", "-q", "--count", "2", "--interval", "50", "01DM00100", "01DM00104F", "01DM00120:3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<CsvRow> rows = CsvRows(run.out);
    ASSERT_EQ(rows.size(), 6u) << run.out;
    for (size_t round = 0; round < 2; ++round) {
        EXPECT_EQ(rows[3 * round].tag, "01DM00100");
        EXPECT_EQ(rows[3 * round].value, "1234");
        EXPECT_EQ(rows[3 * round + 1].value, "10");
        EXPECT_EQ(rows[3 * round + 2].tag, "01DM00120:3");
        EXPECT_EQ(rows[3 * round + 2].value, "7 8 9");
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[3 * round + i].result, "RC_OK");
            EXPECT_FALSE(rows[3 * round + i].latency.empty());
        }
    }
}

// Twenty tags between DM 100 and DM 140: words and bits share one block,
// floats another, and every row is the one a tag-by-tag poll prints.
TEST_F(KelomrTest, PollReadsNeighboursAsBlocksWithTheValuesOfTagByTag) {
    // Each word differs from its neighbours, e.g. i = 16 gives 0x1111 * 1 + 16 = 0x1121, so a
    // block read that put a value at the wrong offset would show in the comparison with
    // tag-by-tag.
    std::vector<uint16_t> words;
    for (uint16_t i = 0; i <= 40; ++i) {
        words.push_back(static_cast<uint16_t>(0x1111 * (i % 15) + i));
    }
    Preset(CS_DM, 100, words);
    std::vector<std::string> tags = {"01DM00100",  "01DM00101",   "01DM0010203", "01DM00104F", "01DM00106",
                                     "01DM00108F", "01DM0011015", "01DM00111",   "01DM00112F", "01DM00115",
                                     "01DM00116F", "01DM00118",   "01DM0012001", "01DM00122F", "01DM00125",
                                     "01DM00128",  "01DM00130F",  "01DM0013307", "01DM00136",  "01DM00140"};
    std::vector<std::vector<CsvRow>> rows;
    std::vector<uint64_t> reads;
    // The same tags are polled once with neighbours merged into blocks and once one tag at a time;
    // the simulator's area-read counter before and after each run gives the number of exchanges it
    // caused.
    for (const char *mode : {"--max-gap=16", "--tag-by-tag"}) {
        std::vector<std::string> arguments = {"poll", "-q", "--count", "1", mode};
        arguments.insert(arguments.end(), tags.begin(), tags.end());
        uint64_t before = simulator_.GetCounters().areaReads;
        RunOutcome run = Kelomr(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        reads.push_back(simulator_.GetCounters().areaReads - before);
        rows.push_back(CsvRows(run.out));
        ASSERT_EQ(rows.back().size(), tags.size()) << run.out;
    }
    // With blocks, the twenty tags take two area reads; tag by tag, one read for each tag.
    EXPECT_EQ(reads[0], 2u);
    EXPECT_EQ(reads[1], tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(rows[0][i].tag, tags[i]);
        EXPECT_EQ(rows[0][i].tag, rows[1][i].tag);
        EXPECT_EQ(rows[0][i].value, rows[1][i].value) << tags[i];
        EXPECT_EQ(rows[0][i].result, "RC_OK");
    }

    // read -v prints its plan on standard error, which shows how the twenty tags were grouped into
    // exchanges.
    std::vector<std::string> arguments = {"read", "-v"};
    arguments.insert(arguments.end(), tags.begin(), tags.end());
    RunOutcome read = Kelomr(arguments);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(LinesWith(read.err, "read plan: 20 tags in 2 exchanges a round").size(), 1u) << read.err;
    EXPECT_EQ(LinesWith(read.err, "01DM00104F:14 floats: 01DM00104F 01DM00108F").size(), 1u) << read.err;
    // The trailing space anchors the bit tag to the start of its own output line, so exactly one
    // printed line must belong to it.
    EXPECT_EQ(LinesWith(read.out, "01DM0010203 ").size(), 1u) << read.out;
}

TEST_F(KelomrTest, PollKeepsGoingPastABadTagAndEndsWithTheWorstResult) {
    std::string list = folder_ + "/tags.txt";
    // The file holds a comment line, a blank line and a tag padded with spaces; only the two tags
    // may be read, and the padded one must be found despite its spaces.
    WriteFile(list, "# tags to watch\n01DM00100\n\n  01DX00100  \n");
    RunOutcome run = Kelomr({"poll", "--count", "2", "--interval", "10", "--file", list});
    // Exit code 1 is the worst result of the run, the item error of the refused tag, even though
    // the other tag is read without fault.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<CsvRow> rows = CsvRows(run.out);
    // The refused tag once, before any reading; the other every round.
    ASSERT_EQ(rows.size(), 3u) << run.out;
    EXPECT_EQ(rows[0].tag, "01DX00100");
    EXPECT_EQ(rows[0].result, "RC_ITEM_ERROR");
    EXPECT_EQ(rows[0].value, "");
    EXPECT_NE(rows[0].error.find("unknown area 'DX'"), std::string::npos) << rows[0].error;
    EXPECT_EQ(rows[1].result, "RC_OK");
    EXPECT_EQ(rows[2].result, "RC_OK");
    EXPECT_EQ(LinesWith(run.err, "unknown area 'DX'").size(), 1u) << "told once, not every round";

    // The same file rewritten with two tags on one line is refused as a usage error that names the
    // file and line.
    WriteFile(list, "01DM00100 01DM00101\n");
    RunOutcome twoOnALine = Kelomr({"poll", "--count", "1", "--file", list});
    EXPECT_EQ(twoOnALine.exitCode, 64);
    EXPECT_NE(twoOnALine.err.find("tags.txt:1: one tag a line"), std::string::npos) << twoOnALine.err;
}

TEST_F(KelomrTest, PollTellsALostControllerOnceAndItsReturn) {
    // The UDP route points at a closed port, so every round's transfer fails.
    RouteTo("udp", ClosedPort(false));
    RunOutcome run = Kelomr({"poll", "-q", "--count", "3", "--interval", "10", "--timeout", "10", "01DM00100"});
    EXPECT_EQ(run.exitCode, 2);
    std::vector<CsvRow> rows = CsvRows(run.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].result, "RC_LINK_ERROR");
    // Three failing rounds give three CSV rows, but the link error is reported on standard error
    // just once.
    EXPECT_EQ(LinesWith(run.err, "01DM00100: RC_LINK_ERROR").size(), 1u) << run.err;
}

TEST_F(KelomrTest, PollWritesJsonLines) {
    Preset(CS_DM, 100, {5});
    Preset(CS_DM, 110, {0x4869}); // "Hi"
    RunOutcome run = Kelomr(
        {"poll", "-q", "--count", "1", "--format", "json", "01DM00100", "01DM00110S2", "01DM00100:2", "01DM40000"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_NE(lines[0].find(R"("round":1,"tag":"01DM00100","value":5,"result":"RC_OK","latency_ms":)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(R"("value":"Hi")"), std::string::npos) << lines[1];
    // The ":2" tag reads DM 100 and DM 101; DM 101 was not preset and is expected to read 0.
    EXPECT_NE(lines[2].find(R"("value":[5,0])"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(R"("value":null,"result":"RC_ITEM_ERROR")"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("end code 1103"), std::string::npos) << lines[3];
    for (const std::string &line : lines) {
        // rfind with position 0 only matches at the start, so every line must open with the time
        // field and close with a brace, one JSON object per line.
        EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u);
        EXPECT_EQ(line.back(), '}');
    }
}

TEST_F(KelomrTest, CtrlCEndsAPollCleanly) {
    // Run as a child without a terminal, so the output is CSV; with no --count the poll only ends
    // on a signal.
    ChildRun poll(KelomrCommand({"poll", "-q", "--interval", "50", "01DM00100"}), {});
    // Waiting for a first RC_OK makes sure at least one round was read before the signal arrives.
    ASSERT_TRUE(poll.WaitForOutput("RC_OK", 20s)) << poll.OutputSoFar();
    poll.Signal(SIGINT);
    RunOutcome run = poll.Finish(20s);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The last character being a newline shows that the round in progress was completed rather
    // than cut off partway through a row.
    EXPECT_EQ(run.out.back(), '\n') << "the round in hand is finished";
    // Called only for its checks: every row written before the stop must still be a well-formed
    // CSV row.
    CsvRows(run.out);
}

TEST_F(KelomrTest, PollDrawsALiveTableOnATerminal) {
    Preset(CS_DM, 100, {1});
    RunSettings terminal;
    terminal.terminal = true;
    // A pseudo-terminal makes poll draw its live table; the DX tag adds a refused row and its
    // message below the table.
    ChildRun poll(KelomrCommand({"poll", "--interval", "100", "01DM00100", "01DX00100"}), terminal);
    ASSERT_TRUE(poll.WaitForOutput("round 2", 20s)) << poll.OutputSoFar();
    // The value changes only after round 2 has been drawn, so the next frame is the one that must
    // mark it as changed.
    Preset(CS_DM, 100, {2});
    // ESC[1;33m is the ANSI code for bold yellow, used here to mark the new value.
    ASSERT_TRUE(poll.WaitForOutput("\x1b[1;33m2 (0x0002)", 20s)) << "a changed value is highlighted";
    // SIGTERM, like Ctrl-C, is expected to end the table with exit code 0.
    poll.Signal(SIGTERM);
    RunOutcome run = poll.Finish(20s);
    EXPECT_EQ(run.exitCode, 0);
    // ESC[H moves the cursor home, so each frame is drawn over the previous one instead of
    // scrolling.
    EXPECT_NE(run.out.find("\x1b[H"), std::string::npos) << "redrawn in place";
    EXPECT_NE(run.out.find("TAG"), std::string::npos);
    EXPECT_NE(run.out.find("refused"), std::string::npos);
    EXPECT_NE(run.out.find("unknown area 'DX'"), std::string::npos) << "texts shown under the table";
    // ESC[?25h shows the cursor again; it must be sent when the table ends, or the user's terminal
    // is left without a cursor.
    EXPECT_NE(run.out.rfind("\x1b[?25h"), std::string::npos) << "the cursor comes back";
}

// Demo runs whose temporary folder is created under the test's own folder, so the test can check
// that it was removed.
class KelomrDemoTest : public KelomrTest {
  protected:
    void SetUp() override {
        KelomrTest::SetUp();
        // Pointing TMPDIR at folder_ is what places the demo's folder where ExpectCleanedUp looks
        // for it.
        settings_.environment = {"TMPDIR=" + folder_};
    }

    // The demo's folder was made inside the test's; only the test's own
    // files may be left there.
    void ExpectCleanedUp(const RunOutcome &run) {
        for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
            // rfind with position 0 is a starts-with test: no entry whose name begins with
            // kelomr-demo may remain.
            EXPECT_EQ(entry.path().filename().string().rfind("kelomr-demo", 0), std::string::npos)
                << entry.path() << " left behind";
        }
        std::smatch match;
        // The demo reports its simulator's process id on standard error, and that pid is the only
        // way the test can find the process.
        ASSERT_TRUE(std::regex_search(run.err, match, std::regex("finsim pid (\\d+)"))) << run.err;
        pid_t pid = std::stoi(match[1]);
        // kill with signal 0 sends nothing and only checks whether the process exists; failing
        // with ESRCH means no such process is left.
        EXPECT_EQ(kill(pid, 0), -1) << "finsim still runs";
        EXPECT_EQ(errno, ESRCH);
    }

    RunSettings settings_;
};

TEST_F(KelomrDemoTest, ShowsLiveValuesOfEveryKindThenCleansUp) {
    // Three seconds at 200 ms give the demo about fifteen rounds; the check below asks for at
    // least thirty rows over all its tags.
    RunOutcome run = Kelomr({"demo", "--seconds", "3", "--interval", "200"}, settings_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<CsvRow> rows = CsvRows(run.out);
    ASSERT_GE(rows.size(), 30u) << run.out;
    // The demo's own tag file names every row, with its address and unit.
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, std::string> addresses;
    std::map<std::string, std::string> units;
    for (const CsvRow &row : rows) {
        // Rows are grouped by the tag file's name, because that name, not the address, is what
        // identifies each demo value.
        EXPECT_EQ(row.result, "RC_OK") << row.name;
        values[row.name].push_back(row.value);
        addresses[row.name] = row.tag;
        units[row.name] = row.unit;
    }
    EXPECT_EQ(values["line1/recipe/number"].front(), "12345678");
    EXPECT_EQ(values["line1/recipe/name"].front(), "KelOMR demo!");
    EXPECT_EQ(values["line1/oven/setpoint"].front(), "21.5");  // 215 scaled by 0.1
    EXPECT_EQ(values["line1/press/pressure"].front(), "46.6"); // 0x1234 scaled by 0.01
    EXPECT_EQ(addresses["line1/oven/power"], "01DM00104");
    EXPECT_EQ(units["line1/oven/temperature"], "°C");
    EXPECT_EQ(units["line1/press/pressure"], "bar");
    // The recipe name is read less often than the oven power, so it has fewer rows in the same
    // run.
    EXPECT_LT(values["line1/recipe/name"].size(), values["line1/oven/power"].size()) << "read every 2 s";
    // Live: the simulator counts, the demo writes: a float32, an int32 past
    // one word, a bit and a timer flag.
    for (const char *changing : {"line1/oven/temperature", "line1/press/timer", "line1/oven/power",
                                 "line1/oven/door_closed", "line1/press/strokes"}) {
        // The first and last value of each live tag must differ; a value that stayed the same for
        // the whole run means the simulator or the demo's writes stopped.
        EXPECT_NE(values[changing].front(), values[changing].back()) << changing << " did not change";
    }
    // A count above 65535 cannot fit in one 16-bit word, so the int32 has to be put together from
    // both of its words.
    EXPECT_GT(std::stol(values["line1/press/strokes"].back()), 65535) << "an int32 in two words";
    EXPECT_NE(run.err.find("folder removed"), std::string::npos);
    ExpectCleanedUp(run);
}

TEST_F(KelomrDemoTest, CtrlCStopsTheSimulatorAndRemovesTheFolder) {
    // The same stop is tested over both transports, with --tcp choosing FINS/TCP.
    for (const char *transport : {"udp", "tcp"}) {
        std::vector<std::string> arguments = {"demo", "--interval", "100"};
        if (std::string(transport) == "tcp") {
            arguments.push_back("--tcp");
        }
        ChildRun demo(KelomrCommand(arguments), settings_);
        // The recipe number appearing in the output shows that the demo and its simulator are up
        // and a round has been read.
        ASSERT_TRUE(demo.WaitForOutput("12345678", 20s)) << demo.OutputSoFar();
        demo.Signal(SIGINT);
        RunOutcome run = demo.Finish(20s);
        EXPECT_EQ(run.exitCode, 0) << transport << "\n" << run.err;
        // No link errors: the simulator must not be stopped while a round is still reading from
        // it.
        EXPECT_TRUE(LinesWith(run.out, "RC_LINK_ERROR").empty()) << run.out;
        EXPECT_NE(run.err.find(std::string("FINS/") + (std::string(transport) == "tcp" ? "TCP" : "UDP")),
                  std::string::npos);
        ExpectCleanedUp(run);
    }
}

TEST_F(KelomrDemoTest, AMissingSimulatorIsToldAndNothingIsLeft) {
    // KELOMR_FINSIM names a path that does not exist, so the demo cannot start its simulator.
    settings_.environment.push_back("KELOMR_FINSIM=/nonexistent/finsim");
    RunOutcome run = Kelomr({"demo", "--seconds", "1"}, settings_);
    EXPECT_EQ(run.exitCode, 69);
    EXPECT_NE(run.err.find("cannot run /nonexistent/finsim"), std::string::npos) << run.err;
    // The folder made before the failed start must be gone as well.
    for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().rfind("kelomr-demo", 0), std::string::npos);
    }
}

} // namespace
