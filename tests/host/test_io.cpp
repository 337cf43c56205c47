/*
 * Implements the shared test helpers: whole-file write and read, the lines of a text that hold a
 * part, and loopback sockets. LoopbackSocket binds with port zero so the kernel picks a free port,
 * then reports it. ClosedPort builds on LoopbackSocket and closes the socket at once. Lines is
 * LinesWith with an empty part.
 */
#include "tests/host/test_io.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    // The stream is only checked after the write, so a path that cannot be opened also fails here,
    // and ASSERT ends just this helper, not the calling test.
    ASSERT_TRUE(file.good()) << path;
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int LoopbackSocket(bool tcp, int *port) {
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A failed bind is only an EXPECT, so the descriptor and whatever port getsockname gives still
    // come back to the caller.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    // The port the kernel chose is known only after binding, so it is read back from the bound
    // address.
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int ClosedPort(bool tcp) {
    int port = 0;
    // The port is read while the socket is bound, then the socket is closed.
    close(LoopbackSocket(tcp, &port));
    return port;
}

std::vector<std::string> Lines(const std::string &text) {
    // An empty part is found at position 0 of every string, so every line is kept.
    return LinesWith(text, "");
}

std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline strips the newline, so no returned line ends in one; a last line without a newline
    // is still returned.
    for (std::string line; std::getline(stream, line);) {
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}
