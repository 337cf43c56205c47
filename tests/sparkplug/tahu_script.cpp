/*
 * Drives the node script sparkplug_payload_check.js as an outside codec for payloads. Decode turns
 * each payload into one lowercase hex line, and Encode turns each request into one line of compact
 * JSON. Run writes those lines to a file in the fixture's temp folder, pipes that file into node
 * with stderr merged into stdout, and splits the output back into lines. Both Decode and Encode
 * resize their results to the input count, so a short output still yields one entry per input.
 * Missing tells a caller beforehand why Run could not work.
 */
#include "tests/sparkplug/tahu_script.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace sparkplugtest {

using nlohmann::json;

// Two lowercase digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string Hex(const std::vector<uint8_t> &bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    return hex;
}

// Reads pairs of hex digits, and a trailing odd digit is ignored: "abc" gives {0xab}.
std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string TahuScript::Missing() {
    if (std::system("command -v node > /dev/null 2>&1") != 0) {
        return "node is not installed (scripts/setup-debian installs it)";
    }
    struct stat info;
    const std::string package = std::string(CROSSCHECK_DIR) + "/node_modules/sparkplug-payload/package.json";
    if (::stat(package.c_str(), &info) != 0) {
        return "sparkplug-payload is not installed: run npm install in tests/crosscheck";
    }
    return "";
}

std::vector<std::string> TahuScript::Run(const std::string &mode, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    const std::string input = folder_.WriteFile("input", text);
    const std::string command = std::string("cd '") + CROSSCHECK_DIR + "' && node sparkplug_payload_check.js " + mode +
                                " < '" + input + "' 2>&1";
    std::vector<std::string> output;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::string line;
    // Characters after the last newline are dropped, so only lines the script ends with a newline
    // are counted.
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            output.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    ::pclose(pipe);
    // Expects one output line per input line. Because stderr is merged, the first line shown on a
    // mismatch may carry the script's own error.
    EXPECT_EQ(output.size(), lines.size()) << (output.empty() ? "no output" : output[0]);
    return output;
}

std::vector<json> TahuScript::Decode(const std::vector<std::vector<uint8_t>> &payloads) {
    std::vector<std::string> lines;
    for (const std::vector<uint8_t> &payload : payloads) {
        lines.push_back(Hex(payload));
    }
    std::vector<json> decoded;
    for (const std::string &line : Run("decode", lines)) {
        decoded.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(decoded.back().is_discarded()) << line;
    }
    // Pads with null JSON values, or cuts, so callers can index the result by payload even when
    // the script printed too few lines.
    decoded.resize(payloads.size());
    return decoded;
}

std::vector<std::vector<uint8_t>> TahuScript::Encode(const std::vector<json> &requests) {
    std::vector<std::string> lines;
    for (const json &request : requests) {
        lines.push_back(request.dump());
    }
    std::vector<std::vector<uint8_t>> payloads;
    for (const std::string &line : Run("encode", lines)) {
        // A line beginning with "error" fails the test, but it is still converted and pushed so
        // the indices stay aligned with the requests.
        EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
        payloads.push_back(FromHex(line));
    }
    payloads.resize(requests.size());
    return payloads;
}

} // namespace sparkplugtest
