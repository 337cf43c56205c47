// A whole text file read into memory, refused when it is larger than such a
// file can sensibly be, before it is read.
#pragma once

#include <cstddef>
#include <string>

namespace kelomr {

// False with the reason when `path` cannot be read, is a folder, or holds
// more than `limit` bytes (also for pipes and devices, which are read only
// that far).
bool ReadBoundedFile(const std::string &path, size_t limit, std::string *text, std::string *why);

} // namespace kelomr
