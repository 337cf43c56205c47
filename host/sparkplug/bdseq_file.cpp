/*
 * Reads and writes the bdSeq file as a decimal number and a line end. Load falls back to 0 with a
 * note on any trouble. Store writes a unique temporary file, flushes it, renames it over the path
 * and then flushes the folder, so a crash leaves either the old number or the new one.
 */
#include "host/sparkplug/bdseq_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/engine/refusal.h"

namespace kelomr::sparkplug {
namespace {

std::string Folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    // A path of 'a/b' gives 'a', '/b' gives '/', and a bare 'b' gives the current folder '.'.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // A write cut short by a signal is retried, and a partial write resumes where it stopped;
        // a result of zero or any other error fails.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// The rename is on disk only once the folder is; a folder that cannot be
// opened for that is no reason to fail.
void SyncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

uint8_t BdSeqFile::Load(std::string *note) const {
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
        *note = "no bdSeq file " + path_ + " (" + std::strerror(errno) + "): the first connection has bdSeq 0";
        return 0;
    }
    // A sound file has at most four bytes; reading a few more tells a
    // longer one apart without reading all of it.
    char bytes[16];
    file.read(bytes, sizeof bytes);
    std::string text(bytes, static_cast<size_t>(file.gcount()));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    // Allowing at most three digits keeps stoi from overflowing; '256' passes this test and is
    // refused by the range check, while '-1' is refused here.
    const bool digits = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) > 255) {
        *note = "the bdSeq file " + path_ + " does not hold a number from 0 to 255: the first connection has bdSeq 0";
        return 0;
    }
    note->clear();
    return static_cast<uint8_t>(std::stoi(text));
}

bool BdSeqFile::Store(uint8_t next, std::string *why) const {
    std::string temporary = path_ + ".XXXXXX";
    // mkstemp fills in the XXXXXX in place, so afterwards temporary holds the name of the file it
    // made.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return Refuse(why, "cannot write the bdSeq file: cannot make " + temporary + ": " + std::strerror(errno));
    }
    const bool written = WriteAll(fd, std::to_string(next) + "\n") && ::fsync(fd) == 0;
    // errno is saved before close can change it.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        // A failed write or fsync reports the saved error, and a failed rename reports its own;
        // the temporary file is removed either way.
        const int failure = written ? errno : error;
        ::unlink(temporary.c_str());
        return Refuse(why, "cannot write the bdSeq file " + path_ + ": " + std::strerror(failure));
    }
    SyncFolder(Folder(path_));
    return true;
}

} // namespace kelomr::sparkplug
