/*
 * Builds what the demo puts in its temporary folder, as strings: the memory image and the station,
 * routing and tag files. It also gives the values written each round and reads the ports finsim
 * lists once ready. The pieces must agree: each tag row names a word of station 01 preset in the
 * image, the S12 text row fits DEMO_TEXT, and each name written per round is a writable=yes row.
 * TempFolder owns the folder and removes it with its contents.
 */
#include "host/cli/demo/demo_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelomr {

namespace {

// "KelOMR demo!" packed two characters a word, the first in the high byte,
// as the controller holds text.
std::string TextWords(const std::string &text) {
    // First byte high: "Ke" gives 0x4B65, and an odd last byte gets a zero low byte, so "!" alone
    // gives 0x2100; each word carries a leading space to follow "DM 110".
    std::string words;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned high = static_cast<unsigned char>(text[i]);
        unsigned low = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char word[16];
        std::snprintf(word, sizeof word, " 0x%04X", high << 8 | low);
        words += word;
    }
    return words;
}

// 12 characters give six words, DM 110-115, the length of the S12 text row.
constexpr const char *DEMO_TEXT = "KelOMR demo!";

} // namespace

TempFolder::TempFolder(const std::string &prefix) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated copy; on failure
    // path_ stays empty.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
        path_ = name.data();
    }
}

TempFolder::~TempFolder() {
    Remove();
}

void TempFolder::Remove() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload does not throw; clearing path_ makes a second Remove and the
        // destructor do nothing.
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
}

bool WriteTextFile(const std::string &path, const std::string &text, std::string *error) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    file.close();
    // Checked after close, which flushes, so a failed open, write or flush all end here.
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The addresses must stay those the tag rows read: DM 101 at 215 shows as 21.5 through the
// setpoint row's scale of 0.1.
std::string DemoMemoryImage() {
    return std::string("# kelomr demo: the simulated controller's memory at start\n"
                       "DM 100 0\n"             // counts up by itself
                       "DM 101 215\n"           // a setpoint of 21.5
                       "DM 102 0x0008\n"        // bit 3 toggled by the demo
                       "DM 104 0x0000 0x0000\n" // float written by the demo
                       "DM 106 0x5678 0x1234\n" // BCD 12345678, low digits first
                       "DM 110") +
           TextWords(DEMO_TEXT) +
           "\n"
           "DM 120 0 0\n" // a double word written by the demo
           "HR 10 0x1234\n"
           "TIMFLAG 5 1\n"
           "TIM 5 0\n";
}

std::string DemoStationFile() {
    return "01=0.1.0\n01=CS1\n";
}

std::string DemoRoutingFile(bool tcp, int port) {
    return "# kelomr demo: this host is FINS node 0.250, the simulator node 0.1\n"
           "local 0.250.0\n"
           "route 0.1 " +
           std::string(tcp ? "tcp" : "udp") + " 127.0.0.1:" + std::to_string(port) + "\n";
}

std::vector<std::string> DemoAnimatedWords() {
    return {"DM:100", "TIM:5"};
}

std::string DemoTagFile() {
    // Descriptions short enough for the table's last column at 100 columns.
    return "# kelomr demo: the simulated controller's tags by name\n"
           "name,address,type,scale,unit,description,interval,writable\n"
           "line1/oven/temperature,01DM00100,int16,0.1,°C,scaled int16 finsim counts,,no\n"
           "line1/oven/setpoint,01DM00101,int16,0.1,°C,\"scaled int16, writable\",,yes\n"
           "line1/oven/power,01DM00104,float32,,kW,\"float32, demo writes it\",,yes\n"
           "line1/oven/door_closed,01DM0010203,bool,,,\"bit 3, demo writes it\",,yes\n"
           "line1/press/strokes,01DM00120,int32,,,\"int32, demo writes it\",,yes\n"
           "line1/press/pressure,01HR00010,uint16,0.01,bar,HR word scaled by 0.01,,no\n"
           "line1/press/running,01TS00005,,,,\"timer flag, demo writes it\",,yes\n"
           "line1/press/timer,01TV00005,,,,timer value finsim counts,,no\n"
           "line1/recipe/number,01DM00106B,,,,\"8-digit BCD, every 2 s\",2000,no\n"
           "line1/recipe/name,01DM00110S12,,,,\"text, read every 2 s\",2000,no\n";
}

std::vector<DemoWrite> DemoWritesForRound(int round) {
    char sine[32];
    // Round 2: sin(0.6) ≈ 0.5646 gives "56.46"; the door bit flips every two rounds and the
    // running flag every three, so it writes door 0, running 1 and strokes 80018.
    std::snprintf(sine, sizeof sine, "%.2f", 100.0 * std::sin(round * 0.3));
    return {
        {"line1/oven/power", sine},
        {"line1/oven/door_closed", (round / 2) % 2 == 0 ? "1" : "0"},
        {"line1/press/running", (round / 3) % 2 == 0 ? "1" : "0"},
        // Past one word from the second round on; within an int32 for good.
        {"line1/press/strokes", std::to_string(round * 40009L % 2000000000L)},
    };
}

bool ReadReadyFile(const std::string &path, SimulatorPorts *ports) {
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    std::string text = contents.str();
    if (text.empty() || text.back() != '\n') {
        return false; // still being written
    }
    std::istringstream lines(text);
    std::string kind;
    int port = 0;
    // Reading stops at the first pair that does not parse; out-of-range ports and unknown kinds
    // are skipped, and an unlisted port keeps the caller's value.
    while (lines >> kind >> port) {
        if (port <= 0 || port > 65535) {
            continue;
        }
        if (kind == "udp") {
            ports->udp = port;
        } else if (kind == "tcp") {
            ports->tcp = port;
        }
    }
    // "udp 9600\n" alone sets udp to 9600 and returns true with tcp untouched.
    return ports->udp != 0 || ports->tcp != 0;
}

} // namespace kelomr
