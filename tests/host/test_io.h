// Files, texts and loopback ports for the tests: a file written or read
// whole, the lines of a text that hold a part, a socket on a free loopback
// port, a port that nothing listens on.
#pragma once

#include <string>
#include <vector>

void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
// A loopback UDP or TCP socket bound to a free port, and that port.
int LoopbackSocket(bool tcp, int *port);
// A loopback UDP or TCP port that nothing listens on (bound, then closed).
int ClosedPort(bool tcp);
// The lines of a text that contain `part`; all of them.
std::vector<std::string> LinesWith(const std::string &text, const std::string &part);
std::vector<std::string> Lines(const std::string &text);
