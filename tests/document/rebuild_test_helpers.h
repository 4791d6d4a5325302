// Helpers of the rebuild and assembly tests: a Python interpreter that has python-docx, and
// running a command for its output.
#pragma once

#include <string>

namespace testsupport {

// A Python 3 command that can import docx ("python3" or the system's /usr/bin/python3), or an
// empty string when none can.
std::string pythonWithDocx();

// Runs `command` through the shell and returns what it wrote to stdout; `status` gets its exit
// status (-1 when it could not be run).
std::string commandOutput(const std::string& command, int& status);

} // namespace testsupport
