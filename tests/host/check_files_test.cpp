// kelomr check's reading of the two files: the station file gives exactly
// the stations the driver's own reading gives, every mistake in either file
// is named by its line with a fix, and every line a fix writes is taken by
// the gateway's parser or the driver's reading where it stands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/station_file.h"
#include "gateway/fins_address.h"
#include "host/cli/check/check_model.h"
#include "host/cli/check/check_report.h"
#include "host/cli/check/routing_file_scan.h"
#include "host/cli/check/station_file_scan.h"
#include "host/runtime/kelhost.h"
#include "tests/host/widest_line.h"

namespace kelomr {
namespace {

// mkdtemp replaces the XXXXXX in the buffer in place, so the string returned holds the new
// folder's name; an empty string tells SetUp that no folder was made.
std::string TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelomr-check.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// Scans text as though it were a file named kelOMR01.int, the name each finding then carries.
StationFileScan Scan(const std::string &text) {
    std::istringstream in(text);
    return ScanStationText(in, "kelOMR01.int");
}

// The driver reads kelOMR01.int from the current folder: run it in one.
class DriverReading : public ::testing::Test {
  protected:
    // Order matters: the folder must exist before changing into it, and the current folder must be
    // saved first so TearDown can return to it.
    void SetUp() override {
        folder_ = TemporaryFolder();
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        // A sink that drops every message keeps the driver's log out of the test output.
        KelHostSetLogSink([](void *, int, const char *) {}, nullptr);
    }
    void TearDown() override {
        // Resets the sink, returns to the saved folder and only then removes the temporary one;
        // the error_code overload makes a failed removal silent instead of throwing.
        KelHostSetLogSink(nullptr, nullptr);
        EXPECT_EQ(chdir(previous_), 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder_;
    char previous_[4096] = {};
};

TEST_F(DriverReading, CheckFindsTheStationsTheDriverFinds) {
    // Texts that go wrong in different ways: no line feed at the end, CR LF endings, out-of-range
    // and non-decimal numbers, missing separators, repeated stations, long addresses, bytes
    // outside ASCII and control characters.
    const char *const files[] = {
        "01=0.1.0\n01=CS1\n02 = 1.20.0\n",
        "",
        "\n \n\t\r\n",
        "00=0.1.0\n100=0.1.0\n1A=0.1.0\n",
        "5\n01 0.1.0\n03=abc\n01=CS1X\n# comment\n#station 27\n",
        "02=0.2.0",
        "01=1.20.0",
        "01=10.20.30",
        "01=0.1.0\r\n02=0.2.0\r\n",
        "04=1.2.3\n04=4.5.6\n04=cs1\n",
        "09=123.123.123.1\n10=123.123.123.12\n",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): split so the hex escapes end
        "0\x81"
        "1=0.1.0\n\xff\xfe"
        "02=0.2.0\n",
        "06=CS1\n07=0.7.0\n07=\n",
        "99=0.99.0\n98:cs1\n98:0.98.0\n  9 9 = 1 . 2 . 3  \n",
        "\x01\x02\x03\n=0.1.0\n~~=0.1.0\n",
    };
    for (const char *text : files) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        // Binary mode keeps CR and other bytes as written; the temporary stream closes at the end
        // of the statement, so the file is complete before the driver reads it.
        std::ofstream(folder_ + "/kelOMR01.int", std::ios::binary | std::ios::trunc) << text;
        InstanceData instance;
        // Zeroed so a station the driver never fills compares as an empty address that is not CS1.
        std::memset(&instance, 0, sizeof instance);
        ReadIntFile(&instance, 1);
        StationFileScan scan = Scan(text);
        for (int station = 1; station <= LAST_STATION; ++station) {
            EXPECT_EQ(scan.stations[station].address,
                      std::string(instance.stationAddress[station],
                                  strnlen(instance.stationAddress[station], STATION_ADDRESS_SIZE)))
                << "station " << station;
            EXPECT_EQ(scan.stations[station].cs1, instance.isCs1[station] != 0) << "station " << station;
        }
    }
}

// One expected finding: the station text to scan (empty where the findings come from elsewhere),
// the line it names (0 for the file as a whole), its severity and substrings of its text and fix.
struct FindingCase {
    const char *file;
    int line;
    Severity severity;
    const char *what; // part of the text
    const char *fix;  // part of the fix
};

// Passes when any one finding matches line, severity and both substrings; an empty substring
// matches any text, since find of an empty string returns 0. Otherwise the failure lists every
// finding with its place.
void ExpectFinding(const std::vector<ConfigFinding> &findings, const FindingCase &c) {
    for (const ConfigFinding &finding : findings) {
        if (finding.line == c.line && finding.severity == c.severity &&
            finding.what.find(c.what) != std::string::npos && finding.fix.find(c.fix) != std::string::npos) {
            return;
        }
    }
    std::string all;
    for (const ConfigFinding &finding : findings) {
        all += WhereText(finding) + ": " + finding.what + " / fix: " + finding.fix + "\n";
    }
    ADD_FAILURE() << "no finding at line " << c.line << " with '" << c.what << "' and '" << c.fix << "' in:\n" << all;
}

TEST(StationFileScan, NamesEveryLineTheDriverIgnoresOrMisreads) {
    // Case two, 01=10.20.30, also lacks a final line feed, yet with ten characters the driver
    // reads it, so it is only a warning, while 02=0.2.0 in case one is a problem.
    const FindingCase cases[] = {
        {"01=0.1.0\n02=0.2.0", 2, Severity::PROBLEM, "\"02=0.2.0\" has no line feed at its end and fewer than 10",
         "end the line with a line feed"},
        {"01=10.20.30", 1, Severity::WARNING, "reads it only because it has 10 or more", "line feed"},
        {"00=0.1.0\n01=0.1.0\n", 1, Severity::PROBLEM, "station 00 is out of range (01 to 99)", "01 to 99"},
        {"01=0.1.0\n# PLC two\n", 2, Severity::PROBLEM, "\"# PLC two\" does not start with a station number",
         "the file has no comments"},
        {"1A=0.1.0\n", 1, Severity::PROBLEM, "yet the driver reads it as station 27", "NN=NET.NODE.UNIT"},
        {"03=abc\n", 1, Severity::PROBLEM, "the address 'ABC' of station 03 is not NET.NODE.UNIT",
         "for example 01=0.10.0"},
        {"01 0.1.0\n", 1, Severity::PROBLEM, "the third character, '0', is the separator", "01=0.10.0"},
        {"01=0.1.0\n02=123.123.123.123\n", 2, Severity::PROBLEM, "'123.123.123.123' of station 02 is not", ""},
        {"01=0.1.0\n02=1234.123.123.123\n", 2, Severity::PROBLEM,
         "station 02 has 16 characters (at most 15): the driver ignores the line", "NN=NET.NODE.UNIT"},
        {"01=0.1.0\n01=0.2.0\n", 2, Severity::WARNING, "station 01 is given again: this line replaces line 1",
         "one address line"},
        {"01=0.1.0\n04=CS1\n", 2, Severity::PROBLEM, "station 04 is marked CS1 but has no address line",
         "add a line 04=NET.NODE.UNIT"},
        {"01=0.1.0\n07=\n", 2, Severity::PROBLEM, "station 07 gets an empty address", ""},
        {"\n\n", 0, Severity::PROBLEM, "names no station", "NN=NET.NODE.UNIT"},
    };
    for (const FindingCase &c : cases) {
        SCOPED_TRACE(c.file);
        StationFileScan scan = Scan(c.file);
        ExpectFinding(scan.findings, c);
        for (const ConfigFinding &finding : scan.findings) {
            EXPECT_EQ(finding.file, "kelOMR01.int");
        }
    }
    // Spaces around the separator and a CS1 line for a station that has an address draw no
    // finding.
    EXPECT_TRUE(Scan("01=0.1.0\n01=CS1\n02 = 1.20.0\n").findings.empty());
}

TEST(StationFileScan, AMissingFileIsAProblemOfTheFolder) {
    // The path does not exist, so the scan reports it not found and names the folder in a finding
    // for the whole file.
    StationFileScan scan = ScanStationFile("/nonexistent/kelOMR01.int", "kelOMR01.int", "/nonexistent");
    EXPECT_FALSE(scan.found);
    ExpectFinding(scan.findings, {"", 0, Severity::PROBLEM, "not found in /nonexistent", "a line NN=NET.NODE.UNIT"});
    std::string folder = std::filesystem::temp_directory_path().string();
    // The temporary folder exists but is a folder, and the scan still reports no file.
    EXPECT_FALSE(ScanStationFile(folder, "kelOMR01.int", folder).found) << "a folder of that name is no file";
}

TEST(RoutingFileScan, NamesEveryBadLineWithTheGatewaysTextAndAFix) {
    const std::string text = "local 0.250.0\n"
                             "route 0.1 udpp 127.0.0.1\n"
                             "locl 0.1.0\n"
                             "route 0.2 tcp 127.0.0.1:96OO\n"
                             "route 0.3 udp 127.0.0.1\n"
                             "route 0.3 tcp 127.0.0.1\n"
                             "local 0.251.0\n";
    RoutingFileScan scan = ScanRoutingText(text, "finsgw.conf");
    EXPECT_FALSE(scan.accepted) << "the gateway takes none of a file with a bad line";
    const FindingCase cases[] = {
        {"", 2, Severity::PROBLEM, "unknown transport 'udpp' (want udp or tcp)", "route NET.NODE udp|tcp HOST[:PORT]"},
        {"", 3, Severity::PROBLEM, "unknown keyword 'locl' (want local or route)",
         "start the line with local or route"},
        {"", 4, Severity::PROBLEM, "bad port in '127.0.0.1:96OO' (want 1 to 65535)", "route NET.NODE"},
        {"", 6, Severity::PROBLEM, "second route to FINS node 0.3 (the first is line 5)", "remove this line"},
        {"", 7, Severity::PROBLEM, "second 'local' line (the first is line 1)", "remove this line"},
    };
    for (const FindingCase &c : cases) {
        ExpectFinding(scan.findings, c);
    }
    // Exactly these five, so neither good line draws a finding.
    EXPECT_EQ(scan.findings.size(), std::size(cases));
    ASSERT_EQ(scan.table.routes.size(), 1u) << "the good routes stay for checking the stations";
    EXPECT_EQ(scan.table.routes[0].line, 5);

    // An empty file, a file with only a route, and one whose local keyword is misspelled all lack
    // a local line, which is reported for the file as a whole.
    for (const char *noLocal : {"", "route 0.1 udp 127.0.0.1\n", "lokal 0.250.0\n"}) {
        ExpectFinding(ScanRoutingText(noLocal, "finsgw.conf").findings,
                      {"", 0, Severity::PROBLEM, "no 'local NET.NODE.UNIT' line", "add the line local"});
    }
    ExpectFinding(ScanRoutingText("local 0.250\n", "finsgw.conf").findings,
                  {"", 1, Severity::PROBLEM, "bad local address '0.250'", "for example local 0.250.0"});
    // A local line and a well-formed route are enough for the gateway to take the file.
    EXPECT_TRUE(ScanRoutingText("local 0.250.0\nroute 0.1 udp 10.0.0.1\n", "f").accepted);
}

TEST(CrossCheck, StationsWithoutARouteAndRoutesWithoutAStation) {
    // Station 01 has its route, 02 has none, 03 has an address that is not NET.NODE.UNIT, and 04's
    // route is refused on its own line.
    StationFileScan stations = Scan("01=0.1.0\n02=0.2.0\n03=abc\n04=0.4.0\n");
    RoutingFileScan routing = ScanRoutingText(
        "local 0.250.0\nroute 0.1 udp 10.0.0.1\nroute 0.9 tcp 10.0.0.9\nroute 0.4 udpp 10.0.0.4\n", "finsgw.conf");
    std::vector<ConfigFinding> findings = CrossCheck(stations, routing);
    ExpectFinding(findings, {"", 2, Severity::PROBLEM, "station 02 (0.2.0) has no route", "route 0.2 udp 10.0.0.2"});
    ExpectFinding(findings, {"", 3, Severity::WARNING, "route 0.9 is used by no station", "05=0.9.0"});
    EXPECT_EQ(findings.size(), 2u) << "no route for a bad address, none for a route refused on its own line";
}

// What check finds in the two files alone, without asking a controller.
std::vector<ConfigFinding> FindingsOf(const std::string &stationText, const std::string &routingText) {
    StationFileScan stations = Scan(stationText);
    RoutingFileScan routing = ScanRoutingText(routingText, "finsgw.conf");
    std::vector<ConfigFinding> findings = stations.findings;
    // UnresolvedHosts fills this set as well as returning findings; only the findings are kept
    // here.
    std::set<int> unresolved;
    for (const std::vector<ConfigFinding> &more :
         {routing.findings, CrossCheck(stations, routing), UnresolvedHosts(stations, routing, &unresolved)}) {
        findings.insert(findings.end(), more.begin(), more.end());
    }
    return findings;
}

// Runs the gateway's own parser over the text and keeps only what it refuses; the table it builds
// is dropped.
std::vector<finsgw::RoutingProblem> GatewayProblems(const std::string &text) {
    std::istringstream in(text);
    finsgw::RoutingTable table;
    std::vector<finsgw::RoutingProblem> problems;
    finsgw::ParseRoutingText(in, "finsgw.conf", &table, &problems);
    return problems;
}

// Every line a fix names is one of its edits; each edit of the routing file
// is taken by the gateway's parser where it stands, each of the station file
// read by the driver's rules as written; a fix of one edit puts its finding
// right. Returns the number of edits tried.
size_t ExpectFixesTaken(const std::vector<ConfigFinding> &findings, const std::string &stationText,
                        const std::string &routingText) {
    // Matches a routing line as a fix spells it: a route with net, node, transport and a host
    // ending before a space, comma, semicolon or parenthesis, or a local line with an optional
    // bind port.
    static const std::regex ROUTING_LINE(R"(route \d+\.\d+ (udp|tcp) [^ ,;()]+|local \d+\.\d+\.\d+( bind \d+)?)");
    size_t tried = 0;
    for (const ConfigFinding &finding : findings) {
        SCOPED_TRACE(WhereText(finding) + ": " + finding.what + " / fix: " + finding.fix);
        for (std::sregex_iterator named(finding.fix.begin(), finding.fix.end(), ROUTING_LINE), end; named != end;
             ++named) {
            // Each such line found in the fix's prose must be written, word for word, by one of
            // the finding's edits, and none may route to node 0.0.
            bool isEdit = std::any_of(finding.edits.begin(), finding.edits.end(),
                                      [&named](const LineEdit &edit) { return edit.text == named->str(); });
            EXPECT_TRUE(isEdit) << "the fix names " << named->str() << " but does not write it";
            EXPECT_EQ(named->str().find("route 0.0 "), std::string::npos);
        }
        for (const LineEdit &edit : finding.edits) {
            ++tried;
            SCOPED_TRACE(std::string(EditKindName(edit.kind)) + " '" + edit.text + "' in " + edit.file);
            // The converse: each edit's text must appear in the fix, so the reader is told every
            // line that gets written.
            EXPECT_NE(finding.fix.find(edit.text), std::string::npos) << "the fix tells the line it writes";
            bool routingFile = edit.file == "finsgw.conf";
            std::vector<std::string> before = LinesOf(routingFile ? routingText : stationText);
            std::vector<std::string> after = Edited(before, edit);
            if (routingFile) {
                int written = edit.kind == EditKind::ADD ? static_cast<int>(after.size()) : edit.line;
                std::vector<finsgw::RoutingProblem> problems = GatewayProblems(TextOf(after));
                for (const finsgw::RoutingProblem &problem : problems) {
                    // No gateway problem may sit on the written line, except after a REMOVE, where
                    // another line now holds that number; nor may the edit leave more problems
                    // than the file had.
                    EXPECT_TRUE(edit.kind == EditKind::REMOVE || problem.line != written) << problem.text;
                }
                EXPECT_LE(problems.size(), GatewayProblems(routingText).size());
            } else if (edit.kind != EditKind::REMOVE) {
                StationFileScan scan = Scan(TextOf(after));
                // A station edit reads NN=VALUE, so for 04=0.9.7 station 4 must afterwards have
                // address 0.9.7, and for 02=CS1 station 2 must be marked CS1.
                int station = std::stoi(edit.text.substr(0, 2));
                std::string value = edit.text.substr(3);
                EXPECT_TRUE(value == "CS1" ? scan.stations[station].cs1 : scan.stations[station].address == value);
            }
            // For a finding with a single edit, both files are scanned again with that edit made,
            // and fewer findings with the same text must remain.
            if (finding.edits.size() == 1) {
                auto alike = [&finding](const ConfigFinding &other) { return other.what == finding.what; };
                std::vector<ConfigFinding> again =
                    FindingsOf(routingFile ? stationText : TextOf(after), routingFile ? TextOf(after) : routingText);
                EXPECT_LT(std::count_if(again.begin(), again.end(), alike),
                          std::count_if(findings.begin(), findings.end(), alike))
                    << "the fix leaves the finding";
            }
        }
    }
    return tried;
}

TEST(Fixes, EveryLineAFixWritesIsTakenWhereItStands) {
    // Each folder pairs a station file and a routing file with the least number of edits their
    // fixes must write.
    struct Folder {
        const char *name;
        const char *stationFile;
        const char *routingFile;
        size_t edits; // at least
    } folders[] = {
        {"stations without a route, a route without a station", "01=0.1.0\n02=0.2.0\n03=0.0.0\n04=0.255.0\n",
         "local 0.250.0\nroute 0.1 udp 10.0.0.1\nroute 0.9 udp 10.0.0.9\n", 3},
        {"lines the gateway refuses", "01=0.1.0\n02=0.2.0\n03=0.3.0\n04=0.4.0\n05=0.5.0\n",
         "local 0.250.0\nroute 0.1 udpp 10.0.0.1\nlocl 0.3.0\nroute 0.2 tcp 10.0.0.2:96OO\nroute 0.3 udp 10.0.0.3\n"
         "route 0.3 tcp 10.0.0.3\nlocal 0.251.0\nroute 0.x udp 10.0.0.7\nroute 0.4\nroute 0.5 UDP 10.0.0.5 x\n"
         "local 0.250\n",
         8},
        {"a bad line for a node that has a route", "01=0.1.0\n",
         "local 0.250.0\nroute 0.1 udp 10.0.0.1\nroute 0.1 udpp 10.0.0.1\n", 1},
        {"no local line", "01=0.1.0\n", "route 0.1 udp 10.0.0.1\n", 1},
        {"a mistyped local line alone", "01=0.1.0\n", "locl 0.250.0\nroute 0.1 udp 10.0.0.1\n", 2},
        {"this host on a station's node", "01=0.1.0\n02=0.250.0\n",
         "local 0.1.0 bind 9600\nroute 0.1 udp 10.0.0.1\nroute 0.250 udp 10.0.0.250\n", 1},
        {"a host that does not resolve", "01=0.1.0\n02=0.2.0\n",
         "local 0.250.0\nroute 0.1 udp 10.0.0.1\nroute 0.2 tcp 127.0.0.300:9601\n", 1},
    };
    for (const Folder &folder : folders) {
        SCOPED_TRACE(folder.name);
        std::vector<ConfigFinding> findings = FindingsOf(folder.stationFile, folder.routingFile);
        EXPECT_GE(ExpectFixesTaken(findings, folder.stationFile, folder.routingFile), folder.edits);
    }
}

TEST(Fixes, FromWhatTheControllersSaid) {
    const std::string stationText = "01=0.1.0\n02=0.2.0\n02=CS1\n03=0.3.0\n04=0.4.7\n";
    const std::string routingText = "local 0.250.0\nroute 0.1 udp 10.0.0.1\nroute 0.2 udp 10.0.0.2\n"
                                    "route 0.3 tcp 10.0.0.3:9600\nroute 0.4 tcp 10.0.0.4\n";
    StationFileScan stations = Scan(stationText);
    RoutingFileScan routing = ScanRoutingText(routingText, "finsgw.conf");
    // Builds the check as though the station's controller had answered with the given model; a
    // nonzero serverNode also gives it a link reporting that node as the server.
    auto checkOf = [&](int station, const char *model, int serverNode) {
        StationCheck check;
        check.station = station;
        check.entry = stations.stations[station];
        uint8_t address[3];
        // ParseDottedBytes fills net, node and unit, and the first two look up the route, which
        // each of stations 1 to 4 has in routingText.
        finsgw::ParseDottedBytes(check.entry.address, address, 3);
        check.route = *finsgw::FindRoute(routing.table, address[0], address[1]);
        check.probe.opened = check.probe.answered = true;
        check.probe.model = model;
        if (serverNode != 0) {
            GwUnitLink link{};
            link.nodesAnswered = 1;
            link.clientNode = 2;
            link.serverNode = static_cast<uint32_t>(serverNode);
            check.probe.link = link;
        }
        return check;
    };
    std::vector<ConfigFinding> findings;
    // Station 1 is CS-style without CS1, station 2 a CV model marked CS1, station 3 reports node 1
    // though its route is 0.3, and station 4 reports node 9 though its route is 0.4.
    for (StationCheck check : {checkOf(1, "CJ2M-CPU31", 0), checkOf(2, "CV1000-CPU01-EV1", 0),
                               checkOf(3, "CS1H-CPU67H", 1), checkOf(4, "CS1H-CPU67H", 9)}) {
        CheckServerNode(check, stations, routing, findings);
        CheckSeries(check, stations, findings);
    }
    ExpectFinding(findings, {"", 1, Severity::WARNING,
                             "station 01 (0.1.0) is a CJ2M-CPU31, a CS-style controller, but has no line 01=CS1: "
                             "the driver sends it the area codes of the CV series, and it refuses IR, IO, LR, HR, "
                             "AR, TS, TV and E0 to EF with end code 1101 (DM and EM work)",
                             "add the line 01=CS1 to kelOMR01.int"});
    ExpectFinding(findings, {"", 3, Severity::WARNING,
                             "station 02 (0.2.0) is marked CS1, but is a CV1000-CPU01-EV1, a CV or C-series "
                             "controller: the driver sends it the area codes of the CS series",
                             "remove the line 02=CS1 (line 3)"});
    ExpectFinding(findings, {"", 4, Severity::PROBLEM, "is node 0.1, not node 0.3",
                             "(route 0.1, line 2, leads to node 0.1 already)"});
    // For station 4 the fix moves both sides to node 9: the route line keeps its host and gets
    // port 9600, and the station keeps unit 7.
    ExpectFinding(findings, {"", 5, Severity::PROBLEM, "is node 0.9, not node 0.4",
                             "make this line route 0.9 tcp 10.0.0.4:9600 and the station's line 04=0.9.7"});
    // The four named plus CS-style warnings for stations 3 and 4, whose CS1H models have no CS1
    // line, make six.
    EXPECT_EQ(findings.size(), 6u) << "a warning for each CS-style station without CS1";
    EXPECT_GE(ExpectFixesTaken(findings, stationText, routingText), 4u);
}

TEST(SeriesOfModel, TheModelsOfEachSetOfAreaCodes) {
    const std::pair<const char *, ControllerSeries> models[] = {
        {"CS1H-CPU67H", ControllerSeries::CS},
        {"CJ2M-CPU31", ControllerSeries::CS},
        {"CJ1M-CPU13", ControllerSeries::CS},
        {"CP1L-EM40DT-D", ControllerSeries::CS},
        {"NJ501-1500", ControllerSeries::CS},
        {"NX102-9000", ControllerSeries::CS},
        {"CV1000-CPU01-EV1", ControllerSeries::CLASSIC},
        {"CVM1-CPU21-EV2", ControllerSeries::CLASSIC},
        {"C200HX-CPU64", ControllerSeries::CLASSIC},
        {"CPM2A-40CDR", ControllerSeries::CLASSIC},
        {"CQM1H-CPU61", ControllerSeries::CLASSIC},
        {"", ControllerSeries::UNKNOWN},
        {"FQM1-CM002", ControllerSeries::UNKNOWN},
    };
    // Neither an empty model nor FQM1-CM002 maps to a series.
    for (const auto &[model, series] : models) {
        EXPECT_EQ(SeriesOfModel(model), series) << model;
    }
}

TEST(CheckTable, FitsTheTerminalAndTellsACutRouteInFull) {
    CheckResult result;
    result.folder = "/srv/scada/omron/line-4/instances/press";
    result.findings.push_back({Severity::PROBLEM, "finsgw.conf", 2,
                               "unknown transport 'udpp' (want udp or tcp), and a long text that must wrap onto "
                               "the lines below it at the terminal's width",
                               "write route NET.NODE udp|tcp HOST[:PORT], for example route 0.10 udp 192.168.250.10"});
    StationCheck check;
    check.station = 1;
    check.entry.address = "0.10.0";
    // The route to node 0.10 has a host long enough that at narrow widths the route column must be
    // cut.
    check.route = finsgw::Route{0, 10, finsgw::TransportKind::TCP, "plc-press-line-4.factory.internal", 9600, 3};
    check.probe.opened = check.probe.answered = true;
    check.probe.model = "CV1000-CPU01-EV1";
    check.probe.version = "V2.0";
    check.probe.roundTripMs = 12.5;
    check.probe.status = ControllerStatus{0x01, 0x02, 0, 0x0040, ""};
    result.stations.push_back(check);
    // At each width no line of the table may be wider than the terminal, and model, status and
    // round trip stay visible.
    for (size_t columns : {80u, 100u, 120u}) {
        SCOPED_TRACE(columns);
        std::string table = CheckTable(result, columns);
        EXPECT_LE(WidestLine(table), columns) << table;
        EXPECT_NE(table.find("CV1000-CPU01-EV1"), std::string::npos) << table;
        EXPECT_NE(table.find("monitor  non-fatal"), std::string::npos) << table;
        EXPECT_NE(table.find("12.5 ms"), std::string::npos) << table;
        // The uncut route shows as host:port followed by two column spaces; it needs 108 columns,
        // so 80 and 100 cut it and 120 does not.
        bool cut = table.find("tcp plc-press-line-4.factory.internal:9600  ") == std::string::npos;
        EXPECT_EQ(cut, columns < 108u) << "the table needs 108 columns uncut\n" << table;
        // A cut route is told in full on an indented line of its own after the row, and only when
        // cut.
        EXPECT_EQ(table.find("\n    route tcp plc-press-line-4.factory.internal:9600\n") != std::string::npos, cut)
            << table;
    }
}

} // namespace
} // namespace kelomr
