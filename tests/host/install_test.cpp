// What cmake --install and the Debian package put on a machine: the
// programs find the driver and each other from where they are installed, and
// a host of its own builds against them with pkg-config or find_package.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/host/cli_fixture.h"
#include "tests/host/debian_package.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char *const INSTALLED_FILES[] = {
    "bin/kelomr",
    "bin/finsim",
    "include/kelomr/driver/call_blocks.h",
    "include/kelomr/host/kelhost.h",
    "include/kelomr/gateway/finsgw.h",
    "include/kelomr/fins/gateway.h",
    "share/man/man1/kelomr.1.gz",
    "share/man/man1/finsim.1.gz",
    "share/doc/kelomr/copyright",
    "share/doc/kelomr/changelog.gz",
    "share/doc/kelomr/kelomr-mqtt.service",
    "share/doc/kelomr/kelomr-sparkplug.service",
    "share/doc/kelomr/mqtt-tags.txt",
};
// In the library folder: each library under its SONAME (name.1), with the
// unversioned name hosts dlopen and link with as a link to it.
const char *const INSTALLED_LIBRARIES[] = {"libkelomr.so", "libfinsgw.so", "libkelhost.so"};
const char *const BUILD_FILES[] = {"pkgconfig/kelomr.pc", "cmake/KelOMR/KelOMRConfig.cmake",
                                   "cmake/KelOMR/KelOMRConfigVersion.cmake", "cmake/KelOMR/KelOMRTargets.cmake"};

// Paths and settings the build gave this test.
const std::string MINIMAL_HOST_SOURCE = std::string(SOURCE_FOLDER) + "/tests/host/minimal_host.cpp";
const std::string MINIMAL_HOST_PROJECT = std::string(SOURCE_FOLDER) + "/tests/host/minimal_host_project";
const std::string COMPILER_SETTING = std::string("-DCMAKE_CXX_COMPILER=") + CXX_PROGRAM;
const std::string FLAGS_SETTING = std::string("-DCMAKE_CXX_FLAGS=-Wall -Werror ") + HOST_SANITIZE_FLAG;

// The driver and its libraries, wherever the library folder is.
std::string LibraryFolder(const std::string &prefix) {
    for (const auto &entry : fs::recursive_directory_iterator(prefix)) {
        if (entry.path().filename() == "libkelomr.so") {
            return entry.path().parent_path().string();
        }
    }
    return {};
}

void ExpectVersionedLibrary(const std::string &folder, const std::string &library) {
    std::string path = folder + "/" + library;
    std::string soname = library + ".1";
    EXPECT_TRUE(fs::is_symlink(path)) << path;
    EXPECT_TRUE(fs::exists(folder + "/" + soname)) << soname;
    RunOutcome headers = RunToEnd({OBJDUMP_PROGRAM, "-p", path});
    ASSERT_EQ(headers.exitCode, 0) << headers.err;
    std::vector<std::string> lines = LinesWith(headers.out, "SONAME");
    ASSERT_EQ(lines.size(), 1u) << headers.out;
    EXPECT_EQ(lines[0].substr(lines[0].find_last_of(' ') + 1), soname) << lines[0];
}

