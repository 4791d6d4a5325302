// The set-up script names only packages that dpkg reports as installed once it has run: a name
// dpkg does not know as installed (a virtual package, a misspelling) would make every later run
// of the README's commands call apt-get again instead of staying silent.
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names in the script's `packages=( ... )` and `test_packages=( ... )` lists, comments left out.
std::vector<std::string> listedPackages(const std::string& script)
{
    std::istringstream lines(script);
    std::vector<std::string> names;
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inList) {
            inList = line.rfind("packages=(", 0) == 0 || line.rfind("test_packages=(", 0) == 0;
            continue;
        }
        if (line == ")") {
            inList = false;
            continue;
        }
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;)
            names.push_back(word);
    }
    return names;
}

} // namespace

TEST(InstallDeps, EveryListedPackageIsKnownToDpkgAsInstalled)
{
    if (std::system("command -v dpkg-query >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "not a Debian system";
    std::ifstream file(std::string(DOCM_SOURCE_DIR) + "/scripts/install-deps.sh");
    std::stringstream script;
    script << file.rdbuf();
    const std::vector<std::string> names = listedPackages(script.str());
    ASSERT_GE(names.size(), 40U) << "both lists are read";
    for (const std::string& name : names) {
        EXPECT_EQ(testsupport::commandOutput("dpkg-query -W -f='${Status}' '" + name + "' 2>/dev/null"),
                  "install ok installed")
            << name << " (run scripts/install-deps.sh --tests first)";
    }
}
