// The routing file: what it accepts, and the file:line message for each way
// a line can be wrong.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tests/gateway/gateway_fixture.h"

namespace {

using RoutingTest = GatewayTest;

// Pairs the contents of a routing file with the error text expected after the path and a colon.
struct BadFile {
    const char *contents;
    const char *message; // after "FILE:"
};

// Each entry breaks exactly one rule. The line number counts every line from 1, and the bad word
// is quoted as it was written.
const BadFile BAD_FILES[] = {
    {"rout 0.1 udp 127.0.0.1\n", "1: unknown keyword 'rout' (want local or route)"},
    {"local 0.9.0\nroute 0.1 udpx 127.0.0.1\n", "2: unknown transport 'udpx' (want udp or tcp)"},
    {"local 0.9.0\nroute 0.1 UDP 127.0.0.1\n", "2: unknown transport 'UDP' (want udp or tcp)"},
    {"local 0.300.0\n", "1: bad local address '0.300.0' (want NET.NODE.UNIT, numbers 0 to 255)"},
    {"local 0.9\n", "1: bad local address '0.9' (want NET.NODE.UNIT, numbers 0 to 255)"},
    {"local\n", "1: 'local' wants NET.NODE.UNIT [bind PORT]"},
    {"local 0.9.0 bind\n", "1: 'local' wants NET.NODE.UNIT [bind PORT]"},
    {"local 0.9.0 bind 0\n", "1: bad port '0' (want 1 to 65535)"},
    {"local 0.9.0 bind 65536\n", "1: bad port '65536' (want 1 to 65535)"},
    {"local 0.9.0 port 9600\n", "1: unknown option 'port' (want bind PORT)"},
    {"local 0.9.0\nlocal 0.8.0\n", "2: second 'local' line (the first is line 1)"},
    {"local 0.9.0\nroute 0.1 udp\n", "2: 'route' wants NET.NODE udp|tcp HOST[:PORT]"},
    {"local 0.9.0\nroute 0.1 udp 127.0.0.1 9600\n", "2: 'route' wants NET.NODE udp|tcp HOST[:PORT]"},
    {"local 0.9.0\nroute 0.1.0 udp 127.0.0.1\n", "2: bad FINS node '0.1.0' (want NET.NODE, numbers 0 to 255)"},
    {"local 0.9.0\nroute 0.256 udp 127.0.0.1\n", "2: bad FINS node '0.256' (want NET.NODE, numbers 0 to 255)"},
    {"local 0.9.0\nroute 0.1 tcp 127.0.0.1:0\n", "2: bad port in '127.0.0.1:0' (want 1 to 65535)"},
    {"local 0.9.0\nroute 0.1 tcp 127.0.0.1:96x\n", "2: bad port in '127.0.0.1:96x' (want 1 to 65535)"},
    {"local 0.9.0\nroute 0.1 tcp 127.0.0.1:\n", "2: bad port in '127.0.0.1:' (want 1 to 65535)"},
    {"local 0.9.0\nroute 0.1 tcp :9600\n", "2: bad HOST[:PORT] ':9600'"},
    {"local 0.9.0\nroute 0.1 tcp ::1:9600\n", "2: bad HOST[:PORT] '::1:9600'"},
    {"local 0.9.0\nroute 0.1 tcp plc\x01one\n", "2: bad HOST[:PORT] 'plc?one'"},
    {"local 0.9.0\nroute 0.1 udp 127.0.0.1\nroute 0.1 tcp 127.0.0.1\n",
     "3: second route to FINS node 0.1 (the first is line 2)"},
    // Comments and blank lines count in the line numbers.
    {"# gateway\n\nlocal 0.9.0 # this host\n\troute 0.1 udp 127.0.0.1 # PLC\nbogus\n",
     "5: unknown keyword 'bogus' (want local or route)"},
    {"local 0.9.0\n\x01\x02\xff junk\n", "2: unknown keyword '??"
                                         "?' (want local or route)"},
    {"local 0.9.0\nroute 0.1 udp a b c d e f g h\n", "2: too many words"},
};

// errno is set to 0 first, so that an EINVAL left over from an earlier call cannot make the check
// pass. The whole error text is compared, path included.
TEST_F(RoutingTest, BadLineIsRefusedWithFileAndLine) {
    for (const BadFile &bad : BAD_FILES) {
        SCOPED_TRACE(bad.contents);
        errno = 0;
        EXPECT_EQ(LoadRouting(bad.contents), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::string(GwLastErrorText()), FilePath() + ":" + bad.message);
    }
}

// A 1000-character keyword shows up in the message as its first 40 characters followed by "...".
TEST_F(RoutingTest, LongWordIsCutInTheMessage) {
    EXPECT_EQ(LoadRouting(std::string(1000, 'x') + "\n"), -1);
    EXPECT_EQ(std::string(GwLastErrorText()),
              FilePath() + ":1: unknown keyword '" + std::string(40, 'x') + "...' (want local or route)");
}

// The empty file, the file with only a comment and the file with only a route all give the same
// message, which has no line number after the path.
TEST_F(RoutingTest, FileWithoutLocalLineIsRefused) {
    for (const char *contents : {"", "# nothing\n", "route 0.1 udp 127.0.0.1\n"}) {
        SCOPED_TRACE(contents);
        EXPECT_EQ(LoadRouting(contents), -1);
        EXPECT_EQ(std::string(GwLastErrorText()),
                  FilePath() + ": no 'local NET.NODE.UNIT' line giving this host's FINS address");
    }
}

// A missing file sets ENOENT and names the path, and GwOpenUnit then also fails. Pointing the
// variable at a directory gives EISDIR instead.
TEST_F(RoutingTest, UnreadableFileIsNamed) {
    setenv("FINSGW_CONFIG", (directory_ + "/absent.conf").c_str(), 1);
    errno = 0;
    EXPECT_EQ(GwOpenService(1, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(std::string(GwLastErrorText()),
              "cannot read routing file " + directory_ + "/absent.conf: no such file or directory");
    EXPECT_EQ(GwOpenUnit("0.1.0"), 0u);
    setenv("FINSGW_CONFIG", directory_.c_str(), 1);
    errno = 0;
    EXPECT_EQ(GwOpenService(1, 0), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(std::string(GwLastErrorText()), "cannot read routing file " + directory_ + ": is a directory");
}

TEST_F(RoutingTest, GoodFileWithCommentsTabsAndCarriageReturnsRoutesBothKinds) {
    ASSERT_EQ(LoadRouting("# plant gateway\r\n"
                          "local\t0.9.0\tbind 9600 # our address\r\n"
                          "\r\n"
                          "route 0.1 udp 127.0.0.1\r\n"
                          "route 0.2 tcp 127.0.0.1:9601\r\n"
                          "route 255.255 tcp 127.0.0.1:65535\n"),
              0)
        << GwLastErrorText();
    // Only TCP units are opened: port 9600 may be taken on a test machine.
    EXPECT_NE(Open("0.2.0"), 0u) << GwLastErrorText();
    // Unit 255 opens on node 255.255, since the route names only the node.
    EXPECT_NE(Open("255.255.255"), 0u) << GwLastErrorText();
}

// A route matches only when both the network and the node match: 0.5.0 shares only the node number
// with a route, 1.1.0 shares only the network, and 2.5.0 shares neither.
TEST_F(RoutingTest, NodeWithoutRouteCannotBeOpened) {
    UseRoutes(UdpRoute("0.1", 9600) + UdpRoute("1.5", 9600));
    for (const char *station : {"0.5.0", "1.1.0", "2.5.0"}) {
        SCOPED_TRACE(station);
        errno = 0;
        EXPECT_EQ(Open(station), 0u);
        EXPECT_EQ(errno, EHOSTUNREACH);
        // The node is the station cut at its last dot; for example, "1.1.0" gives "1.1".
        std::string node(station, std::string(station).rfind('.'));
        EXPECT_EQ(std::string(GwLastErrorText()), "no route to FINS node " + node + " in " + FilePath());
    }
    EXPECT_NE(Open("0.1.7"), 0u) << "any unit of a routed node";
}

// GwOpenService fails while the file is absent; once the file exists and the variable names it,
// GwOpenUnit reads it on its own.
TEST_F(RoutingTest, OpenUnitReadsTheFileWhenTheServiceHadNone) {
    setenv("FINSGW_CONFIG", (directory_ + "/absent.conf").c_str(), 1);
    ASSERT_EQ(GwOpenService(1, 0), -1);
    WriteRouting("local 0.9.0\n" + UdpRoute("0.1", 9600));
    setenv("FINSGW_CONFIG", FilePath().c_str(), 1);
    EXPECT_NE(Open("0.1.0"), 0u) << GwLastErrorText();
}

// Each load replaces all routes, so after the second load 0.1.0 no longer opens.
TEST_F(RoutingTest, OpenServiceReadsTheFileAgain) {
    UseRoutes(UdpRoute("0.1", 9600));
    EXPECT_EQ(Open("0.2.0"), 0u);
    UseRoutes(UdpRoute("0.2", 9600));
    EXPECT_NE(Open("0.2.0"), 0u) << GwLastErrorText();
    EXPECT_EQ(Open("0.1.0"), 0u);
}

// Both gateway calls run inside directory_, and the earlier directory is restored before their
// results are checked, so a failed check does not leave the process in the temporary folder.
TEST_F(RoutingTest, WithoutVariableTheFileInTheCurrentDirectoryIsRead) {
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    WriteRouting("local 0.9.0\n" + UdpRoute("0.3", 9600));
    unsetenv("FINSGW_CONFIG");
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    int32_t result = GwOpenService(1, 0);
    std::string text = GwLastErrorText();
    GwUnitHandle unit = Open("0.3.0");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 0) << text;
    EXPECT_NE(unit, 0u);
}

// Formats bytes 6 to 8 of the last frame the peer read as hex, for example "01 FA 03".
std::string SourceOfLastFrame(ScriptedPeer &peer) {
    const std::vector<Bytes> frames = peer.Frames();
    return frames.empty() ? "no frame" : Hex(Bytes(frames.back().begin() + 6, frames.back().begin() + 9));
}

// Two instances of a host started in folders whose files give this host
// different FINS addresses: the routing file is read again for the second,
// and each unit still sends as the host its own file named, and takes the
// answers addressed to that. Over FINS/TCP the node is the one the server
// assigned (0x23); network and unit come from the file.
TEST_F(RoutingTest, EachUnitSendsFromTheAddressOfTheFileItWasOpenedWith) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        auto answer = [](const Bytes &request, size_t) {
            return std::vector<Bytes>{ResponseTo(request, 0, WORD_1234)};
        };
        ScriptedPeer firstPeer(tcp, 1, answer);
        ScriptedPeer secondPeer(tcp, 2, answer);
        const std::string routes = firstPeer.Route() + secondPeer.Route();
        // The second load happens after the first unit is open, so the two units were opened under
        // different files.
        ASSERT_EQ(LoadRouting("local 1.250.3\n" + routes), 0) << GwLastErrorText();
        GwUnitHandle first = Open("0.1.0");
        ASSERT_EQ(LoadRouting("local 2.251.4\n" + routes), 0) << GwLastErrorText();
        GwUnitHandle second = Open("0.2.0");

        ExpectWord(first);
        // Over UDP, local 1.250.3 is sent as 01 FA 03; over TCP, the node byte is the assigned
        // 0x23 while the network and unit still come from the file.
        EXPECT_EQ(SourceOfLastFrame(firstPeer), tcp ? "01 23 03" : "01 FA 03");
        Exchange other = Run(second, {0, 2, 0});
        ASSERT_EQ(other.result, 6) << other.errorText;
        EXPECT_EQ(SourceOfLastFrame(secondPeer), tcp ? "02 23 04" : "02 FB 04");
        // Closing both units lets the next transport start with fresh units and peers.
        GwCloseUnit(first);
        GwCloseUnit(second);
    }
}

} // namespace
