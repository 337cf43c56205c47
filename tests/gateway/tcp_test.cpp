// FINS/TCP: the node address exchange, the assigned node as source, message
// reassembly, the server's error codes, time-outs and reconnecting.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/gateway/gateway_fixture.h"

namespace {

using TcpTest = GatewayTest;

constexpr uint8_t ASSIGNED_NODE = 0x23;
constexpr uint8_t SERVER_NODE = 1;
// 200 ms; the error texts checked at 488 and 501 spell out "200 ms", so changing this value means
// changing those strings too.
constexpr int32_t SHORT_TIMEOUT_MS = 200;

// Ignores the request and its index, so every node address request, on every connection, gets the
// same single answer.
std::vector<Bytes> AssignNode(const Bytes &, size_t) {
    return {NodeAnswer(ASSIGNED_NODE, SERVER_NODE)};
}

// Answers each frame with one chunk holding a response with end code 0 and WORD_1234 as data,
// wrapped by TcpFrame; with one chunk, the message arrives in a single write.
std::vector<Bytes> AnswerWord(const Bytes &frame, size_t) {
    return {TcpFrame(ResponseTo(frame, 0, WORD_1234))};
}

// The baseline script: most tests copy it and replace one callback, so everything else keeps
// answering normally.
TcpScript Controller() {
    TcpScript script;
    script.onNodeRequest = AssignNode;
    script.onFrame = AnswerWord;
    return script;
}

// A controller that answers the first frame with these chunks (none: no
// answer) and every later one with the word.
TcpScript FirstAnsweredWith(const std::vector<Bytes> &first) {
    TcpScript script = Controller();
    // The lambda captures first by value because it is stored in the returned script and called
    // after this function has returned; a reference to the parameter would dangle. Index 0 is the
    // first frame on the peer, and an empty vector sends nothing back.
    script.onFrame = [first](const Bytes &frame, size_t index) {
        return index == 0 ? first : AnswerWord(frame, index);
    };
    return script;
}

class TcpUnitTest : public TcpTest {
  protected:
    // Opens unit 0.1.0 through a route 0.1 that points at this peer's port on the loopback host.
    GwUnitHandle OpenTo(const TcpPeer &peer) { return OpenUnit010(TcpRoute("0.1", peer.Port())); }
};

TEST_F(TcpUnitTest, HandshakeAsksForAnAssignedNodeAndUsesItAsSource) {
    TcpPeer peer(Controller());
    GwUnitHandle unit = OpenTo(peer);
    ExpectWord(unit);
    ASSERT_EQ(peer.NodeRequests().size(), 1u);
    // The exact bytes of the node address request; any change in how the client asks breaks this
    // comparison.
    EXPECT_EQ(Hex(peer.NodeRequests()[0]), "46 49 4E 53 00 00 00 0C 00 00 00 00 00 00 00 00 00 00 00 00");
    ASSERT_EQ(peer.Frames().size(), 1u);
    // Only the first 9 header bytes are compared, which excludes the service id. The source node
    // byte is 23 (ASSIGNED_NODE), where the UDP test sees 09, the local node, in the same
    // position.
    EXPECT_EQ(Hex(Prefix(peer.Frames()[0], 9)), "80 00 02 00 01 00 00 23 00");
    GwCounters counters = Counters(unit);
    EXPECT_EQ(counters.sent, 1u);
    EXPECT_EQ(counters.received, 1u);
    // The second exchange runs on the same connection with no new node request, so Connections
    // stays at 1 and NodeRequests at 1.
    ExpectWord(unit);
    EXPECT_EQ(peer.Connections(), 1u) << "the connection is kept";
}

// On the local network the FINS/TCP server is the controller the frame
// reaches: a server of another node than the route's gets no frame, while a
// remote network's destination goes as sent, to be relayed.
TEST_F(TcpUnitTest, LocalRouteMustNameTheServersNode) {
    TcpScript script = Controller();
    // The server reports node 5 while the route names node 1, so frames to 0.1.0 must not go out.
    script.onNodeRequest = [](const Bytes &, size_t) { return std::vector<Bytes>{NodeAnswer(ASSIGNED_NODE, 5)}; };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    // The refusal is checked twice to show that the second attempt neither slips a frame through
    // nor changes the error; 339 and 340 then confirm that nothing reached the peer and nothing
    // was counted as sent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Exchange got = Run(unit, TO_0_1_0);
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, EHOSTUNREACH);
        EXPECT_EQ(got.errorText,
                  "route 0.1 tcp 127.0.0.1:" + std::to_string(peer.Port()) + ": the FINS/TCP server there is node 0.5");
    }
    EXPECT_TRUE(peer.Frames().empty());
    EXPECT_EQ(Counters(unit).sent, 0u);

    // The same server, now reached through a route for network 3: a remote destination is not
    // checked against the server's node 5.
    UseRoutes(TcpRoute("3.7", peer.Port()));
    GwUnitHandle remote = Open("3.7.0");
    ASSERT_EQ(Run(remote, {3, 7, 0}).result, 6);
    ASSERT_EQ(peer.Frames().size(), 1u);
    // Destination 03 07 00 is kept as sent, and the source is still the assigned node 23.
    EXPECT_EQ(Hex(Prefix(peer.Frames()[0], 9)), "80 00 02 03 07 00 00 23 00");
}

