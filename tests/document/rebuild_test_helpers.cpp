// Python lookup and command output for the rebuild and assembly tests.
#include "tests/document/rebuild_test_helpers.h"

#include "tests/support/temp_dir.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace testsupport {

std::string pythonWithDocx()
{
    if (runCommand(std::string(kPython3) + " -c 'import docx' >/dev/null 2>&1") == 0)
        return kPython3;
    return {};
}

std::string commandOutput(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return out;
}

} // namespace testsupport
