// Tags by name, from the tag file of --tags: the file read and its rows
// resolved by the engine (each address by the driver's own check, against
// the station file), every finding told by file and line, and the names and
// shell patterns a command was given turned into the rows they choose.
#pragma once

#include <string>
#include <vector>

#include "host/cli/log_view.h"
#include "host/cli/options.h"
#include "host/engine/engine.h"

namespace kelomr {

// The rows `wanted` chooses (every row when `wanted` is empty and
// `allWhenNone`), in the file's order. False with *exitCode set after
// saying why: 78 when the file has a problem (every finding told, nothing
// done), 64 when a name or pattern chooses no row (with the name it most
// likely meant). Warnings go to `log` and the command goes on.
bool ChooseNamedTags(Engine &engine, LogView &log, const std::string &tagsFile, const std::vector<std::string> &wanted,
                     bool allWhenNone, std::vector<ResolvedTag> *rows, int *exitCode);

// A finding on one line, its fix behind a semicolon: for the log.
std::string FindingLine(const ConfigFinding &finding);

// Options that name tags otherwise than a tag file does, refused with it:
// --type (the file's type column gives each row its type), read's --count.
bool CheckNamedOptions(const Options &options, std::string *error);

} // namespace kelomr
