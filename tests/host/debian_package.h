// The Debian package of this build tree, made with CPack as the README
// tells, in a test's own folder.
#pragma once

#include <string>

// Builds the package in `folder` and sets `deb` to its path. Skips the test
// when the machine has no Debian packaging tools.
void BuildDebianPackage(const std::string &folder, std::string *deb);
// Unpacks the files of `deb` into `folder`, as dpkg would under /.
void UnpackDebianPackage(const std::string &deb, const std::string &folder);
