// SPDX-License-Identifier: MIT
// scripts/bootstrap.sh against stand-ins for dpkg-query, dpkg and apt-get that find
// every package missing and record their calls: each call of apt-get waits for a
// package manager that holds the lock instead of failing at once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

class Bootstrap : public ToolTest {
  protected:
    void Stub(const std::string& name, const std::string& body) {
        WriteFile("bin/" + name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(PathOf("bin/" + name), std::filesystem::perms::owner_all);
    }
};

TEST_F(Bootstrap, EveryAptGetCallWaitsForTheLock) {
    std::filesystem::create_directories(PathOf("bin"));
    Stub("dpkg-query", "exit 1");
    Stub("dpkg", "echo \"dpkg $*\" >> '" + PathOf("calls") + "'");
    Stub("id", "echo 0");
    // The first install fails, as it does with stale package lists: the lists are
    // fetched again and the install retried.
    Stub("apt-get", "echo \"apt-get $*\" >> '" + PathOf("calls") +
                        "'\n"
                        "case \"$*\" in *install*) [ -e '" +
                        PathOf("failed") + "' ] && exit 0; : > '" + PathOf("failed") + "'; exit 100;; esac");
    // The Windows packages add an architecture, which takes a fetch of its own.
    const std::string command = "PATH='" + PathOf("bin") +
                                "':/usr/bin:/bin bash '" SCANFX_SOURCE_DIR "/scripts/bootstrap.sh' windows > '" +
                                PathOf("log") + "' 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << ReadFile("log");
    std::istringstream calls(ReadFile("calls"));
    std::vector<std::string> aptGet;
    for (std::string line; std::getline(calls, line);) {
        if (line.rfind("apt-get ", 0) == 0) aptGet.push_back(line.substr(0, line.find(" -y")));
    }
    const std::vector<std::string> expected = {
        "apt-get -o DPkg::Lock::Timeout=600 update",
        "apt-get -o DPkg::Lock::Timeout=600 install",
        "apt-get -o DPkg::Lock::Timeout=600 update",
        "apt-get -o DPkg::Lock::Timeout=600 install",
    };
    EXPECT_EQ(aptGet, expected) << ReadFile("calls");
}

} // namespace
