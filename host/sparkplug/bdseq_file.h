// The file that keeps the bdSeq of a node's next connection across
// restarts. The number is written before the connection it is for, so a
// process killed at any moment never comes back with the number of a
// connection whose death certificate the broker may yet publish.
#pragma once

#include <cstdint>
#include <string>

namespace kelomr::sparkplug {

class BdSeqFile {
  public:
    explicit BdSeqFile(std::string path) : path_(std::move(path)) {}

    const std::string &Path() const { return path_; }
    // The number in the file: a decimal number from 0 to 255 and an
    // optional line end. 0 when the file is missing or holds anything else,
    // with *note saying which.
    uint8_t Load(std::string *note) const;
    // Replaces the file with `next` as a whole or not at all: written to a
    // temporary file beside it, flushed to disk, renamed over it. False
    // with the reason.
    bool Store(uint8_t next, std::string *why) const;

  private:
    std::string path_;
};

} // namespace kelomr::sparkplug
