/*
 * Makes a uniquely named folder with mkdtemp under TMPDIR or /tmp and removes it with all its
 * contents on destruction. WorkingFolder also moves into it and moves back first.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

std::string TemporaryBase() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

} // namespace

TempFolder::TempFolder(const std::string &purpose) {
    const std::string pattern = TemporaryBase() + "/kelomr-" + purpose + ".XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno) +
                                 "; set TMPDIR to a writable folder");
    }
    path_ = name.data();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::WriteFile(const std::string &name, const std::string &contents) const {
    std::string path = File(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    // A failed open leaves the stream failed, so this one check also catches it.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

WorkingFolder::WorkingFolder(const std::string &purpose)
    : TempFolder(purpose), previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(Path());
    // The gateway then reads finsgw.conf from this folder.
    unsetenv("FINSGW_CONFIG");
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    // This runs before the base destructor removes the folder, so the process never stays in a
    // deleted folder.
    std::filesystem::current_path(previous_, ignored);
}

} // namespace testsupport
