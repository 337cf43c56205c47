// Folders of a test's or a benchmark's own: made fresh under $TMPDIR (else
// /tmp), removed with all they hold when the object goes, also when the test
// fails half way. Needs no GoogleTest, so benchmarks and fuzz targets use it too.
#pragma once

#include <string>

namespace testsupport {

class TempFolder {
  public:
    // The folder is named kelomr-<purpose>.XXXXXX, so one left behind by a
    // killed run tells whose it was. Throws std::runtime_error when no
    // folder can be made.
    explicit TempFolder(const std::string &purpose = "test");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // Writes the file in the folder, replacing what was there; its path.
    // Throws std::runtime_error when it cannot be written.
    std::string WriteFile(const std::string &name, const std::string &contents) const;

  private:
    std::string path_;
};

// A temporary folder that is the process's current folder while it lives:
// a driver instance reads its station file there, and the gateway its
// finsgw.conf, as in a user's host.
class WorkingFolder : public TempFolder {
  public:
    explicit WorkingFolder(const std::string &purpose = "test");
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

  private:
    std::string previous_;
};

} // namespace testsupport
