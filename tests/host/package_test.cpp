// The Debian package as a distribution's maintainer and a system's
// administrator meet it: lintian finds no error in it, and every systemd
// unit it carries is read by systemd as written and runs as a user that
// exists without anyone creating it by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/host/child_run.h"
#include "tests/host/debian_package.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

// The lines of a text that start with one of the prefixes.
std::vector<std::string> LinesStartingWith(const std::string &text, const std::vector<std::string> &prefixes) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (const std::string &prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

std::string Trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The lines of a file, with the lines a trailing backslash continues joined
// to them, as systemd reads a unit.
std::vector<std::string> UnitLines(const std::string &path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    std::string pending;
    for (std::string line; std::getline(file, line);) {
        line = Trimmed(line);
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1) + " ";
            continue;
        }
        lines.push_back(pending + line);
        pending.clear();
    }
    return lines;
}

// The settings of a unit's section; a later setting of a name replaces an
// earlier one, as it does for User= and DynamicUser=.
std::map<std::string, std::string> SectionSettings(const std::string &path, const std::string &section) {
    std::map<std::string, std::string> settings;
    std::string current;
    for (const std::string &line : UnitLines(path)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            current = line;
            continue;
        }
        size_t equals = line.find('=');
        if (current == "[" + section + "]" && equals != std::string::npos) {
            settings[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
        }
    }
    return settings;
}

bool SystemdTrue(const std::string &value) {
    return value == "yes" || value == "true" || value == "on" || value == "1";
}

// The users the package's sysusers.d files create ("u NAME ...").
std::set<std::string> UsersCreated(const std::string &root) {
    std::set<std::string> users;
    for (const char *folder : {"/usr/lib/sysusers.d", "/lib/sysusers.d"}) {
        if (!fs::is_directory(root + folder)) {
            continue;
        }
        for (const auto &entry : fs::directory_iterator(root + folder)) {
            for (const std::string &line : UnitLines(entry.path().string())) {
                std::istringstream words(line);
                std::string type;
                std::string name;
                if (words >> type >> name && (type == "u" || type == "u!")) {
                    users.insert(name);
                }
            }
        }
    }
    return users;
}

class PackageTest : public ::testing::Test {
  protected:
    // Builds the package and unpacks it into root_.
    void BuildAndUnpack() {
        ASSERT_NO_FATAL_FAILURE(BuildDebianPackage(scratch_.Path() + "/packages", &deb_));
        if (!IsSkipped()) {
            ASSERT_NO_FATAL_FAILURE(UnpackDebianPackage(deb_, root_));
        }
    }

    // The systemd units among the package's files, as paths in the package.
    std::vector<std::string> Units() const {
        std::vector<std::string> units;
        for (const auto &entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file() && entry.path().extension() == ".service") {
                units.push_back(fs::relative(entry.path(), root_).string());
            }
        }
        return units;
    }
    std::string InPackage(const std::string &file) const { return root_ + "/" + file; }

    testsupport::TempFolder scratch_{"package"};
    std::string root_ = scratch_.Path() + "/root";
    std::string deb_;
};

TEST_F(PackageTest, LintianFindsNoError) {
    std::string lintian = ProgramOnPath("lintian");
    if (lintian.empty()) {
        GTEST_SKIP() << "lintian is not installed; scripts/setup-debian installs it";
    }
    ASSERT_NO_FATAL_FAILURE(BuildDebianPackage(scratch_.Path() + "/packages", &deb_));
    if (IsSkipped()) {
        return;
    }
    RunOutcome report = RunToEnd({lintian, deb_}, {}, 900s);
    ASSERT_FALSE(report.timedOut) << "lintian did not finish within 15 minutes";
    std::vector<std::string> errors = LinesStartingWith(report.out, {"E: "});
    EXPECT_TRUE(errors.empty()) << "lintian finds errors in " << deb_ << " (lintian -i explains each):\n"
                                << Joined(errors);
    if (errors.empty()) {
        // Without an error among its findings, a failure is lintian's own.
        EXPECT_EQ(report.exitCode, 0) << report.out << report.err;
    }
}

TEST_F(PackageTest, ServicesRunAsAUserThatExists) {
    ASSERT_NO_FATAL_FAILURE(BuildAndUnpack());
    if (IsSkipped()) {
        return;
    }
    std::vector<std::string> units = Units();
    ASSERT_FALSE(units.empty()) << "the package carries no systemd unit";
    std::set<std::string> created = UsersCreated(root_);
    for (const std::string &unit : units) {
        std::map<std::string, std::string> service = SectionSettings(InPackage(unit), "Service");
        if (SystemdTrue(service["DynamicUser"])) {
            continue;
        }
        const std::string &user = service["User"];
        if (user.empty() || user == "root" || user == "0") {
            ADD_FAILURE() << unit << " runs as root; give it DynamicUser=yes";
        } else {
            EXPECT_EQ(created.count(user), 1u)
                << unit << " runs as " << user << ", whom no sysusers.d file of the package creates; "
                << "give it DynamicUser=yes or install a sysusers.d file that creates " << user;
        }
    }
}

// systemd ignores a setting it cannot read and starts the service anyway,
// so a misspelt hardening line would go unnoticed; verify names it.
TEST_F(PackageTest, SystemdReadsEveryServiceSetting) {
    std::string analyze = ProgramOnPath("systemd-analyze");
    if (analyze.empty()) {
        GTEST_SKIP() << "systemd-analyze is not installed; scripts/setup-debian installs systemd";
    }
    ASSERT_NO_FATAL_FAILURE(BuildAndUnpack());
    if (IsSkipped()) {
        return;
    }
    for (const std::string &unit : Units()) {
        // verify wants the programs where the unit names them.
        std::string copy = scratch_.File(fs::path(unit).filename().string());
        std::ofstream written(copy);
        for (std::string line : UnitLines(InPackage(unit))) {
            size_t program = line.find("/usr/", line.find('='));
            if (line.rfind("Exec", 0) == 0 && program != std::string::npos) {
                line.insert(program, root_);
            }
            written << line << "\n";
        }
        written.close();
        RunOutcome verified = RunToEnd({analyze, "verify", "--man=no", copy}, {}, 300s);
        // Its findings name the unit; what else it says is about this machine.
        std::vector<std::string> findings =
            LinesStartingWith(verified.err + verified.out, {copy + ":", fs::path(copy).filename().string() + ":"});
        EXPECT_TRUE(findings.empty()) << unit << ":\n" << Joined(findings);
        EXPECT_EQ(verified.exitCode, 0) << unit << ":\n" << verified.err << verified.out;
    }
}

} // namespace
