/*
 * Binds a UDP socket on loopback to port 0 so the kernel picks a free port, then reads that port
 * back. It counts incoming datagrams and never replies to them. If socket, bind or getsockname
 * fails, Port stays 0.
 */
#include "tests/support/silent_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

SilentPeer::SilentPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

SilentPeer::~SilentPeer() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int SilentPeer::Received(std::chrono::milliseconds limit) {
    int count = 0;
    char buffer[2048];
    // Splits the limit into seconds and microseconds; for example, 1500 ms becomes 1 s and 500000
    // µs.
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The blocking read is skipped when the limit is zero, because a zero SO_RCVTIMEO means wait
    // forever.
    if (limit.count() > 0 && recv(fd_, buffer, sizeof buffer, 0) >= 0) {
        ++count;
    }
    // Drains whatever else is already queued without blocking.
    while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        ++count;
    }
    return count;
}

} // namespace testsupport
