// This process's hold on the local UDP port its units send from (`local ...
// bind PORT`). The kernel hands each answer that comes to the port to one of
// the sockets bound to it, so a second program sending from the port would
// be handed answers meant for this one's units, and they its. The units of
// one process share the port, one socket for each controller address.
//
// While a process holds a claim, no other program using this library takes
// the port: the claim is an abstract unix socket named after the port, which
// the kernel lets go when the process ends, however it ends. A program
// without the library is kept out too: the process's first socket on the port
// binds alone, so that bind fails while any other socket holds the port.
#pragma once

#include <cstdint>
#include <string>

namespace finsgw {

class PortClaim {
  public:
    PortClaim() = default;
    PortClaim(const PortClaim &) = delete;
    PortClaim &operator=(const PortClaim &) = delete;
    ~PortClaim();

    // Claims port, which routingFile binds, for one more socket of this
    // process. False with errno EADDRINUSE and a text that starts with label,
    // names the port and the program holding it and tells what to do, when
    // another program holds it.
    bool Take(uint16_t port, const std::string &label, const std::string &routingFile);

    // Binds the socket fd to the claimed port on every address: the
    // process's first socket alone, the others beside it. False with errno
    // and the text.
    bool Bind(int fd, const std::string &label) const;

  private:
    bool FailHeldElsewhere(uint16_t port, const std::string &label) const;

    uint16_t port_ = 0; // 0 while nothing is claimed
    std::string routingFile_;
};

} // namespace finsgw