TEST_F(TcpUnitTest, UnitInfoTellsTheNodesOfTheLastHandshakeEvenARefusedOne) {
    struct Case {
        Bytes answer;
        bool exchanges;
        uint32_t client;
        uint32_t server;
    };
    // The third case's client node 300 does not fit a FINS node byte, yet GwUnitInfo still reports
    // it, because the fields are 32-bit.
    const Case cases[] = {
        {NodeAnswer(ASSIGNED_NODE, SERVER_NODE), true, ASSIGNED_NODE, SERVER_NODE},
        {NodeAnswer(ASSIGNED_NODE, 5), false, ASSIGNED_NODE, 5}, // another node's server: refused, still told
        {NodeAnswer(300, SERVER_NODE), false, 300, SERVER_NODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.answer));
        TcpScript script = Controller();
        script.onNodeRequest = [&c](const Bytes &, size_t) { return std::vector<Bytes>{c.answer}; };
        TcpPeer peer(script);
        GwUnitHandle unit = OpenTo(peer);
        GwUnitLink link{};
        ASSERT_EQ(GwUnitInfo(unit, &link), 0) << GwLastErrorText();
        EXPECT_EQ(link.transport, GW_TRANSPORT_TCP);
        EXPECT_EQ(std::string(link.host), "127.0.0.1");
        EXPECT_EQ(link.port, peer.Port());
        // The handshake is deferred until the first send, so before Run no nodes have been
        // answered.
        EXPECT_EQ(link.nodesAnswered, 0) << "nothing is asked before the first send";
        EXPECT_EQ(Run(unit, TO_0_1_0).result >= 0, c.exchanges);
        ASSERT_EQ(GwUnitInfo(unit, &link), 0);
        EXPECT_EQ(link.nodesAnswered, 1);
        EXPECT_EQ(link.clientNode, c.client);
        EXPECT_EQ(link.serverNode, c.server);
        GwCloseUnit(unit);
    }
}

TEST_F(TcpUnitTest, FramesSplitAcrossReadsAreReassembled) {
    TcpScript script = Controller();
    script.onNodeRequest = [](const Bytes &, size_t) {
        Bytes answer = NodeAnswer(ASSIGNED_NODE, SERVER_NODE);
        // The node answer is split after 3 bytes, so even the opening mark arrives in two pieces.
        return std::vector<Bytes>{Prefix(answer, 3), Bytes(answer.begin() + 3, answer.end())};
    };
    script.onFrame = [](const Bytes &frame, size_t) {
        Bytes message = TcpFrame(ResponseTo(frame, 0, WORD_1234));
        // The message is split into three pieces at offsets 6 and 20, giving three reads, which
        // ChunksReadApart confirms.
        return std::vector<Bytes>{Prefix(message, 6), Bytes(message.begin() + 6, message.begin() + 20),
                                  Bytes(message.begin() + 20, message.end())};
    };
    TcpPeer peer(script);
    ExpectWord(OpenTo(peer));
    EXPECT_EQ(peer.ChunksReadApart(), 3u) << "each chunk after the first came in a read of its own";
}

