// kelomr check's findings for a person (a table that fits the terminal)
// and for scripts (JSON).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "host/cli/check/check_model.h"

namespace kelomr {

std::string CheckTable(const CheckResult &result, size_t columns);

nlohmann::ordered_json CheckJson(const CheckResult &result);

} // namespace kelomr
