/*
 * Builds the Debian package of the build tree with CPack into a test's folder and unpacks a
 * package with dpkg-deb, failing the calling test through gtest assertions when either step fails.
 */
#include "tests/host/debian_package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/child_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char *const DPKG_DEB = "/usr/bin/dpkg-deb";

} // namespace

void BuildDebianPackage(const std::string &folder, std::string *deb) {
    const std::string config = std::string(BUILD_FOLDER) + "/CPackConfig.cmake";
    // Strip, shlibdeps and compression take a while on a busy machine.
    RunOutcome cpack = RunToEnd({CPACK_PROGRAM, "-G", "DEB", "--config", config, "-B", folder}, {}, 600s);
    // A failure whose error mentions dpkg is taken as missing packaging tools; GTEST_SKIP only
    // returns from this function, so the caller must check IsSkipped itself.
    if (cpack.exitCode != 0 && cpack.err.find("dpkg") != std::string::npos) {
        GTEST_SKIP() << "no Debian packaging tools: " << cpack.err;
    }
    ASSERT_EQ(cpack.exitCode, 0) << cpack.out << cpack.err;
    // The last .deb listed wins; deb stays as it was if there is none.
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".deb") {
            *deb = entry.path().string();
        }
    }
    ASSERT_FALSE(deb->empty()) << cpack.out;
}

void UnpackDebianPackage(const std::string &deb, const std::string &folder) {
    RunOutcome extract = RunToEnd({DPKG_DEB, "-x", deb, folder});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
}
