#include "gateway/port_claim.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "gateway/error_text.h"
#include "gateway/port_holder.h"
#include "gateway/socket.h"

namespace finsgw {

namespace {

struct HeldPort {
    uint16_t port;
    Socket marker;
    size_t claims;
    bool joinable; // a socket of the process holds the port and lets the others join it
};

struct HeldPorts {
    std::mutex lock;
    std::vector<HeldPort> ports;
};

HeldPorts &Held() {
    static HeldPorts held;
    return held;
}

// With the lock held.
HeldPort *Find(HeldPorts &held, uint16_t port) {
    for (HeldPort &entry : held.ports) {
        if (entry.port == port) {
            return &entry;
        }
    }
    return nullptr;
}

std::string MarkerName(uint16_t port) {
    return "finsgw-udp-bind-" + std::to_string(port);
}

// The abstract unix socket of the port's name, bound; not open, with errno,
// when it cannot be (EADDRINUSE: another process holds it).
Socket BindMarker(uint16_t port) {
    Socket marker(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!marker.IsOpen()) {
        return marker;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = MarkerName(port);
    // sun_path[0] stays 0: the name lies outside the file system.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(marker.Fd(), reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        int error = errno;
        marker.Reset();
        errno = error;
    }
    return marker;
}

} // namespace

bool PortClaim::Take(uint16_t port, const std::string &label, const std::string &routingFile) {
    routingFile_ = routingFile;
    HeldPorts &held = Held();
    int error = 0;
    {
        std::lock_guard<std::mutex> guard(held.lock);
        if (HeldPort *entry = Find(held, port)) {
            entry->claims++;
            port_ = port;
            return true;
        }
        Socket marker = BindMarker(port);
        if (marker.IsOpen()) {
            held.ports.push_back(HeldPort{port, std::move(marker), 1, false});
            port_ = port;
            return true;
        }
        error = errno;
    }
    if (error != EADDRINUSE) {
        FailWithErrno(error, label);
        return false;
    }
    // Looked for with the lock let go: finding the program takes a while.
    return FailHeldElsewhere(port, label);
}

bool PortClaim::FailHeldElsewhere(uint16_t port, const std::string &label) const {
    std::string holder = ProgramHoldingPort(port, MarkerName(port));
    holder = holder.empty() ? "" : " (" + holder + ")";
    Fail(EADDRINUSE,
         "%s: another program%s holds local UDP port %u, which only one program at a time can use: stop that "
         "program, or bind another port in %s",
         label.c_str(), holder.c_str(), port, routingFile_.c_str());
    return false;
}

PortClaim::~PortClaim() {
    if (port_ == 0) {
        return;
    }
    HeldPorts &held = Held();
    std::lock_guard<std::mutex> guard(held.lock);
    HeldPort *entry = Find(held, port_);
    if (entry != nullptr && --entry->claims == 0) {
        // The marker closes with the entry: the port is free for others.
        held.ports.erase(held.ports.begin() + (entry - held.ports.data()));
    }
}

bool PortClaim::Bind(int fd, const std::string &label) const {
    HeldPorts &held = Held();
    int error = 0;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(held.lock);
        HeldPort *entry = Find(held, port_);
        if (entry == nullptr) {
            error = EBADF;
        } else {
            first = !entry->joinable;
            int yes = 1;
            // The first socket binds without SO_REUSEADDR and sets it after:
            // its bind fails while another program holds the port, and the
            // process's own later sockets may still join it.
            if (!first) {
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            }
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_ANY);
            local.sin_port = htons(port_);
            if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
                error = errno;
            } else if (first) {
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                entry->joinable = true;
            }
        }
    }
    if (error == 0) {
        return true;
    }
    if (error == EADDRINUSE && first) {
        return FailHeldElsewhere(port_, label);
    }
    char reason[128];
    Fail(error, "%s: cannot bind local UDP port %u: %s", label.c_str(), port_, ErrorName(error, reason, sizeof reason));
    return false;
}

} // namespace finsgw