void ExpectInstalledTree(const std::string &prefix) {
    for (const char *file : INSTALLED_FILES) {
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    }
    std::string libraries = LibraryFolder(prefix);
    ASSERT_FALSE(libraries.empty());
    for (const char *library : INSTALLED_LIBRARIES) {
        ExpectVersionedLibrary(libraries, library);
    }
    for (const char *file : BUILD_FILES) {
        EXPECT_TRUE(fs::exists(libraries + "/" + file)) << file;
    }
    RunOutcome info = RunToEnd({prefix + "/bin/kelomr", "info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("driver        " + prefix + "/bin/../"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("gateway       error texts"), std::string::npos) << info.out;
}

std::vector<std::string> Words(const std::string &text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// The minimal host with the compiler and linker flags pkg-config gives for
// the tree; the run-time path is the host's own business, as ever.
void BuildWithPkgConfig(const std::string &prefix, const std::string &host) {
    std::string libraries = LibraryFolder(prefix);
    RunSettings search;
    search.environment = {"PKG_CONFIG_PATH=" + libraries + "/pkgconfig"};
    RunOutcome flags = RunToEnd({PKG_CONFIG_PROGRAM, "--cflags", "--libs", "kelomr"}, search);
    ASSERT_EQ(flags.exitCode, 0) << flags.err;
    std::vector<std::string> compile = {CXX_PROGRAM,        "-std=c++17",        "-Wall", "-Werror",
                                        HOST_SANITIZE_FLAG, MINIMAL_HOST_SOURCE, "-o",    host};
    for (const std::string &flag : Words(flags.out)) {
        compile.push_back(flag);
    }
    compile.insert(compile.end(), {"-ldl", "-Wl,-rpath," + libraries});
    RunOutcome built = RunToEnd(compile, {}, 300s);
    ASSERT_EQ(built.exitCode, 0) << flags.out << built.err;
}

// The minimal host as a CMake project of its own that finds the tree with
// find_package(KelOMR).
void BuildWithFindPackage(const std::string &prefix, const std::string &buildFolder) {
    RunOutcome configure =
        RunToEnd({CMAKE_PROGRAM, "-S", MINIMAL_HOST_PROJECT, "-B", buildFolder, "-G", CMAKE_GENERATOR_NAME,
                  "-DCMAKE_PREFIX_PATH=" + prefix, COMPILER_SETTING, FLAGS_SETTING},
                 {}, 300s);
    ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
    RunOutcome built = RunToEnd({CMAKE_PROGRAM, "--build", buildFolder}, {}, 300s);
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
}

class InstallTest : public KelomrTest {};

TEST_F(InstallTest, InstalledAndPackagedTreesWork) {
    std::string prefix = folder_ + "/prefix";
    RunOutcome install = RunToEnd({CMAKE_PROGRAM, "--install", BUILD_FOLDER, "--prefix", prefix}, {}, 300s);
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    ExpectInstalledTree(prefix);

    // A host of its own, built against the installed tree either way a host's
    // build finds a library, reads a word through the installed driver.
    std::string pkgConfigHost = folder_ + "/minimal_host";
    ASSERT_NO_FATAL_FAILURE(BuildWithPkgConfig(prefix, pkgConfigHost));
    std::string cmakeBuild = folder_ + "/minimal_host_build";
    ASSERT_NO_FATAL_FAILURE(BuildWithFindPackage(prefix, cmakeBuild));
    Preset(CS_DM, 100, {4242});
    RunSettings inFolder;
    inFolder.folder = folder_;
    for (const std::string &host : {pkgConfigHost, cmakeBuild + "/minimal_host"}) {
        RunOutcome hosted = RunToEnd({host, LibraryFolder(prefix) + "/libkelomr.so", "01DM00100"}, inFolder);
        EXPECT_EQ(hosted.exitCode, 0) << host << ": " << hosted.err;
        EXPECT_NE(hosted.out.find("Omron General purpose, instance area 6624 bytes"), std::string::npos)
            << host << ": " << hosted.out;
        EXPECT_NE(hosted.out.find("01DM00100 = 4242"), std::string::npos) << host << ": " << hosted.out;
        // The driver's texts reach the sink set in the runtime the host linked.
        EXPECT_NE(hosted.err.find("[32] KELOMR: ReadIntFile()"), std::string::npos) << host << ": " << hosted.err;
    }

    // The Debian package holds the same tree under /usr.
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(BuildDebianPackage(folder_ + "/packages", &deb));
    if (IsSkipped()) {
        return;
    }
    RunOutcome fields = RunToEnd({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Depends"});
    EXPECT_NE(fields.out.find("Package: kelomr"), std::string::npos) << fields.out;
    // What the programs link comes along: the C++ runtime and libmosquitto.
    for (const char *dependency : {"libc6", "libstdc++6", "libmosquitto1"}) {
        EXPECT_NE(fields.out.find(dependency), std::string::npos) << dependency << " in " << fields.out;
    }
    std::string unpacked = folder_ + "/unpacked";
    ASSERT_NO_FATAL_FAILURE(UnpackDebianPackage(deb, unpacked));
    ExpectInstalledTree(unpacked + "/usr");
    // Its pkg-config file finds the tree wherever it lies.
    ASSERT_NO_FATAL_FAILURE(BuildWithPkgConfig(unpacked + "/usr", folder_ + "/packaged_host"));
}

} // namespace
