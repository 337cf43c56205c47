/*
 * Finds another process that holds the UDP port or the named abstract unix socket, for an error
 * message. Inodes of matching sockets are gathered from /proc/net/unix, /proc/net/udp and
 * /proc/net/udp6. Then the fd links of each numeric /proc entry other than this process are read
 * for socket:[INODE]. The first holder found is named by its comm and pid.
 */
#include "gateway/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace finsgw {

namespace {

using Inodes = std::set<unsigned long>;

std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// /proc/net/udp and udp6: "sl local_address rem_address st ... uid timeout
// inode", the local address as HEX:PORT in hex.
void AddUdpInodes(const char *table, uint16_t port, Inodes *inodes) {
    // Columns counted from 0: sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when,
    // retrnsmt, uid, timeout, inode.
    constexpr size_t LOCAL = 1;
    constexpr size_t INODE = 9;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::vector<std::string> words = Words(line);
        if (words.size() <= INODE) {
            continue;
        }
        size_t colon = words[LOCAL].rfind(':');
        // The port is the hex after the last colon: 00000000:1F40 is port 8000.
        if (colon != std::string::npos && std::strtoul(words[LOCAL].c_str() + colon + 1, nullptr, 16) == port) {
            inodes->insert(std::strtoul(words[INODE].c_str(), nullptr, 10));
        }
    }
}

// /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path", an
// abstract name shown with '@' for its leading NUL.
void AddUnixInodes(const std::string &abstractName, Inodes *inodes) {
    // Lines with no path have only seven words, so the size check skips them.
    constexpr size_t INODE = 6;
    constexpr size_t PATH = 7;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> words = Words(line);
        if (words.size() > PATH && words[PATH] == "@" + abstractName) {
            inodes->insert(std::strtoul(words[INODE].c_str(), nullptr, 10));
        }
    }
}

bool HoldsOneOf(const std::string &process, const Inodes &inodes) {
    std::string folder = "/proc/" + process + "/fd";
    DIR *descriptors = opendir(folder.c_str());
    // A process that has ended, or whose descriptors cannot be read, is passed over.
    if (descriptors == nullptr) {
        return false;
    }
    bool holds = false;
    while (dirent *entry = readdir(descriptors)) {
        char target[64];
        // readlink does not end the text with NUL, so one byte is kept free for it.
        ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (length > 0) {
            target[length] = '\0';
            holds = std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0;
        }
        if (holds) {
            break;
        }
    }
    closedir(descriptors);
    return holds;
}

std::string ProgramName(const std::string &process) {
    std::ifstream in("/proc/" + process + "/comm");
    std::string name;
    std::getline(in, name);
    // An unreadable or empty comm gives "a program".
    return name.empty() ? "a program" : name;
}

} // namespace

std::string ProgramHoldingPort(uint16_t udpPort, const std::string &abstractName) {
    Inodes inodes;
    AddUnixInodes(abstractName, &inodes);
    AddUdpInodes("/proc/net/udp", udpPort, &inodes);
    AddUdpInodes("/proc/net/udp6", udpPort, &inodes);
    // With no inode found there is nothing to look for in /proc, so the result is empty.
    DIR *processes = inodes.empty() ? nullptr : opendir("/proc");
    if (processes == nullptr) {
        return {};
    }
    // This process is skipped: it may itself hold the marker and a socket on the port, as when its
    // own first bind fails.
    const std::string self = std::to_string(getpid());
    std::string found;
    while (dirent *entry = readdir(processes)) {
        std::string process = entry->d_name;
        if (process.find_first_not_of("0123456789") == std::string::npos && process != self &&
            HoldsOneOf(process, inodes)) {
            found = ProgramName(process) + ", pid " + process;
            break;
        }
    }
    closedir(processes);
    return found;
}

} // namespace finsgw
