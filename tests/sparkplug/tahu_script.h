// Eclipse Tahu's npm package sparkplug-payload as the tests' outside
// reader and writer of payloads, through tests/crosscheck's script
// sparkplug_payload_check.js run by node.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace sparkplugtest {

std::string Hex(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> FromHex(const std::string &hex);

class TahuScript {
  public:
    // Why the script cannot run here (node or the package missing, with
    // what installs it); empty when it can.
    static std::string Missing();

    // One output line for each input line of `mode` (decode or encode).
    std::vector<std::string> Run(const std::string &mode, const std::vector<std::string> &lines);
    // One {"decoded", "raw"} for each payload: what decodePayload makes of
    // it, and its fields as they are.
    std::vector<nlohmann::json> Decode(const std::vector<std::vector<uint8_t>> &payloads);
    // One payload for each request, as the script's encode mode takes it.
    std::vector<std::vector<uint8_t>> Encode(const std::vector<nlohmann::json> &requests);

  private:
    testsupport::TempFolder folder_{"tahu"};
};

} // namespace sparkplugtest
