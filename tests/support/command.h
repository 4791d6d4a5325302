// Shell command lines for the tests and the benchmarks: quoting a path, running a command, and
// reading what it prints. Header only and without the test framework, so the benchmarks use the
// same copy.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace testsupport {

// `path` in single quotes, for a shell command line.
inline std::string shellQuoted(const std::filesystem::path& path)
{
    std::string out = "'";
    for (const char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The exit status of a finished command, or -1 when it could not be run or did not exit.
inline int exitStatus(int raw)
{
    return (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
}

// Runs a shell command and returns its exit status (-1 when it could not be run).
inline int runCommand(const std::string& command)
{
    return exitStatus(std::system(command.c_str()));
}

// Runs a shell command and returns what it wrote to its standard output; `status` receives its
// exit status (-1 when it could not be run).
inline std::string commandOutput(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    status = exitStatus(::pclose(pipe));
    return out;
}

inline std::string commandOutput(const std::string& command)
{
    int status = 0;
    return commandOutput(command, status);
}

} // namespace testsupport
