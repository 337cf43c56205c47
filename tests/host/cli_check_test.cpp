// kelomr check as a user meets it against finsim: each controller's model,
// mode and errors over UDP and TCP, a controller that does not answer or
// answers with an end code of the network classes, a FINS/TCP server of
// another node, a CS1 flag that does not suit the controller, and every file
// mistake named by file and line, with kelomr read telling the same reason.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <sstream>

#include "tests/gateway/frames.h"
#include "tests/gateway/peers.h"
#include "tests/host/cli_fixture.h"
#include "tests/host/widest_line.h"

namespace {

using nlohmann::json;

class KelomrCheckTest : public KelomrTest {
  protected:
    // Runs check with a 20 ms timeout and JSON output, then checks the exit code. It parses with
    // exceptions off, so bad output becomes a discarded value rather than a throw; the value is
    // returned anyway, and a caller's lookups then fail as expectations.
    json CheckJson(int expectedExit) {
        RunOutcome run = Kelomr({"check", "--timeout", "20", "--format", "json"});
        EXPECT_EQ(run.exitCode, expectedExit) << run.out << run.err;
        json parsed = json::parse(run.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << run.out;
        return parsed;
    }
};

TEST_F(KelomrCheckTest, TellsTheControllersModelModeAndRoundTripOverUdpAndTcp) {
    // RUN mode with zero error data, so the row shows "run" and "none".
    ASSERT_TRUE(simulator_.SetControllerState(0, 1, {finsim::Mode::RUN, 0, 0}));
    // The same station is checked over each transport in turn; RouteTo rewrites the route before
    // every pass.
    for (const char *transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        bool tcp = std::string(transport) == "tcp";
        RouteTo(transport, tcp ? simulator_.TcpPort() : simulator_.UdpPort());
        RunOutcome run = Kelomr({"check"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Files: no problem found"), std::string::npos) << run.out;
        // The model name picks out the station's row in the table, and there must be exactly one.
        std::vector<std::string> rows = LinesWith(run.out, "CS1H-CPU67H");
        ASSERT_EQ(rows.size(), 1u) << run.out;
        for (const char *part :
             {"01  0.1.0", "yes", std::string(transport) == "tcp" ? "tcp 127.0.0.1:" : "udp 127.0.0.1:", "  run  ",
              "none"}) {
            EXPECT_NE(rows[0].find(part), std::string::npos) << part << " in " << rows[0];
        }
        // The round trip is printed in µs or ms depending on its size, so either unit is accepted.
        EXPECT_TRUE(rows[0].find(" µs") != std::string::npos || rows[0].find(" ms") != std::string::npos) << rows[0];
        EXPECT_NE(run.out.find("version V4.0, running"), std::string::npos) << run.out;
        // The line naming the node this host was given appears once over TCP and never over UDP.
        EXPECT_EQ(LinesWith(run.out, "FINS/TCP: this host was given node").size(), tcp ? 1u : 0u) << run.out;
        EXPECT_LE(WidestLine(run.out), 80u) << run.out;

        // The JSON report carries the same facts; tcp is null over UDP.
        json report = CheckJson(0);
        ASSERT_EQ(report["stations"].size(), 1u);
        const json &station = report["stations"][0];
        EXPECT_EQ(station["station"], 1);
        EXPECT_EQ(station["address"], "0.1.0");
        EXPECT_EQ(station["cs1"], true);
        EXPECT_EQ(station["route"]["transport"], transport);
        EXPECT_EQ(station["reachable"], true);
        EXPECT_EQ(station["model"], "CS1H-CPU67H");
        EXPECT_EQ(station["version"], "V4.0");
        EXPECT_EQ(station["mode"], "run");
        EXPECT_EQ(station["status"], "running");
        EXPECT_EQ(station["fatal_error"], false);
        EXPECT_GT(station["round_trip_ms"].get<double>(), 0.0);
        if (tcp) {
            EXPECT_EQ(station["tcp"]["server_node"], 1);
            EXPECT_EQ(station["tcp"]["node_mismatch"], false);
        } else {
            EXPECT_TRUE(station["tcp"].is_null());
        }
        EXPECT_TRUE(report["findings"].empty());
    }
}

TEST_F(KelomrCheckTest, TellsTheModeAndTheErrorFlagsTheControllerReports) {
    // Rewrites the station file with only the address line, so this station is not marked CS1 and
    // the JSON reports cs1 false.
    WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n");
    finsim::Simulator classic({{0, 1, finsim::Series::CLASSIC}});
    ASSERT_TRUE(classic.Start()) << classic.LastError();
    // Nonzero fatal and non-fatal error data make the row read "both" and the status "stopped",
    // with each value printed in hex as given.
    ASSERT_TRUE(classic.SetControllerState(0, 1, {finsim::Mode::PROGRAM, 0x8000, 0x0040}));
    RouteTo("udp", classic.UdpPort());
    RunOutcome run = Kelomr({"check"});
    // The controller reports errors, yet check still exits 0.
    EXPECT_EQ(run.exitCode, 0) << "a controller's own errors are no fault of the configuration\n" << run.out;
    std::vector<std::string> rows = LinesWith(run.out, "CV1000-CPU01-EV1");
    ASSERT_EQ(rows.size(), 1u) << run.out;
    EXPECT_NE(rows[0].find("program  both"), std::string::npos) << rows[0];
    EXPECT_NE(run.out.find("stopped, fatal error data 0x8000, non-fatal error data 0x0040"), std::string::npos)
        << run.out;
    json station = CheckJson(0)["stations"][0];
    EXPECT_EQ(station["cs1"], false);
    EXPECT_EQ(station["mode"], "program");
    EXPECT_EQ(station["status"], "stopped");
    EXPECT_EQ(station["fatal_error"], true);
    EXPECT_EQ(station["non_fatal_error"], true);
    EXPECT_EQ(station["fatal_error_data"], 0x8000);
}

TEST_F(KelomrCheckTest, AControllerThatDoesNotAnswerIsExitCodeTwoWithTheGatewaysReason) {
    // The route points at ClosedPort(false), and the expected text says the send is refused. check
    // exits 2, and the JSON gives reachable false, a null model and the refusal as the error.
    RouteTo("udp", ClosedPort(false));
    RunOutcome run = Kelomr({"check", "--timeout", "20"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("no answer: CONTROLLER DATA READ (0501): unit 0.1.0 (127.0.0.1:"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("connection refused"), std::string::npos) << run.out;
    json station = CheckJson(2)["stations"][0];
    EXPECT_EQ(station["reachable"], false);
    EXPECT_TRUE(station["model"].is_null());
    EXPECT_NE(station["error"].get<std::string>().find("connection refused"), std::string::npos);
}

TEST_F(KelomrCheckTest, AFinsTcpServerOfAnotherNodeThanTheRouteIsFlagged) {
    WriteFile(folder_ + "/kelOMR01.int", "01=0.2.0\n");
    WriteFile(folder_ + "/finsgw.conf",
              "local 0.250.0\nroute 0.2 tcp 127.0.0.1:" + std::to_string(simulator_.TcpPort()) + "\n");
    RunOutcome run = Kelomr({"check", "--timeout", "20"});
    EXPECT_EQ(run.exitCode, 78) << run.out;
    EXPECT_NE(run.out.find("finsgw.conf:2: the FINS/TCP server at 127.0.0.1:"), std::string::npos) << run.out;
    json report = CheckJson(78);
    EXPECT_NE(report["findings"][0]["what"].get<std::string>().find(
                  "is node 0.1, not node 0.2 as this route and station 01 (0.2.0) say"),
              std::string::npos)
        << report["findings"];
    EXPECT_EQ(report["stations"][0]["tcp"]["server_node"], 1);
    EXPECT_EQ(report["stations"][0]["tcp"]["node_mismatch"], true);
    EXPECT_EQ(report["findings"][0]["line"], 2);
}

// A csv or influx format and a tag argument are each refused with exit 64. --help exits 0 and
// matches "help check". --instance 7 looks for the file kelOMR07.int, and its absence gives 78.
TEST_F(KelomrCheckTest, RefusesWhatItCannotDo) {
    EXPECT_EQ(Kelomr({"check", "--format", "csv"}).exitCode, 64);
    EXPECT_EQ(Kelomr({"check", "--format", "influx"}).exitCode, 64);
    EXPECT_EQ(Kelomr({"check", "01DM00100"}).exitCode, 64);
    RunOutcome help = Kelomr({"check", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kelomr check"), std::string::npos);
    EXPECT_NE(help.out.find("78  a problem in kelOMRnn.int, finsgw.conf or the tag file"), std::string::npos)
        << help.out;
    EXPECT_EQ(Kelomr({"help", "check"}).out, help.out);
    RunOutcome other = Kelomr({"check", "--instance", "7"});
    EXPECT_EQ(other.exitCode, 78);
    EXPECT_NE(other.out.find("kelOMR07.int: not found in " + folder_), std::string::npos) << other.out;
}

TEST_F(KelomrCheckTest, EveryCommandThatStartsTheDriverTellsTheGatewaysReasonOnceAtStart) {
    // The misspelled transport keeps the gateway from opening the unit. Each driver command must
    // exit 2, state the reason exactly once, and print neither a handle value nor a "Connect to
    // Unit" line.
    WriteFile(folder_ + "/finsgw.conf", "local 0.250.0\nroute 0.1 udpp 127.0.0.1:9600\n");
    const std::string told = "station 01 (0.1.0): the gateway could not open its unit: finsgw.conf:2: unknown "
                             "transport 'udpp' (want udp or tcp)";
    const std::vector<std::vector<std::string>> commands = {
        {"read", "--timeout", "10", "01DM00100"},
        {"write", "--timeout", "10", "01DM00100", "1"},
        {"poll", "--timeout", "10", "--count", "2", "--format", "csv", "01DM00100"},
    };
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0]);
        RunOutcome run = Kelomr(command);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(LinesWith(run.err, told).size(), 1u) << run.err;
        EXPECT_EQ(run.err.find("handle 0x"), std::string::npos) << run.err;
        EXPECT_TRUE(LinesWith(run.err, "Connect to Unit").empty());
    }

    // The live table keeps the reason in view below it, round after round.
    RunSettings terminal;
    terminal.terminal = true;
    terminal.columns = 100;
    // A 100-column pseudo-terminal, so poll draws its live table rather than CSV.
    ChildRun poll(KelomrCommand({"poll", "--timeout", "10", "--interval", "100", "01DM00100"}), terminal);
    // Waiting for "round 4" ensures round 3's table is complete. The reason is then searched only
    // from "round 3" onward, which proves it is still shown after the start.
    ASSERT_TRUE(poll.WaitForOutput("round 4", std::chrono::seconds(20))) << poll.OutputSoFar();
    const std::string &screen = poll.OutputSoFar();
    std::string table = screen.substr(screen.find("round 3"));
    EXPECT_NE(table.find("transport 'udpp' (want udp or tcp)"), std::string::npos) << table;
    poll.Signal(SIGINT);
    // The outcome is not checked; this call reaps the child after SIGINT.
    poll.Finish(std::chrono::seconds(20));
}

// A classic controller marked CS1 is told by its model, with the areas it
// refuses; read meets the refusal the warning names.
TEST_F(KelomrCheckTest, AClassicControllerMarkedCs1IsToldWithTheAreasItRefuses) {
    finsim::Simulator classic({{0, 1, finsim::Series::CLASSIC}});
    ASSERT_TRUE(classic.Start()) << classic.LastError();
    RouteTo("udp", classic.UdpPort());
    json report = CheckJson(0);
    ASSERT_EQ(report["findings"].size(), 1u) << report["findings"];
    const json &finding = report["findings"][0];
    EXPECT_EQ(finding["severity"], "warning");
    EXPECT_EQ(finding["line"], 2);
    EXPECT_NE(finding["what"].get<std::string>().find(
                  "station 01 (0.1.0) is marked CS1, but is a CV1000-CPU01-EV1, a CV or C-series controller: the "
                  "driver sends it the area codes of the CS series, and it refuses IR, IO, LR, HR, AR, TS, TV and "
                  "E0 to EF with end code 1101 (DM and EM work)"),
              std::string::npos)
        << finding;
    EXPECT_EQ(finding["fix"], "remove the line 01=CS1 (line 2)");
    EXPECT_EQ(finding["edits"], json::parse(R"([{"action":"remove","file":"kelOMR01.int","line":2,"text":null}])"));
    // read shows the warned refusal: HR fails with RC_ITEM_ERROR and end code 1101, read exits 1,
    // and the DM value still prints.
    RunOutcome read = Kelomr({"read", "--timeout", "20", "01HR00010", "01DM00010"});
    EXPECT_EQ(read.exitCode, 1) << read.err;
    EXPECT_NE(read.err.find("01HR00010: RC_ITEM_ERROR"), std::string::npos) << read.err;
    EXPECT_NE(read.err.find("end code 1101"), std::string::npos) << read.err;
    EXPECT_NE(read.out.find("01DM00010"), std::string::npos) << "DM works";
}

// An answer to CONTROLLER DATA READ whose end code is of the network,
// routing or communication classes comes from the way there: check does not
// count the controller as answering exactly when read gives RC_LINK_ERROR.
TEST_F(KelomrCheckTest, AnEndCodeOfTheNetworkClassesIsNoAnswerAsReadHasIt) {
    // Each end code comes with whether check should count the controller as answering; when it
    // does not, check exits 2 and the error names RC_LINK_ERROR.
    struct Case {
        uint16_t endCode;
        bool answering;
    } cases[] = {{0x0101, false}, {0x0205, false}, {0x0302, false}, {0x0502, false},
                 {0x0401, true},  {0x1001, true},  {0x2201, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.endCode);
        // A scripted peer that answers every frame with one response carrying this case's end
        // code.
        ScriptedPeer peer(
            false, 1, [&c](const Bytes &frame, size_t) { return std::vector<Bytes>{ResponseTo(frame, c.endCode)}; });
        WriteFile(folder_ + "/finsgw.conf", "local 0.250.0\n" + peer.Route());
        json report = CheckJson(c.answering ? 0 : 2);
        ASSERT_EQ(report["stations"].size(), 1u);
        const json &station = report["stations"][0];
        EXPECT_EQ(station["reachable"], c.answering) << station;
        std::string error = station["error"].get<std::string>();
        char code[8];
        // Formats the end code as four uppercase hex digits, for example 0x0205 becomes "0205", to
        // match the error text.
        std::snprintf(code, sizeof code, "%04X", c.endCode);
        EXPECT_NE(error.find(std::string("end code ") + code), std::string::npos) << error;
        EXPECT_EQ(error.find("RC_LINK_ERROR") != std::string::npos, !c.answering) << error;
        RunOutcome read = Kelomr({"read", "--timeout", "20", "01DM00100"});
        // read exits 1 against an answering controller and 2 otherwise, in step with check's table
        // showing the "no answer" line only in the second case.
        EXPECT_EQ(read.exitCode, c.answering ? 1 : 2) << read.err;
        RunOutcome table = Kelomr({"check", "--timeout", "20"});
        EXPECT_EQ(LinesWith(table.out, "no answer: CONTROLLER DATA READ (0501)").size(), c.answering ? 0u : 1u)
            << table.out;
    }
}

TEST_F(KelomrCheckTest, AHostThatDoesNotResolveIsAFileProblemAndItsControllerIsNotAsked) {
    // 300 is out of range for an IPv4 octet, so the host fails to resolve. check treats this as a
    // file problem (78), does not ask the controller, and its finding's edit offers a replacement
    // route line.
    WriteFile(folder_ + "/finsgw.conf", "local 0.250.0\nroute 0.1 udp 127.0.0.300:9600\n");
    RunOutcome run = Kelomr({"check", "--timeout", "20"});
    EXPECT_EQ(run.exitCode, 78) << run.out;
    EXPECT_NE(run.out.find("not asked: the host of its route does not resolve (finsgw.conf:2)"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("no answer"), std::string::npos) << run.out;
    json report = CheckJson(78);
    ASSERT_EQ(report["findings"].size(), 1u) << report["findings"];
    EXPECT_EQ(report["findings"][0]["what"],
              "cannot resolve host '127.0.0.300': Name or service not known: the gateway opens no unit for "
              "station 01 (0.1.0)");
    EXPECT_EQ(report["findings"][0]["edits"][0]["text"], "route 0.1 udp 192.168.250.1");
    EXPECT_EQ(report["stations"][0]["reachable"], false);
}

// A folder with one mistake: what check says at its place, and what read
// says of the same cause.
struct MistakeCase {
    const char *name;
    const char *stationFile;
    // Field comments inline.
    const char *routingFile; // PORT stands for finsim's UDP port; null: no file
    int checkExit;
    const char *checkSays; // "FILE:LINE: text" in check's table
    const char *readTag;
    int readExit;
    const char *readSays; // in read's standard error
};

// Prints only the case name, so gtest messages show the name instead of the raw struct.
void PrintTo(const MistakeCase &c, std::ostream *out) {
    *out << c.name;
}

class KelomrMistakeTest : public KelomrTest, public ::testing::WithParamInterface<MistakeCase> {};

TEST_P(KelomrMistakeTest, CheckNamesTheLineAndReadTheSameReason) {
    const MistakeCase &c = GetParam();
    WriteFile(folder_ + "/kelOMR01.int", c.stationFile);
    // Removes the fixture's routing file, so a null routingFile tests the missing-file case.
    std::remove((folder_ + "/finsgw.conf").c_str());
    if (c.routingFile != nullptr) {
        std::string routing = c.routingFile;
        for (size_t at; (at = routing.find("PORT")) != std::string::npos;) {
            routing.replace(at, 4, std::to_string(simulator_.UdpPort()));
        }
        WriteFile(folder_ + "/finsgw.conf", routing);
    }
    // check must exit with the case's code, show its text and a "fix: " line, and fit within 80
    // columns.
    RunOutcome check = Kelomr({"check", "--timeout", "10"});
    EXPECT_EQ(check.exitCode, c.checkExit) << check.out;
    EXPECT_NE(check.out.find(c.checkSays), std::string::npos) << "missing '" << c.checkSays << "' in:\n" << check.out;
    EXPECT_NE(check.out.find("fix: "), std::string::npos) << check.out;
    EXPECT_LE(WidestLine(check.out), 80u) << check.out;

    // read on the case's tag must give the same cause, through its exit code and standard error,
    // and never show a handle value.
    RunOutcome read = Kelomr({"read", "--timeout", "10", c.readTag});
    EXPECT_EQ(read.exitCode, c.readExit) << read.err;
    EXPECT_NE(read.err.find(c.readSays), std::string::npos) << "missing '" << c.readSays << "' in:\n" << read.err;
    EXPECT_EQ(read.err.find("handle 0x"), std::string::npos) << read.err;
}

// A valid routing file: a local address line and one UDP route for node 0.1.
constexpr const char *GOOD_ROUTES = "local 0.250.0\nroute 0.1 udp 127.0.0.1:PORT\n";

// Tests are named by each case's name field through the lambda at the end, so the names must be
// unique and usable as gtest name parts.
INSTANTIATE_TEST_SUITE_P(
    Files, KelomrMistakeTest,
    ::testing::Values(
        MistakeCase{"LastLineWithoutLineFeed", "01=0.1.0\n02=0.1.0", GOOD_ROUTES, 78,
                    "kelOMR01.int:2: \"02=0.1.0\" has no line feed at its end", "02DM00100", 1,
                    "station 02 is not configured in kelOMR01.int: kelOMR01.int:2: \"02=0.1.0\" has no line feed"},
        MistakeCase{"StationOutOfRange", "00=0.1.0\n01=0.1.0\n", GOOD_ROUTES, 78,
                    "kelOMR01.int:1: station 00 is out of range", "01DM00100", 0, "Address is ' 0.1.0 '"},
        MistakeCase{"BadSyntax", "# the press\n01=0.1.0\n", GOOD_ROUTES, 78,
                    "kelOMR01.int:1: \"# the press\" does not start with a station number", "01DM00100", 0,
                    "Illegat Plc Address"},
        MistakeCase{"AddressOf16Characters", "01=0.1.0\n02=1234.123.123.123\n", GOOD_ROUTES, 78,
                    "kelOMR01.int:2: the address text of station 02 has 16 characters", "02DM00100", 1,
                    "station 02 is not configured in kelOMR01.int: kelOMR01.int:2: the address text"},
        MistakeCase{"StationWithoutRoute", "01=0.1.0\n02=0.2.0\n", GOOD_ROUTES, 78,
                    "kelOMR01.int:2: station 02 (0.2.0) has no route", "02DM00100", 2,
                    "could not open its unit: no route to FINS node 0.2 in finsgw.conf"},
        MistakeCase{"RouteNoStationUses", "01=0.1.0\n",
                    "local 0.250.0\nroute 0.1 udp 127.0.0.1:PORT\nroute 0.7 udp x\n", 0,
                    "finsgw.conf:3: warning: route 0.7 is used by no station", "01DM00100", 0, ""},
        MistakeCase{"DuplicateRoute", "01=0.1.0\n",
                    "local 0.250.0\nroute 0.1 udp 127.0.0.1:PORT\nroute 0.1 udp 127.0.0.1:PORT\n", 78,
                    "finsgw.conf:3: second route to FINS node 0.1 (the first is line 2)", "01DM00100", 2,
                    "finsgw.conf:3: second route to FINS node 0.1 (the first is line 2)"},
        MistakeCase{"NoLocalLine", "01=0.1.0\n", "route 0.1 udp 127.0.0.1:PORT\n", 78,
                    "finsgw.conf: no 'local NET.NODE.UNIT' line", "01DM00100", 2,
                    "finsgw.conf: no 'local NET.NODE.UNIT' line giving this host's FINS address"},
        MistakeCase{"BadLocalLine", "01=0.1.0\n", "local 0.250\nroute 0.1 udp 127.0.0.1:PORT\n", 78,
                    "finsgw.conf:1: bad local address '0.250'", "01DM00100", 2,
                    "finsgw.conf:1: bad local address '0.250' (want NET.NODE.UNIT, numbers 0 to 255)"},
        MistakeCase{"NoRoutingFile", "01=0.1.0\n", nullptr, 78, "finsgw.conf: cannot be read", "01DM00100", 2,
                    "cannot read routing file finsgw.conf: no such file or directory"},
        MistakeCase{"UnknownTransport", "01=0.1.0\n", "local 0.250.0\nroute 0.1 udpp 127.0.0.1:PORT\n", 78,
                    "finsgw.conf:2: unknown transport 'udpp' (want udp or tcp)", "01DM00100", 2,
                    "could not open its unit: finsgw.conf:2: unknown transport 'udpp' (want udp or tcp)"},
        MistakeCase{"UnknownKeyword", "01=0.1.0\n", "locl 0.250.0\nroute 0.1 udp 127.0.0.1:PORT\n", 78,
                    "finsgw.conf:1: unknown keyword 'locl' (want local or route)", "01DM00100", 2,
                    "finsgw.conf:1: unknown keyword 'locl' (want local or route)"},
        MistakeCase{"BadPort", "01=0.1.0\n", "local 0.250.0\nroute 0.1 udp 127.0.0.1:96OO\n", 78,
                    "finsgw.conf:2: bad port in '127.0.0.1:96OO' (want 1 to 65535)", "01DM00100", 2,
                    "finsgw.conf:2: bad port in '127.0.0.1:96OO' (want 1 to 65535)"},
        MistakeCase{"HostThatDoesNotResolve", "01=0.1.0\n01=CS1\n", "local 0.250.0\nroute 0.1 udp 127.0.0.300:PORT\n",
                    78, "finsgw.conf:2: cannot resolve host '127.0.0.300'", "01DM00100", 2,
                    "could not open its unit: unit 0.1.0 (127.0.0.300:"},
        MistakeCase{"ThisHostOnAStationsNode", "01=0.1.0\n01=CS1\n", "local 0.1.0\nroute 0.1 udp 127.0.0.1:PORT\n", 0,
                    "finsgw.conf:1: warning: this host is FINS node 0.1, the node of station 01", "01DM00100", 0, ""},
        MistakeCase{"CsControllerWithoutCs1", "01=0.1.0\n", GOOD_ROUTES, 0,
                    "kelOMR01.int:1: warning: station 01 (0.1.0) is a CS1H-CPU67H, a CS-style", "01HR00010", 1,
                    "end code 1101"}),
    [](const ::testing::TestParamInfo<MistakeCase> &param) { return std::string(param.param.name); });

} // namespace
