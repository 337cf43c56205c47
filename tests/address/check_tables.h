// The tables of texts the address checks accept and refuse, with the fields
// they leave. The driver's checks are held to them, and kelomr's explanation
// of a refusal must agree with the driver on every row.
#pragma once

#include <vector>

#include "tests/address/address_check.h"

// FN_CHECK_TAG rows; count is not read by a tag check.
const std::vector<CheckCase> &AcceptedTagTexts();
const std::vector<CheckCase> &RefusedTagTexts();
// FN_CHECK_BLOCK rows: the parse without value-type rules, then the limits.
const std::vector<CheckCase> &BlockChecks();