TEST_F(TcpUnitTest, SeveralMessagesInOneReadAreTakenInTurn) {
    TcpScript script = Controller();
    script.onFrame = [](const Bytes &frame, size_t) {
        // The service id is decremented, so this response belongs to an earlier command and must
        // be skipped.
        Bytes stale = ResponseTo(frame, 0, {0xDE, 0xAD});
        stale[9] = static_cast<uint8_t>(stale[9] - 1);
        // A message of type 6 with no data, placed between the two frames. It is not an answer, so
        // together with the stale frame it makes the two discards at 410.
        Bytes confirmation = TcpMessage(6, 0, {});
        return std::vector<Bytes>{
            Concat(Concat(TcpFrame(stale), confirmation), TcpFrame(ResponseTo(frame, 0, WORD_1234)))};
    };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    ExpectWord(unit);
    EXPECT_EQ(Counters(unit).discarded, 2u);
}

struct RefusedHandshake {
    uint32_t code;
    const char *text;
};

// The code is printed in hex without leading zeros (0x1). Codes without their own meaning, such as
// 0x77, get "unknown error".
const RefusedHandshake REFUSALS[] = {
    {0x20, "all connections are in use (FINS/TCP error 0x20)"},
    {0x21, "the node is already connected (FINS/TCP error 0x21)"},
    {0x23, "client node out of range (FINS/TCP error 0x23)"},
    {0x25, "no node address left to assign (FINS/TCP error 0x25)"},
    {0x01, "the message did not start with FINS (FINS/TCP error 0x1)"},
    {0x77, "unknown error (FINS/TCP error 0x77)"},
};

TEST_F(TcpUnitTest, ErrorCodeInTheHandshakeFailsWithItsMeaning) {
    for (const RefusedHandshake &refusal : REFUSALS) {
        SCOPED_TRACE(refusal.text);
        TcpScript script = Controller();
        script.onNodeRequest = [&refusal](const Bytes &, size_t) {
            // The same message type as a node answer (1), with 8 zero data bytes but a nonzero
            // error code.
            return std::vector<Bytes>{TcpMessage(1, refusal.code, Bytes(8, 0))};
        };
        TcpPeer peer(script);
        GwUnitHandle unit = OpenTo(peer);
        Exchange got = Run(unit, TO_0_1_0);
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, ECONNREFUSED);
        EXPECT_NE(got.errorText.find("the controller refused the connection: " + std::string(refusal.text)),
                  std::string::npos)
            << got.errorText;
        EXPECT_TRUE(peer.Frames().empty()) << "no frame before the handshake succeeded";
        GwCloseUnit(unit);
    }
}

struct BadNodeAnswer {
    Bytes answer;
    const char *text;
};

