/*
 * Reads a station file byte by byte the way the driver does and turns each line into station
 * entries and findings. SplitLines cuts the text at line feeds and keeps at most 135 characters
 * above a blank per line. ScanStationText hands each line to Scanner, which fills the
 * StationFileScan's station array and findings, then calls Scanner::Stations for the checks over
 * the whole file. ScanStationFile first reads the file as the driver would, so a file it cannot
 * read yields one finding instead of a scan. StationNotConfiguredCause rescans the file and picks
 * the first problem tied to one station.
 */
#include "host/cli/check/station_file_scan.h"

#include <cstdio>
#include <iterator>
#include <sstream>

#include "gateway/fins_address.h"

namespace kelomr {

namespace {

// Kept characters past this many are dropped, so a longer line is judged on its first 135 kept
// characters only.
constexpr size_t LINE_ROOM = 135;           // kept characters the driver holds of a line
constexpr size_t UNTERMINATED_MINIMUM = 10; // a last line without a line feed needs this many
constexpr size_t LONGEST_ADDRESS = 15;      // the station table's entry keeps its terminator
constexpr const char *ADDRESS_FORM = "write NN=NET.NODE.UNIT, for example 01=0.10.0";

// One line of the text: its number counted from 1, its bytes without the line feed, its kept
// characters, and whether a line feed ended it.
struct RawLine {
    int number;
    std::string raw;
    std::string kept;
    bool terminated;
};

// The cast makes bytes from 128 up negative, so they are dropped along with blanks and control
// characters such as a carriage return.
bool IsKept(char c) {
    return static_cast<signed char>(c) > 32;
}

std::vector<RawLine> SplitLines(const std::string &text) {
    std::vector<RawLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        bool terminated = end != std::string::npos;
        RawLine line{static_cast<int>(lines.size()) + 1, text.substr(at, terminated ? end - at : std::string::npos), "",
                     terminated};
        for (char c : line.raw) {
            if (IsKept(c) && line.kept.size() < LINE_ROOM) {
                line.kept += c;
            }
        }
        lines.push_back(line);
        at = terminated ? end + 1 : text.size();
    }
    return lines;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The driver's station number: the first two characters as digits,
// whatever they are, kept to 8 bits.
int StationNumberOf(const std::string &kept) {
    // kept must not be empty. The characters are taken as digits unchecked: "1=0.10.0" gives 1*10
    // + ('=' - 48) = 10 + 13 = 23, so it reads as station 23, and a lone "5" gives 50 - 48 = 2.
    int first = kept[0] - 48;
    int second = (kept.size() > 1 ? kept[1] : 0) - 48;
    // The mask also maps negative sums into 0 to 255 for the range test in Line.
    return static_cast<int>(static_cast<unsigned>(first * 10 + second) & 0xFFu);
}

std::string TwoDigits(int station) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", station);
    return text;
}

std::string UpperCase(std::string text) {
    for (char &c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

class Scanner {
  public:
    explicit Scanner(StationFileScan &scan) : scan_(scan) {}

    void Line(const RawLine &line);
    void LastLineWithoutLineFeed(const RawLine &line);
    void Stations();

  private:
    void Add(Severity severity, int line, std::string what, std::string fix = "", int station = 0) {
        scan_.findings.push_back({severity, scan_.fileName, line, std::move(what), std::move(fix), station});
    }
    void Address(const RawLine &line, int station, const std::string &text, bool told);

    StationFileScan &scan_;
};

void Scanner::Line(const RawLine &line) {
    const std::string &kept = line.kept;
    // A line of only blanks or control characters is skipped without a finding.
    if (kept.empty()) {
        return;
    }
    int station = StationNumberOf(kept);
    bool digits = IsDigit(kept[0]) && kept.size() > 1 && IsDigit(kept[1]);
    std::string shown = "\"" + ShownLine(line.raw) + "\"";
    // Station 00 and anything over 99 make the driver drop the line; the message names the two
    // digits when both are digits, else shows the whole line.
    if (station == 0 || station > LAST_STATION) {
        Add(Severity::PROBLEM, line.number,
            digits ? "station " + kept.substr(0, 2) + " is out of range (01 to 99): the driver ignores the line"
                   : shown + " does not start with a station number: the driver ignores the line",
            digits ? "number the stations 01 to 99" : "write NN=NET.NODE.UNIT or NN=CS1 (the file has no comments)");
        return;
    }
    // A start that is not two digits but still yields 1 to 99 is kept by the driver under that
    // number, so it is told here and the scan goes on; told is passed on so its address is not
    // judged a second time.
    if (!digits) {
        Add(Severity::PROBLEM, line.number,
            shown + " does not start with a two-digit station number, yet the driver reads it as station " +
                TwoDigits(station),
            "write NN=NET.NODE.UNIT or NN=CS1 (the file has no comments)", station);
    }
    // The third kept character is skipped as the separator, whatever it is; blanks are already
    // gone, so "01 = cs1" gives "CS1".
    std::string text = UpperCase(kept.size() >= 3 ? kept.substr(3) : "");
    // A CS1 line only marks the station and leaves its address alone, so its order against the
    // address line does not matter.
    if (text == "CS1") {
        scan_.stations[station].cs1 = true;
        scan_.stations[station].cs1Line = line.number;
        return;
    }
    // The line is dropped whole here, so the station keeps any address an earlier line gave it.
    if (text.size() > LONGEST_ADDRESS) {
        Add(Severity::PROBLEM, line.number,
            "the address text of station " + TwoDigits(station) + " has " + std::to_string(text.size()) +
                " characters (at most 15): the driver ignores the line",
            ADDRESS_FORM, station);
        return;
    }
    Address(line, station, text, !digits);
}

void Scanner::Address(const RawLine &line, int station, const std::string &text, bool told) {
    StationEntry &entry = scan_.stations[station];
    std::string number = TwoDigits(station);
    // A later address line overwrites the earlier one, both here and in the entry, so the last one
    // wins.
    if (entry.addressLine != 0) {
        Add(Severity::WARNING, line.number,
            "station " + number + " is given again: this line replaces line " + std::to_string(entry.addressLine),
            "keep one address line a station");
    }
    // The text is stored even when it does not parse, as the driver keeps it and counts the
    // station configured; an empty text leaves the station out of Configured.
    entry.address = text;
    entry.addressLine = line.number;
    uint8_t bytes[3];
    if (told || finsgw::ParseDottedBytes(text, bytes, 3)) {
        return;
    }
    if (text.empty()) {
        Add(Severity::PROBLEM, line.number,
            "station " + number + " gets an empty address: the driver takes it as not configured", ADDRESS_FORM,
            station);
        return;
    }
    // Here text is not empty, so kept has at least four characters. A digit or dot in third place
    // hints that the separator took part of the address: "01 0.10.0" keeps "010.10.0", so the
    // separator is '0' and the address '.10.0'.
    std::string separator = line.kept.substr(2, 1);
    bool oddSeparator = IsDigit(separator[0]) || separator == ".";
    // This finding carries no station, since the station still has an address text.
    Add(Severity::PROBLEM, line.number,
        "the address '" + text + "' of station " + number +
            " is not NET.NODE.UNIT (three numbers 0 to 255): the driver keeps it, but no unit opens for it" +
            (oddSeparator ? " (the third character, '" + separator + "', is the separator; blanks do not count)" : ""),
        ADDRESS_FORM);
}

// Called only for a last line with kept characters; with fewer than 10 the caller has not passed
// it to Line, so this is its only finding.
void Scanner::LastLineWithoutLineFeed(const RawLine &line) {
    if (line.kept.size() < UNTERMINATED_MINIMUM) {
        // The number only ties the finding to a station; a number over 99 ties it to none.
        int station = StationNumberOf(line.kept);
        Add(Severity::PROBLEM, line.number,
            "\"" + ShownLine(line.raw) +
                "\" has no line feed at its end and fewer than 10 characters: the driver ignores it",
            "end the line with a line feed", station <= LAST_STATION ? station : 0);
        return;
    }
    Add(Severity::WARNING, line.number,
        "the last line has no line feed at its end; the driver reads it only because it has 10 or more characters",
        "end the line with a line feed");
}

void Scanner::Stations() {
    for (int station = 1; station <= LAST_STATION; ++station) {
        const StationEntry &entry = scan_.stations[station];
        // An address line that left the address empty was told already, so only a station with no
        // address line at all is reported, at its CS1 line.
        if (entry.cs1 && entry.address.empty() && entry.addressLine == 0) {
            Add(Severity::PROBLEM, entry.cs1Line,
                "station " + TwoDigits(station) + " is marked CS1 but has no address line",
                "add a line " + TwoDigits(station) + "=NET.NODE.UNIT", station);
        }
    }
    if (scan_.Configured().empty()) {
        Add(Severity::PROBLEM, 0, "names no station: the driver starts with none",
            "write a line NN=NET.NODE.UNIT for each station, and NN=CS1 for CS1-series controllers");
    }
}

} // namespace

std::vector<int> StationFileScan::Configured() const {
    std::vector<int> configured;
    for (int station = 1; station <= LAST_STATION; ++station) {
        if (!stations[station].address.empty()) {
            configured.push_back(station);
        }
    }
    return configured;
}

StationFileScan ScanStationText(std::istream &in, const std::string &fileName) {
    StationFileScan scan;
    scan.fileName = fileName;
    // found is set even for an empty stream, which then gets the finding that no station is named.
    scan.found = true;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Scanner scanner(scan);
    for (const RawLine &line : SplitLines(text)) {
        // An unterminated line with fewer than 10 kept characters is not read as a station line;
        // with 10 or more it is read and also warned about below.
        if (line.terminated || line.kept.size() >= UNTERMINATED_MINIMUM) {
            scanner.Line(line);
        }
        if (!line.terminated && !line.kept.empty()) {
            scanner.LastLineWithoutLineFeed(line);
        }
    }
    scanner.Stations();
    return scan;
}

namespace {

// The file's bytes as the driver gets them: nothing when it cannot be opened
// or its first read fails (a folder of that name opens like a file), and a
// failed read later on ends it.
bool ReadAsTheDriverDoes(const std::string &path, std::string *text) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    int c = std::fgetc(file);
    // Only an EOF caused by an error makes the file unreadable; an empty file is readable and
    // yields no text.
    bool readable = !(c == EOF && std::ferror(file) != 0);
    for (; c != EOF; c = std::fgetc(file)) {
        *text += static_cast<char>(c);
    }
    std::fclose(file);
    return readable;
}

} // namespace

StationFileScan ScanStationFile(const std::string &path, const std::string &fileName, const std::string &folder) {
    std::string text;
    if (!ReadAsTheDriverDoes(path, &text)) {
        StationFileScan scan;
        scan.fileName = fileName;
        scan.findings.push_back({Severity::PROBLEM, fileName, 0,
                                 "not found in " + folder + ": the driver starts with no station",
                                 "write " + fileName +
                                     " there: a line NN=NET.NODE.UNIT for each station, and NN=CS1 for "
                                     "CS1-series controllers, each ending in a line feed"});
        return scan;
    }
    std::istringstream in(text);
    return ScanStationText(in, fileName);
}

} // namespace kelomr

namespace kelomr {

std::string StationNotConfiguredCause(const std::string &fileName, int station, const std::string &folder) {
    // The file is scanned afresh, and only a problem tied to this very station is returned; the
    // not-found finding has station 0 and so never matches a station from 1 up.
    StationFileScan scan = ScanStationFile(folder + "/" + fileName, fileName, folder);
    for (const ConfigFinding &finding : scan.findings) {
        if (finding.station == station && finding.severity == Severity::PROBLEM) {
            return WhereText(finding) + ": " + finding.what + (finding.fix.empty() ? "" : "; fix: " + finding.fix);
        }
    }
    return {};
}

} // namespace kelomr
