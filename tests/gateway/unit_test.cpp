// Unit handles, station texts, header composition and the checks every
// operation makes before it touches a unit.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tests/gateway/gateway_fixture.h"

namespace {

using UnitTest = GatewayTest;

// Pairs a name, used only in the failure trace, with a call that runs one unit operation on
// whatever handle it is given, so one loop can try every operation on every bad handle.
struct Operation {
    const char *name;
    std::function<int32_t(GwUnitHandle)> call;
};

// Arguments are otherwise in range, but GwReceive with no command sent would fail with EINVAL, so
// expecting EBADF from it requires the handle check to come first.
const Operation OPERATIONS[] = {
    {"GwSend",
     [](GwUnitHandle unit) {
         uint8_t header[20] = {};
         return GwSend(unit, header, READ_DM100.data(), 8);
     }},
    {"GwReceive",
     [](GwUnitHandle unit) {
         uint8_t header[20];
         uint8_t response[64];
         return GwReceive(unit, header, response, sizeof response, 10);
     }},
    {"GwCloseUnit", [](GwUnitHandle unit) { return GwCloseUnit(unit); }},
    {"GwUnitCounters",
     [](GwUnitHandle unit) {
         GwCounters counters;
         return GwUnitCounters(unit, &counters);
     }},
    {"GwUnitInfo",
     [](GwUnitHandle unit) {
         GwUnitLink link;
         return GwUnitInfo(unit, &link);
     }},
};

TEST_F(UnitTest, ZeroUnknownAndClosedHandlesAreRefused) {
    UseRoutes(UdpRoute("0.1", 9600));
    // Closed at once, this handle becomes a stale one that must be refused like an unknown one.
    GwUnitHandle closed = GwOpenUnit("0.1.0");
    ASSERT_NE(closed, 0u) << GwLastErrorText();
    ASSERT_EQ(GwCloseUnit(closed), 0);
    GwUnitHandle live = Open("0.1.0"); // takes the closed handle's slot again
    ASSERT_NE(live, 0u);
    // A reused slot must yield a handle of another value, or the stale handle would reach the new
    // unit.
    EXPECT_NE(live, closed);
    // Zero, the stale handle, an arbitrary value, and two near the live one: one above it and one
    // with bit 16 flipped, so a check on only part of the value would let them through.
    for (GwUnitHandle handle : {0u, closed, 0x12345678u, live + 1, live ^ 0x10000u}) {
        for (const Operation &operation : OPERATIONS) {
            SCOPED_TRACE(std::string(operation.name) + " on " + std::to_string(handle));
            // Cleared so that the EBADF checked below can only have been set by this call.
            errno = 0;
            EXPECT_EQ(operation.call(handle), -1);
            EXPECT_EQ(errno, EBADF);
        }
    }
    // A send counter of zero shows that none of the refused GwSend calls reached the live unit.
    EXPECT_EQ(Counters(live).sent, 0u) << "the live unit is untouched";
}

TEST_F(UnitTest, StationTextIsParsedStrictly) {
    // Routes exist for every net and node the good texts name, so their opening can fail only
    // through parsing.
    UseRoutes(UdpRoute("0.1", 9600) + UdpRoute("255.255", 9600) + UdpRoute("7.1", 9600));
    for (const char *good : {"0.1.0", "0.1.255", "255.255.255", "007.1.0", "7.001.16"}) {
        EXPECT_NE(Open(good), 0u) << good << ": " << GwLastErrorText();
    }
    // Refused: the wrong number of parts, a part over 255, leading or trailing spaces and line
    // feed, signs, empty parts, hex, a fourth digit and separators other than dots; leading zeros
    // up to three digits pass above.
    for (const char *bad : {"", "0.1", "0.1.0.0", "0.1.256", "1.300.0", " 0.1.0", "0.1.0 ", "+0.1.0", "0.-1.0", "0..1",
                            "0.1.", ".0.1", "a.b.c", "0.1.0x", "0x0.1.0", "0000.1.0", "0,1,0", "0.1.0\n"}) {
        SCOPED_TRACE(std::string("'") + bad + "'");
        errno = 0;
        EXPECT_EQ(Open(bad), 0u);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_NE(std::string(GwLastErrorText()).find("bad station address"), std::string::npos);
    }
    errno = 0;
    EXPECT_EQ(GwOpenUnit(nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(UnitTest, ComposedHeaderCarriesDestinationLocalAddressAndServiceIds) {
    ASSERT_EQ(LoadRouting("local 3.44.5\n"), 0) << GwLastErrorText();
    const uint8_t destination[3] = {1, 0x2C, 0};
    uint8_t first[20];
    std::memset(first, 0xEE, sizeof first);
    ASSERT_EQ(GwComposeHeader(first, 0, destination, -1), 0);
    // Bytes 3 to 5 carry the destination 01 2C 00 and bytes 6 to 8 the local address 3.44.5 as 03
    // 2C 05; byte 9 is the id.
    EXPECT_EQ(Hex(Bytes(first, first + 10)), "80 00 02 01 2C 00 03 2C 05 00") << "-1 leaves the id to the unit";

    struct Given {
        int32_t serviceId;
        uint8_t sid;
    };
    // Only the low byte of the id goes out: 0x1234 gives 0x34, and -2 is sent as 0xFE rather than
    // treated like -1.
    for (Given given : {Given{0, 0x00}, Given{0x42, 0x42}, Given{0x1234, 0x34}, Given{-2, 0xFE}}) {
        ASSERT_EQ(GwComposeHeader(first, 0, destination, given.serviceId), 0);
        EXPECT_EQ(first[9], given.sid) << given.serviceId;
    }
}

// Each unit numbers its own commands, one after the other: however the
// traffic of two units to one controller interleaves, neither moves the
// other's ids. An id the caller gives goes out as given.
TEST_F(UnitTest, ServiceIdsAdvancePerUnit) {
    // The peer answers each request with one response built from it and keeps every request for
    // reading back below.
    UdpPeer peer([](const Bytes &request, size_t) { return std::vector<Bytes>{ResponseTo(request)}; });
    UseRoutes(UdpRoute("0.1", peer.Port()) + UdpRoute("0.2", peer.Port()));
    GwUnitHandle units[2] = {Open("0.1.0"), Open("0.2.0")};
    ASSERT_NE(units[0], 0u);
    ASSERT_NE(units[1], 0u);
    const Bytes destinations[2] = {TO_0_1_0, {0, 2, 0}};
    for (int turn : {0, 1, 1, 1, 0, 1, 0, 0}) {
        ASSERT_EQ(Run(units[turn], destinations[turn]).result, 4);
    }
    uint8_t header[20];
    ASSERT_EQ(GwComposeHeader(header, 0, TO_0_1_0.data(), 0x42), 0);
    ASSERT_EQ(GwSend(units[0], header, READ_DM100.data(), 8), 8);
    ASSERT_EQ(Receive(units[0], 2000).result, 4);
    std::vector<uint8_t> ids[2];
    for (const Bytes &request : peer.Requests()) {
        // Byte 4 is the destination node, 1 or 2, which less one gives the unit index; byte 9 is
        // the id.
        ids[request[4] - 1].push_back(request[9]);
    }
    ASSERT_EQ(ids[0].size(), 5u);
    ASSERT_EQ(ids[1].size(), 4u);
    for (const std::vector<uint8_t> &own : ids) {
        // The first four ids of each unit must be consecutive from its first; the uint8_t cast
        // lets them wrap, e.g. 0xFE, 0xFF, 0x00, 0x01.
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(own[i], static_cast<uint8_t>(own[0] + i)) << "from wherever the unit's ids began";
        }
    }
    EXPECT_EQ(ids[0].back(), 0x42);
}

TEST_F(UnitTest, ComposeWithoutBuffersOrRoutingFails) {
    UseRoutes("");
    uint8_t header[20];
    const uint8_t destination[3] = {0, 1, 0};
    errno = 0;
    EXPECT_EQ(GwComposeHeader(nullptr, 0, destination, -1), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(GwComposeHeader(header, 0, nullptr, -1), -1);
    // With the configuration pointing at a missing file, opening the service fails, after which no
    // local address is known and composing fails with ENOENT.
    setenv("FINSGW_CONFIG", (directory_ + "/absent.conf").c_str(), 1);
    ASSERT_EQ(GwOpenService(1, 0), -1);
    errno = 0;
    EXPECT_EQ(GwComposeHeader(header, 0, destination, -1), -1) << "no local address known";
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(UnitTest, SendAndReceiveCheckTheirArguments) {
    UseRoutes(UdpRoute("0.1", 9600));
    GwUnitHandle unit = Open("0.1.0");
    ASSERT_NE(unit, 0u);
    uint8_t header[20] = {};
    uint8_t response[16];
    // 2003 bytes from this zeroed buffer exceed the largest frame and draw EMSGSIZE rather than
    // EINVAL.
    uint8_t big[2100] = {};
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int error;
    };
    // No case sends successfully, so every receive case runs with no command outstanding; the
    // null-pointer receives still get EFAULT, so pointer checks come before that one.
    const Case cases[] = {
        {"send without header", [&] { return GwSend(unit, nullptr, READ_DM100.data(), 8); }, EFAULT},
        {"send without command", [&] { return GwSend(unit, header, nullptr, 8); }, EFAULT},
        {"send of one byte", [&] { return GwSend(unit, header, READ_DM100.data(), 1); }, EINVAL},
        {"send of negative length", [&] { return GwSend(unit, header, READ_DM100.data(), -8); }, EINVAL},
        {"send beyond the largest frame", [&] { return GwSend(unit, header, big, 2003); }, EMSGSIZE},
        {"receive before any send", [&] { return GwReceive(unit, header, response, sizeof response, 10); }, EINVAL},
        {"receive without header", [&] { return GwReceive(unit, nullptr, response, sizeof response, 10); }, EFAULT},
        {"receive without buffer", [&] { return GwReceive(unit, header, nullptr, sizeof response, 10); }, EFAULT},
        {"receive with negative capacity", [&] { return GwReceive(unit, header, response, -1, 10); }, EINVAL},
        {"receive with negative time-out", [&] { return GwReceive(unit, header, response, 16, -1); }, EINVAL},
        {"counters without buffer", [&] { return GwUnitCounters(unit, nullptr); }, EFAULT},
        {"link without buffer", [&] { return GwUnitInfo(unit, nullptr); }, EFAULT},
    };
    for (const Case &check : cases) {
        SCOPED_TRACE(check.name);
        errno = 0;
        EXPECT_EQ(check.call(), -1);
        EXPECT_EQ(errno, check.error);
    }
    // Even after the refused sends, receive still finds no command and says so, naming unit 0.1.0.
    EXPECT_EQ(GwReceive(unit, header, response, sizeof response, 10), -1);
    EXPECT_EQ(std::string(GwLastErrorText()), "unit 0.1.0: no command awaits an answer");
    EXPECT_EQ(Counters(unit).sent, 0u);
}

} // namespace