TEST_F(TcpUnitTest, BadNodeAnswersAreRefused) {
    // The client node must lie in 1 to 254 and differ from the server's node, and the server's
    // node must also lie in 1 to 254. The last two cases have the wrong length and the wrong
    // message type, and both get the generic text.
    const BadNodeAnswer answers[] = {
        {NodeAnswer(0, SERVER_NODE), "the FINS/TCP server assigned this client node 0 (want 1 to 254)"},
        {NodeAnswer(255, SERVER_NODE), "the FINS/TCP server assigned this client node 255 (want 1 to 254)"},
        {NodeAnswer(300, SERVER_NODE), "the FINS/TCP server assigned this client node 300 (want 1 to 254)"},
        {NodeAnswer(SERVER_NODE, SERVER_NODE), "the FINS/TCP server assigned this client its own node 1"},
        {NodeAnswer(ASSIGNED_NODE, 255), "the FINS/TCP server calls itself node 255 (want 1 to 254)"},
        {NodeAnswer(ASSIGNED_NODE, 0), "the FINS/TCP server calls itself node 0 (want 1 to 254)"},
        {TcpMessage(1, 0, {0, 0, 0, ASSIGNED_NODE}), "unexpected answer to the node address request"},
        {TcpMessage(2, 0, Bytes(14, 0)), "unexpected answer to the node address request"},
    };
    for (const BadNodeAnswer &bad : answers) {
        SCOPED_TRACE(Hex(bad.answer));
        TcpScript script = Controller();
        script.onNodeRequest = [&bad](const Bytes &, size_t) { return std::vector<Bytes>{bad.answer}; };
        TcpPeer peer(script);
        GwUnitHandle unit = OpenTo(peer);
        Exchange got = Run(unit, TO_0_1_0);
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, EPROTO) << got.errorText;
        EXPECT_NE(got.errorText.find(bad.text), std::string::npos) << got.errorText;
        EXPECT_TRUE(peer.Frames().empty());
        GwCloseUnit(unit);
    }
}

TEST_F(TcpUnitTest, SilentHandshakeGivesUpWithinTheTimeOut) {
    TcpScript script = Controller();
    // Without a node request handler the peer never answers the handshake, so the time-out covers
    // the handshake itself and counts as one time-out.
    script.onNodeRequest = nullptr;
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    Clock::time_point start = Clock::now();
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS);
    long elapsed = MillisecondsSince(start);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, ETIMEDOUT);
    EXPECT_NE(got.errorText.find("tcp): no answer to the node address request within 200 ms"), std::string::npos)
        << got.errorText;
    EXPECT_LT(elapsed, SHORT_TIMEOUT_MS + MARGIN_MS);
    EXPECT_EQ(Counters(unit).timeouts, 1u);
}

TEST_F(TcpUnitTest, SilentControllerTimesOutAndKeepsTheConnection) {
    // Only the first frame goes unanswered. The time-out keeps the connection, so ExpectWord
    // succeeds on it and Connections stays at 1.
    TcpPeer peer(FirstAnsweredWith({}));
    GwUnitHandle unit = OpenTo(peer);
    Clock::time_point start = Clock::now();
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, SHORT_TIMEOUT_MS);
    EXPECT_LT(MillisecondsSince(start), SHORT_TIMEOUT_MS + MARGIN_MS);
    EXPECT_EQ(got.error, ETIMEDOUT);
    EXPECT_EQ(got.errorText, "unit 0.1.0: no answer within 200 ms");
    ExpectWord(unit);
    EXPECT_EQ(peer.Connections(), 1u);
}

TEST_F(TcpUnitTest, NextSendReconnectsAfterThePeerClosed) {
    TcpScript script = Controller();
    // The peer closes after answering frame 0. WaitClosed makes sure the close has happened before
    // the next send, so that send must reconnect and redo the node exchange.
    script.closeAfter = [](size_t index) { return index == 0; };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    ExpectWord(unit);
    ASSERT_TRUE(peer.WaitClosed(1));
    ExpectWord(unit);
    EXPECT_EQ(peer.Connections(), 2u);
    EXPECT_EQ(peer.NodeRequests().size(), 2u) << "a fresh node address exchange on the new connection";
}

// A frame that finds the connection closed before any answer byte came goes
// once more, on a new connection; a connection made for the frame is not
// made again.
TEST_F(TcpUnitTest, ConnectionClosedOnAReusedConnectionIsMadeAgainForTheFrame) {
    TcpScript script = Controller();
    // Frame 1 gets no answer and the peer closes on it. This frame was sent on a connection reused
    // from frame 0, so it is sent again on a second connection: frame 0, frame 1 and its resend
    // make the 3 frames and 3 sends.
    script.onFrame = [](const Bytes &frame, size_t index) {
        return index == 1 ? std::vector<Bytes>{} : AnswerWord(frame, index);
    };
    script.closeAfter = [](size_t index) { return index == 1; };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    ExpectWord(unit);
    ExpectWord(unit);
    EXPECT_EQ(peer.Connections(), 2u);
    EXPECT_EQ(peer.Frames().size(), 3u) << "the frame the peer closed on went again";
    EXPECT_EQ(Counters(unit).sent, 3u);
}

