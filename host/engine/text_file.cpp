/*
 * Reads a whole file into a string under a byte limit, checked twice. The first check uses the
 * size from fstat before reading, for regular files. The second runs as chunks arrive, for files
 * with no size, such as pipes. FileCloser closes the stream on every return path.
 */
#include "host/engine/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace kelomr {

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr size_t MIB = 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

std::string TooLarge(const std::string &path, size_t limit) {
    // A whole number of MiB is shown as MiB: 16777216 gives "16 MiB", and 1000 gives "1000 bytes".
    std::string size = limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : std::to_string(limit) + " bytes";
    return path + " is larger than " + size;
}

} // namespace

bool ReadBoundedFile(const std::string &path, size_t limit, std::string *text, std::string *why) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // If fstat fails, reading goes on and the chunk loop still enforces the limit.
    if (fstat(fileno(file.get()), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            *why = path + " is a folder";
            return false;
        }
        // Only a regular file's st_size is compared; for any other file the loop below catches too
        // much data.
        if (S_ISREG(status.st_mode) && static_cast<unsigned long long>(status.st_size) > limit) {
            *why = TooLarge(path, limit);
            return false;
        }
    }
    text->clear();
    std::string chunk(CHUNK, '\0');
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        // The check comes before the append, so text never grows past the limit; a file of exactly
        // `limit` bytes is accepted.
        if (text->size() + got > limit) {
            *why = TooLarge(path, limit);
            return false;
        }
        text->append(chunk, 0, got);
    }
    // fread returning 0 means either the end or an error; ferror tells the two apart.
    if (std::ferror(file.get())) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kelomr
