/*
 * Gives each kelomr command-line test a scratch folder, a started simulator, a station file for
 * station 01 and a routing file aimed at the simulator's UDP port, plus helpers for files,
 * loopback sockets, line filters and reading CSV back through Python. SetUp fills folder_, which
 * KelomrCommand and RouteTo rely on, so they only work after it. TearDown stops the simulator
 * before the scratch folder is released.
 */
#include "tests/host/cli_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

std::string BuiltPrograms::Kelomr() {
    return KELOMR_PROGRAM;
}
std::string BuiltPrograms::Finsim() {
    return FINSIM_PROGRAM;
}
std::string BuiltPrograms::Driver() {
    return DRIVER_LIBRARY;
}
// False when any path is empty, and SetUp then skips the test instead of failing it.
bool BuiltPrograms::Complete() {
    return !Kelomr().empty() && !Finsim().empty() && !Driver().empty();
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    ASSERT_TRUE(file.good()) << path;
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int LoopbackSocket(bool tcp, int *port) {
    // The zero-initialised address leaves the port at 0, so bind lets the kernel pick a free one,
    // and getsockname below reads back which.
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int ClosedPort(bool tcp) {
    int port = 0;
    // Nothing listens on the port once the socket is closed, so a connection to it, or a datagram
    // sent to it, finds no peer.
    close(LoopbackSocket(tcp, &port));
    return port;
}

std::vector<std::string> Lines(const std::string &text) {
    // An empty part is found at position 0 of every line, so every line is kept.
    return LinesWith(text, "");
}

std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline strips each newline, so "a\nb\n" yields two lines, not a third empty one.
    for (std::string line; std::getline(stream, line);) {
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

void KelomrTest::SetUp() {
    if (!BuiltPrograms::Complete()) {
        GTEST_SKIP() << "kelomr, finsim or the shipped driver is not part of this build";
    }
    scratch_ = std::make_unique<testsupport::TempFolder>("cli");
    folder_ = scratch_->Path();
    ASSERT_TRUE(simulator_.Start()) << simulator_.LastError();
    // Station 01 at 0.1.0 is the default station; tests that need more stations overwrite this
    // file.
    WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n");
    // Tests switch to TCP or other peers by calling RouteTo again, which rewrites the whole file.
    RouteTo("udp", simulator_.UdpPort());
}

void KelomrTest::TearDown() {
    simulator_.Stop();
    scratch_.reset();
}

std::vector<std::string> KelomrTest::KelomrCommand(std::vector<std::string> arguments) const {
    std::vector<std::string> command = {BuiltPrograms::Kelomr(), "--driver", BuiltPrograms::Driver()};
    // Only these subcommands get --dir, placed before the arguments, so {"read", "01DM00100"}
    // becomes kelomr --driver D --dir F read 01DM00100.
    if (!arguments.empty() && (arguments[0] == "read" || arguments[0] == "write" || arguments[0] == "poll" ||
                               arguments[0] == "mqtt" || arguments[0] == "check")) {
        command.insert(command.end(), {"--dir", folder_});
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

RunOutcome KelomrTest::Kelomr(std::vector<std::string> arguments, const RunSettings &settings,
                              std::chrono::milliseconds limit) {
    return RunToEnd(KelomrCommand(std::move(arguments)), settings, limit);
}

void KelomrTest::RouteTo(const std::string &transport, int port) {
    // Writes local node 0.250.0 and sends network 0, node 1 to the given loopback port.
    WriteFile(folder_ + "/finsgw.conf",
              "local 0.250.0\nroute 0.1 " + transport + " 127.0.0.1:" + std::to_string(port) + "\n");
}

void KelomrTest::Preset(uint8_t area, uint32_t address, const std::vector<uint16_t> &words) {
    ASSERT_TRUE(simulator_.WriteWords(0, 1, area, address, words.data(), words.size()));
}

std::vector<uint16_t> KelomrTest::Memory(uint8_t area, uint32_t address, size_t count) {
    std::vector<uint16_t> words(count);
    EXPECT_TRUE(simulator_.ReadWords(0, 1, area, address, words.data(), count));
    return words;
}

namespace {

// The characters U+0000 to U+00FF back to the bytes they stand for.
std::string Latin1Bytes(const std::string &utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // A two-byte UTF-8 sequence folds back into one byte: 0xC3 0xA9 gives (0x03 << 6) | 0x29 =
        // 0xE9. Other bytes are copied as they are.
        if (lead >= 0xC0 && i + 1 < utf8.size()) {
            bytes += static_cast<char>((lead & 0x03) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            bytes += utf8[i];
        }
    }
    return bytes;
}

} // namespace

std::vector<std::vector<std::string>> CsvRecords(const std::string &text) {
    std::vector<std::vector<std::string>> records;
    // Without python3 the test fails, and the caller gets no records.
    std::string python = ProgramOnPath("python3");
    if (python.empty()) {
        ADD_FAILURE() << "python3 is needed to read CSV back";
        return records;
    }
    const testsupport::TempFolder folder("csv");
    const std::string rows = folder.WriteFile("rows.csv", text);
    // Latin-1 maps every byte to one character, so no byte is lost on the way.
    RunOutcome run = RunToEnd({python, "-c",
                               "import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                               "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                               rows});
    EXPECT_EQ(run.exitCode, 0) << "Python's csv module refused the CSV: " << run.err << "\n" << text;
    if (run.exitCode != 0) {
        return records;
    }
    // Python's JSON output arrives here as UTF-8 text, so Latin1Bytes turns each field back into
    // the original bytes.
    for (const nlohmann::json &row : nlohmann::json::parse(run.out)) {
        std::vector<std::string> fields;
        for (const nlohmann::json &field : row) {
            fields.push_back(Latin1Bytes(field.get<std::string>()));
        }
        records.push_back(fields);
    }
    return records;
}