TEST_F(TcpUnitTest, PeerClosingBeforeTheAnswerFailsTheAttemptOnly) {
    // Here the connection was opened for this very frame, so the close is not retried: the attempt
    // fails with ECONNRESET, and only the next exchange reconnects.
    TcpScript script = FirstAnsweredWith({});
    script.closeAfter = [](size_t index) { return index == 0; };
    TcpPeer peer(script);
    GwUnitHandle unit = OpenTo(peer);
    Exchange got = Run(unit, TO_0_1_0);
    EXPECT_EQ(got.error, ECONNRESET);
    EXPECT_NE(got.errorText.find("tcp): connection closed by the controller"), std::string::npos) << got.errorText;
    ExpectWord(unit);
}

struct Unreadable {
    const char *name;
    Bytes message;
};

TEST_F(TcpUnitTest, UnreadableStreamIsDroppedCountedAndReconnected) {
    // 0x40 in the top byte of the length field claims 0x40000000 = 1073741824 bytes. In the third
    // case the length of 4 is shorter than the 8 bytes of type and error code that follow it. In
    // each case the unit cannot tell where the next message starts, so it drops the connection,
    // counts one discard and reconnects on the next exchange.
    const Unreadable cases[] = {
        {"claimed gigabyte", {'F', 'I', 'N', 'S', 0x40, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
        {"one byte beyond the largest frame", TcpFrame(Bytes(2013, 0xC0))},
        {"length shorter than its fields", {'F', 'I', 'N', 'S', 0, 0, 0, 4, 0, 0, 0, 2}},
        {"no FINS mark", {'F', 'I', 'N', 'X', 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0}},
    };
    for (const Unreadable &bad : cases) {
        SCOPED_TRACE(bad.name);
        TcpPeer peer(FirstAnsweredWith({bad.message}));
        GwUnitHandle unit = OpenTo(peer);
        Exchange got = Run(unit, TO_0_1_0);
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error, EPROTO);
        EXPECT_NE(got.errorText.find("connection dropped"), std::string::npos) << got.errorText;
        EXPECT_EQ(Counters(unit).discarded, 1u);
        ExpectWord(unit);
        EXPECT_EQ(peer.Connections(), 2u);
        GwCloseUnit(unit);
    }
}

TEST_F(TcpUnitTest, ErrorCodeOnAFrameDropsTheConnection) {
    // A frame message (type 2) carrying error code 3 fails this exchange and drops the connection;
    // ExpectWord then succeeds on a new one.
    TcpPeer peer(FirstAnsweredWith({TcpMessage(2, 0x03, {})}));
    GwUnitHandle unit = OpenTo(peer);
    Exchange got = Run(unit, TO_0_1_0);
    EXPECT_EQ(got.error, EPROTO);
    EXPECT_NE(got.errorText.find("FINS/TCP error 0x3 (command not supported)"), std::string::npos) << got.errorText;
    ExpectWord(unit);
}

TEST_F(TcpTest, ClosedPortIsRefused) {
    // Nothing listens on this port, yet opening succeeds because connecting waits for the first
    // exchange. The 5000 ms time-out shows that the failure comes from the refusal, not from a
    // time-out.
    UseRoutes(TcpRoute("0.1", FreePort(SOCK_STREAM)));
    GwUnitHandle unit = Open("0.1.0");
    ASSERT_NE(unit, 0u) << "a unit whose controller is down can be opened";
    Exchange got = Run(unit, TO_0_1_0, READ_DM100, 5000);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.error, ECONNREFUSED);
    EXPECT_NE(got.errorText.find(" tcp): connection refused"), std::string::npos) << got.errorText;
}

} // namespace
